#include "CycleArchive.h"

#include "SevenZip.h"

#include <QFileInfo>

bool ArchiveWasWritten(ICycleObserver& log, const TArchiveResult& written) {
    // No 7-Zip at all is not an archive that failed: the attempt ends through its exception path.
    if (written.Status == TArchiveResult::TStatus::Unavailable)
        throw E7zError(written.Words);
    if (!written.Ok())
        log.Log(ExceptionLogLine(E7zError(written.Words)));
    return written.Ok();
}

bool ArchiveIsWhole(ICycleOperations& ops, ICycleObserver& log, const TArchiveResult& written,
                    const std::function<TArchiveResult()>& test, const QString& archive) {
    if (!ArchiveWasWritten(log, written))
        return false;
    const TArchiveResult tested = test();
    if (tested.Status == TArchiveResult::TStatus::Unavailable)
        throw E7zError(tested.Words);
    if (!tested.Ok()) {
        log.Log(QStringLiteral("Archive 7z illisible, elle n'est pas gardée : ") + tested.Words);
        ops.Remove(archive);
        return false;
    }
    // Its files go only once the archive that stands for them would survive a power cut.
    ops.FlushFile(archive);
    ops.FlushFolder(QFileInfo(archive).absolutePath());
    return true;
}

bool WriteArchive(ICycleOperations& ops, ICycleObserver& log, const QStringList& files,
                  const QString& archive, quint32 level) {
    const std::unique_ptr<IArchiveTask> task = ops.StartArchive(files, archive, level);
    task->Hurry(); // someone waits for it
    return ArchiveIsWhole(
        ops, log, task->Wait(), [&task] { return task->Tested(); }, archive);
}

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

bool StoreArchive(ICycleOperations& ops, ICycleObserver& log, TJournalKeeper& journal,
                  const QStringList& files, QString& stored) {
    const TCycleJournal& j = journal.J;
    // Said before its files go: a recovery then keeps this archive instead of looking for them.
    if (j.Stage < TJournalStage::ArchiveWritten)
        journal.Write(TJournalStage::ArchiveWritten);
    if (!DeleteArchivedFiles(ops, log, files))
        return false;
    try {
        ops.StrictMove(j.ArchivePath, j.ArchiveTarget());
        stored = j.ArchiveTarget();
        ops.FlushFolder(j.BackupDirectory);
    } catch (const Exception& e) {
        // A full backup folder, say: the tested archive waits in the work folder.
        log.Log(ExceptionLogLine(e));
        return false;
    }
    // Before the journal moves on: a recovery finds the archive stored and records it again.
    ops.RecordArchive(stored);
    journal.Write(TJournalStage::ArchiveMoved);
    return true;
}

void PruneStoredArchives(ICycleOperations& ops, TJournalKeeper& journal) {
    const TCycleJournal& j = journal.J;
    if (j.Point())
        ops.PrunePoints(j.BackupDirectory, j.GARDER_POINTS_JOURS, j.DataBase, j.ArchiveTarget());
    else
        ops.PruneArchives(j.BackupDirectory, j.BACKUP_MAX, j.Retention, j.DataBase, j.ArchiveTarget());
    journal.Write(TJournalStage::Pruned);
}
