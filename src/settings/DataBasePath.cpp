#include "DataBasePath.h"

#include <QDir>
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
