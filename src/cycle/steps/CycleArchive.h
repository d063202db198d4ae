#pragma once

#include "CycleOperations.h"
#include "JournalKeeper.h"

#include <functional>

// The archive's last steps, shared by the cycle and the recovery of a killed one. The journal must say
// that the archive is whole before any of its files goes.

// Whether 7-Zip wrote the archive (`written`: what its Wait answered); false, logged, when it did not;
// raises E7zError when there is no 7-Zip at all.
bool ArchiveWasWritten(ICycleObserver& log, const TArchiveResult& written);
// Whether the archive 7-Zip wrote (`written`: what its Wait answered) reads back whole, by `test`: only such
// an archive may stand for its files and later push an older one out. One that does not is removed. A whole
// one is flushed with its folder. False, with the reason logged, when it was not written or does not read
// back; raises E7zError when there is no 7-Zip at all.
bool ArchiveIsWhole(ICycleOperations& ops, ICycleObserver& log, const TArchiveResult& written,
                    const std::function<TArchiveResult()>& test, const QString& archive);
// Writes the archive from the files, at the usual priority for someone waits on it, then takes 7-Zip's own
// read back as above.
bool WriteArchive(ICycleOperations& ops, ICycleObserver& log, const QStringList& files,
                  const QString& archive, quint32 level);
// Deletes those of the files that are still there; false, logged, when one stays.
bool DeleteArchivedFiles(ICycleOperations& ops, ICycleObserver& log, const QStringList& files);
// The whole, tested archive stands for its files from here: the journal says so, they go, and the archive
// moves from the work folder to the journal's backup directory (`stored` names it there), flushed there and
// entered in the archive ledger, the journal saying so. False, logged, when a file stays or the archive
// cannot be moved (it then waits, whole, in the work folder).
bool StoreArchive(ICycleOperations& ops, ICycleObserver& log, TJournalKeeper& journal,
                  const QStringList& files, QString& stored);
// The older archives (a point's: the older points) pruned as the journal's attempt would have pruned them,
// then said in the journal.
void PruneStoredArchives(ICycleOperations& ops, TJournalKeeper& journal);
