#include "DataBasePath.h"

#include "FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The current folder is asked for only when it is needed.
QString Absolute(const QString& path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString LinkTarget(const QFileInfo& fi) {
    // A link that leads nowhere names a database that is not there.
    const QString target = fi.canonicalFilePath();
    return target.isEmpty() ? QDir::cleanPath(fi.absoluteDir().absoluteFilePath(fi.symLinkTarget())) : target;
}

} // namespace

QString ResolveDataBasePath(const QString& ibfile) {
    if (ibfile.isEmpty())
        return {};
    const QFileInfo fi(Absolute(ibfile));
    return fi.isSymLink() ? LinkTarget(fi) : fi.filePath();
}

TResolvedDataBase ResolveDataBase(const QString& ibfile) {
    if (ibfile.isEmpty())
        return {};
    const QFileInfo fi(Absolute(ibfile));
    if (!fi.isSymLink())
        return {fi.filePath(), {}, {}};
    if (QString refused = UntrustedDataBaseLink(ibfile); !refused.isEmpty())
        return {{}, {}, std::move(refused)};
    return {LinkTarget(fi), QDir::current().absoluteFilePath(ibfile), {}};
}

QString UntrustedDataBaseLink(const QString& ibfile) {
    if (ibfile.isEmpty())
        return {};
    QString path = Absolute(ibfile);
    // Link after link, as the resolution follows them; a loop is cut short, and leads to no file anyway.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo fi(path);
        if (!fi.isSymLink())
            return {};
        std::string owner;
        if (!quillon::platform::LinkTrusted(QFile::encodeName(path).toStdString(), owner))
            return QStringLiteral(
                       "le lien symbolique %1 appartient à %2 : seul un lien fait par root est suivi")
                .arg(path, QString::fromLocal8Bit(owner.c_str()));
        path = QDir::cleanPath(fi.symLinkTarget());
    }
    return {};
}
