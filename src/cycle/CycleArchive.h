#pragma once

#include "CycleOperations.h"

// The archive's last steps, shared by the cycle and the recovery of a killed one. The journal must say
// that the archive is whole before any of its files goes.

// Whether the archive 7-Zip wrote reads back whole: only such an archive may stand for its files and later
// push an older one out. One that does not is removed. False, with the reason logged, when it was not
// written or does not read back; raises E7zError when there is no 7-Zip at all.
bool ArchiveIsWhole(ICycleOperations& ops, ICycleObserver& log, const TArchiveResult& written,
                    const QString& archive);
// Writes the archive from the files, then tests it as above.
bool WriteArchive(ICycleOperations& ops, ICycleObserver& log, const QStringList& files,
                  const QString& archive, quint32 level);
// Deletes those of the files that are still there; false, logged, when one stays.
bool DeleteArchivedFiles(ICycleOperations& ops, ICycleObserver& log, const QStringList& files);
