#pragma once

#include <QString>

// The database file a dossier's IBFILE names, resolved once for every part of the program: absolute (a
// relative one taken against the current folder) and, when it is a symbolic link, the file the link leads
// to (through every link on the way). Renaming a link would leave the file it leads to behind, so the work
// is done on that file and the link stays a link. Empty for an empty IBFILE.
QString ResolveDataBasePath(const QString& ibfile);
// IBFILE as a dossier's cycle takes it: the path resolved as above and IBFILE itself (absolute) when it is a
// symbolic link; or, when another account made a link on the way, only why it is not followed.
struct TResolvedDataBase {
    QString Path;
    QString Link;
    QString Refused;
};
// One look at the file for the usual database that is no link: settings of thousands of dossiers are
// read at every start.
TResolvedDataBase ResolveDataBase(const QString& ibfile);
// Why root does not follow the links of `ibfile`: the first link on the way that another account made (it
// could lead root to any file), named with its owner; empty when there is none.
QString UntrustedDataBaseLink(const QString& ibfile);
