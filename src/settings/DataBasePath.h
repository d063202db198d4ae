#pragma once

#include <QString>

// The database file a dossier's IBFILE names, resolved once for every part of the program: absolute (a
// relative one taken against the current folder) and, when it is a symbolic link, the file the link leads
// to (through every link on the way). Renaming a link would leave the file it leads to behind, so the work
// is done on that file and the link stays a link. Empty for an empty IBFILE.
QString ResolveDataBasePath(const QString& ibfile);
