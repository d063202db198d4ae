#pragma once

#include "CycleOperations.h"

// The archive's last steps, shared by the cycle and the recovery of a killed one.

// Keeps the task's archive only once it was `written` (what its Wait answered) and reads back whole, then
// deletes the files it holds. False, with the reason logged, when it was not written, does not read back
// or a file stays; raises E7zError when there is no 7-Zip at all.
bool KeepTestedArchive(ICycleOperations& ops, ICycleObserver& log, const TArchiveResult& written,
                       IArchiveTask& task, const QStringList& files, const QString& archive);
// Writes the archive from the files, then keeps it as above.
bool CompressFiles(ICycleOperations& ops, ICycleObserver& log, const QStringList& files,
                   const QString& archive, quint32 level);
