#include "FileOperations.h"

#include "Exception.h"
#include "FileSafety.h"

#include <QDir>
#include <QFile>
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

std::string Native(const fs::path& p) {
    return QFile::encodeName(QString::fromStdU16String(p.u16string())).toStdString();
}

// The copy and its name on the disk; false with the reason in `why`.
bool Flushed(const fs::path& copy, QString& why) {
    std::string error;
    if (quillon::platform::FlushFile(Native(copy), error) &&
        quillon::platform::FlushFolder(Native(copy.parent_path()), error))
        return true;
    why = QString::fromLocal8Bit(error.c_str());
    return false;
}

// Copies `src` to the new file `dst`, readable by its owner alone from its first byte.
bool PrivateCopy(const fs::path& src, const fs::path& dst, QString& why) {
    QFile in(QString::fromStdU16String(src.u16string()));
    QFile out(QString::fromStdU16String(dst.u16string()));
    if (!in.open(QIODevice::ReadOnly)) {
        why = in.errorString();
        return false;
    }
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        why = out.errorString();
        return false;
    }
    for (QByteArray chunk; !(chunk = in.read(1 << 20)).isEmpty();)
        if (out.write(chunk) != chunk.size()) {
            why = out.errorString();
            out.close();
            out.remove();
            return false;
        }
    if (in.error() != QFileDevice::NoError) {
        why = in.errorString();
        out.close();
        out.remove();
        return false;
    }
    return true;
}

} // namespace

void StrictMove(const QString& from, const QString& to) {
    const fs::path src = Absolute(from), dst = Absolute(to);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(src, ec)))
        Fail(QStringLiteral("Déplacement impossible"), from, to, QStringLiteral("fichier source absent"));
    // The source may lie where another account renames things: what moves is the file looked at, never a
    // link or another file put in its place.
    std::string error;
    quillon::platform::FileIdentity moving;
    if (!quillon::platform::RegularFileIdentity(Native(src), moving, error))
        Fail(QStringLiteral("Déplacement impossible"), from, to, QString::fromLocal8Bit(error.c_str()));
    if (fs::exists(fs::symlink_status(dst, ec)))
        Fail(QStringLiteral("Déplacement impossible"), from, to, QStringLiteral("le fichier cible existe"));
    fs::rename(src, dst, ec);
    if (!ec) {
        quillon::platform::FileIdentity moved;
        if (quillon::platform::RegularFileIdentity(Native(dst), moved, error) && moved == moving)
            return;
        // Renamed into the source's place in between: it leaves the target, back where it was or gone.
        if (!quillon::platform::RenameNoReplace(Native(dst), Native(src), error))
            fs::remove(dst, ec);
        Fail(QStringLiteral("Déplacement impossible"), from, to,
             QStringLiteral("le fichier a été remplacé pendant le déplacement"));
    }
    if (ec != std::errc::cross_device_link)
        Fail(QStringLiteral("Déplacement impossible"), from, to, Why(ec));
    if (!fs::copy_file(src, dst, fs::copy_options::none, ec) || ec) {
        // The target did not exist before: what the copy left of it is a truncated file.
        std::error_code ignored;
        if (ec != std::errc::file_exists)
            fs::remove(dst, ignored);
        Fail(QStringLiteral("Déplacement impossible"), from, to, Why(ec));
    }
    // The source goes only once its copy would survive a power cut.
    if (QString why; !Flushed(dst, why)) {
        std::error_code ignored;
        fs::remove(dst, ignored);
        Fail(QStringLiteral("Déplacement impossible"), from, to, why);
    }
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
    if (QString why; !PrivateCopy(src, dst, why))
        Fail(QStringLiteral("Copie impossible"), from, to, why);
}

qint64 FileSizeOf(const QString& path) {
    const QFileInfo fi(path);
    return fi.exists() ? fi.size() : 0;
}

bool SameFile(const QString& a, const QString& b) {
    std::error_code ec;
    return !a.isEmpty() && !b.isEmpty() && fs::equivalent(Absolute(a), Absolute(b), ec) && !ec;
}
