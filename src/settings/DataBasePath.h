#pragma once

#include <QString>

// The database file a dossier's IBFILE names, resolved once for every part of the program: absolute (a
// relative one taken against the current folder) and, when it is a symbolic link, the file the link leads
// to (through every link on the way). Renaming a link would leave the file it leads to behind, so the work
// is done on that file and the link stays a link. Empty for an empty IBFILE.
QString ResolveDataBasePath(const QString& ibfile);
// Why root does not follow the links of `ibfile`: the first link on the way that another account made (it
// could lead root to any file), named with its owner; empty when there is none.
QString UntrustedDataBaseLink(const QString& ibfile);
