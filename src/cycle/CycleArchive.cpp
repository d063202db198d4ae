/*
 * Decides whether a finished archive may stand for its files: the write result is checked first,
 * then the archive is tested through ops, and one that fails the test is removed.
 */
#include "CycleArchive.h"

#include "SevenZip.h"

namespace {

// No 7-Zip at all is not an archive that failed: the attempt ends through its exception path.
bool Done(ICycleObserver& log, const TArchiveResult& r) {
    if (r.Status == TArchiveResult::TStatus::Unavailable)
        throw E7zError(r.Words);
    if (!r.Ok())
        log.Log(ExceptionLogLine(E7zError(r.Words)));
    return r.Ok();
}

} // namespace

bool ArchiveIsWhole(ICycleOperations& ops, ICycleObserver& log, const TArchiveResult& written,
                    const QString& archive) {
    if (!Done(log, written))
        return false;
    const TArchiveResult tested = ops.TestArchive(archive);
    // Thrown before the removal below: an archive that could not be tested for want of 7-Zip stays
    // on disk.
    if (tested.Status == TArchiveResult::TStatus::Unavailable)
        throw E7zError(tested.Words);
    if (!tested.Ok()) {
        log.Log(QStringLiteral("Archive 7z illisible, elle n'est pas gardée : ") + tested.Words);
        ops.Remove(archive);
        return false;
    }
    return true;
}

bool WriteArchive(ICycleOperations& ops, ICycleObserver& log, const QStringList& files,
                  const QString& archive, quint32 level) {
    return ArchiveIsWhole(ops, log, ops.StartArchive(files, archive, level)->Wait(), archive);
}

// The first deletion that throws ends the loop; files before it are already gone, and a later call
// skips them through the Exists check.
bool DeleteArchivedFiles(ICycleOperations& ops, ICycleObserver& log, const QStringList& files) {
    try {
        for (const QString& file : files)
            if (ops.Exists(file))
                ops.StrictDelete(file);
        return true;
    } catch (const Exception& e) {
        log.Log(ExceptionLogLine(e));
        return false;
    }
}
