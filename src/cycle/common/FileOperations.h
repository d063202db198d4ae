#pragma once

#include "DossierFiles.h"

#include <QDateTime>
#include <QString>

// File operations of the cycle. The strict ones raise EInOutError on failure; paths are taken against the
// current folder.

// Fails when the source is missing or not a regular file (a link is never followed, nor moved) or the target
// exists; renames within a file system, else copies then deletes the source once the copy is on the disk; a
// copy that fails removes what it wrote. What reaches the target is the file that was checked: whatever was
// renamed into the source's place meanwhile is taken out of the target again and the move fails.
void StrictMove(const QString& from, const QString& to);
// Fails when the source is empty or missing, the target's folder is missing, or the target exists. The copy
// is its owner's only from its first byte (it may hold a password).
void StrictCopy(const QString& from, const QString& to);
// Size in bytes of the file, 0 when there is none.
qint64 FileSizeOf(const QString& path);
// Whether both names are one file (hard links of each other).
bool SameFile(const QString& a, const QString& b);
