/*
 * File helpers that check before they act. StrictMove and StrictCopy make sure that the source is
 * there and the target name is free, and report failures by throwing EInOutError through Fail,
 * with both paths and the reason. HardLink and SameFile answer with a bool instead. These four
 * resolve relative paths through Absolute, against Qt's current directory.
 */
#include "FileOperations.h"

#include "Exception.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

fs::path Absolute(const QString& p) {
    return fs::path(QDir::current().absoluteFilePath(p).toStdU16String());
}

[[noreturn]] void Fail(const QString& what, const QString& a, const QString& b, const QString& why) {
    throw EInOutError(QStringLiteral("%1 %2 -> %3 : %4").arg(what, a, b, why));
}

QString Why(const std::error_code& ec) {
    return QString::fromLocal8Bit(ec.message().c_str());
}

} // namespace

void StrictMove(const QString& from, const QString& to) {
    const fs::path src = Absolute(from), dst = Absolute(to);
    std::error_code ec;
    // symlink_status does not follow links: a dangling link can still be moved, and one at the
    // target's name counts as an existing file.
    if (!fs::exists(fs::symlink_status(src, ec)))
        Fail(QStringLiteral("Déplacement impossible"), from, to, QStringLiteral("fichier source absent"));
    // Needed because a POSIX rename silently replaces an existing file.
    if (fs::exists(fs::symlink_status(dst, ec)))
        Fail(QStringLiteral("Déplacement impossible"), from, to, QStringLiteral("le fichier cible existe"));
    fs::rename(src, dst, ec);
    if (!ec)
        return;
    // Only a target on another file system goes on to the copy and delete below.
    if (ec != std::errc::cross_device_link)
        Fail(QStringLiteral("Déplacement impossible"), from, to, Why(ec));
    if (!fs::copy_file(src, dst, fs::copy_options::none, ec) || ec) {
        // The target did not exist before: what the copy left of it is a truncated file.
        std::error_code ignored;
        // file_exists means that the target appeared after the check above, so it is not this
        // copy's and must not be removed.
        if (ec != std::errc::file_exists)
            fs::remove(dst, ignored);
        Fail(QStringLiteral("Déplacement impossible"), from, to, Why(ec));
    }
    // The copy is complete by now, so the target is kept when the source cannot be deleted.
    if (!fs::remove(src, ec) || ec)
        Fail(QStringLiteral("Déplacement incomplet (source non supprimée)"), from, to, Why(ec));
}

void StrictCopy(const QString& from, const QString& to) {
    if (from.isEmpty())
        Fail(QStringLiteral("Copie impossible"), from, to, QStringLiteral("fichier source non renseigné"));
    const fs::path src = Absolute(from), dst = Absolute(to);
    std::error_code ec;
    if (!fs::is_regular_file(src, ec))
        Fail(QStringLiteral("Copie impossible"), from, to, QStringLiteral("fichier source absent"));
    if (!fs::is_directory(dst.parent_path(), ec))
        Fail(QStringLiteral("Copie impossible"), from, to, QStringLiteral("dossier cible absent"));
    if (fs::exists(fs::symlink_status(dst, ec)))
        Fail(QStringLiteral("Copie impossible"), from, to, QStringLiteral("le fichier cible existe"));
    if (!fs::copy_file(src, dst, fs::copy_options::none, ec) || ec)
        Fail(QStringLiteral("Copie impossible"), from, to, Why(ec));
}

// 0 stands for a missing file as well as for an empty one.
qint64 FileSizeOf(const QString& path) {
    const QFileInfo fi(path);
    return fi.exists() ? fi.size() : 0;
}

QString ChangeFileExt(const QString& path, const QString& ext) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A dot counts only after the last slash: with ".gbk", "/a/base.gdb" gives "/a/base.gbk" and
    // "/a.b/base" gives "/a.b/base.gbk".
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? path.left(dot) : path) + ext;
}

bool HardLink(const QString& target, const QString& link) {
    std::error_code ec;
    fs::create_hard_link(Absolute(target), Absolute(link), ec);
    return !ec;
}

bool SameFile(const QString& a, const QString& b) {
    std::error_code ec;
    // Compares the files themselves, not their names, so two hard links to one file match; an
    // empty name or a missing file gives false.
    return !a.isEmpty() && !b.isEmpty() && fs::equivalent(Absolute(a), Absolute(b), ec) && !ec;
}
