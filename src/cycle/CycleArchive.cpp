#include "CycleArchive.h"

#include "SevenZip.h"

#include <QFileInfo>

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

bool KeepTestedArchive(ICycleOperations& ops, ICycleObserver& log, const TArchiveResult& written,
                       const QStringList& files, const QString& archive) {
    if (!Done(log, written))
        return false;
    // Only an archive that reads back whole may stand for the files, and later push an older one out.
    const TArchiveResult tested = ops.TestArchive(archive);
    if (tested.Status == TArchiveResult::TStatus::Unavailable)
        throw E7zError(tested.Words);
    if (!tested.Ok()) {
        log.Log(QStringLiteral("Archive 7z illisible, elle n'est pas gardée : ") + tested.Words);
        ops.Remove(archive);
        return false;
    }
    try {
        // The files go only once the archive that stands for them would survive a power cut.
        ops.FlushFile(archive);
        ops.FlushFolder(QFileInfo(archive).absolutePath());
        for (const QString& file : files)
            ops.StrictDelete(file);
        return true;
    } catch (const Exception& e) {
        log.Log(ExceptionLogLine(e));
        return false;
    }
}

bool CompressFiles(ICycleOperations& ops, ICycleObserver& log, const QStringList& files,
                   const QString& archive, quint32 level) {
    return KeepTestedArchive(ops, log, ops.StartArchive(files, archive, level)->Wait(), files, archive);
}
