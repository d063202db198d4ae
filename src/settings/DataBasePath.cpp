#include "DataBasePath.h"

#include "FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString ResolveDataBasePath(const QString& ibfile) {
    if (ibfile.isEmpty())
        return {};
    const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(ibfile));
    const QFileInfo fi(path);
    if (!fi.isSymLink())
        return path;
    // A link that leads nowhere names a database that is not there.
    const QString target = fi.canonicalFilePath();
    return target.isEmpty() ? QDir::cleanPath(fi.absoluteDir().absoluteFilePath(fi.symLinkTarget())) : target;
}

QString UntrustedDataBaseLink(const QString& ibfile) {
    if (ibfile.isEmpty())
        return {};
    QString path = QDir::cleanPath(QDir::current().absoluteFilePath(ibfile));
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
