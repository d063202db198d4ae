/*
 * Runs the writing of an archive and its test one after the other on a single thread, which the
 * atomic flags cancel or hurry. Wait returns after the first stage, Tested after both.
 */
#include "ArchiveJob.h"

#include <QFile>

TArchiveJob::TArchiveJob(QStringList files, QString archive, quint32 level, QString password)
    : FArchive(std::move(archive)) {
    FThread = std::thread([this, files = std::move(files), level, password = std::move(password)] {
        TArchiveWriter writer(level);
        writer.SetPassword(password);
        const TArchiveResult written = writer.Write(files, FArchive, &FCancel, &FHurry);
        {
            // The result and its flag change under the lock Wait holds while checking them, so the
            // wake-up cannot be missed.
            std::lock_guard<std::mutex> lock(FLock);
            FResult = written;
            FWritten = true;
        }
        FWrittenSignal.notify_all();
        // Read back at once, still beside the restore: the commit then rarely waits for it.
        if (written.Ok())
            FTested = writer.Test(FArchive, &FCancel, &FHurryTest);
        else
            FTested.Words = written.Words;
    });
}

// Tested joins the thread, so the archive then survives the job; a job destroyed before that is
// stopped and its archive deleted.
TArchiveJob::~TArchiveJob() {
    if (FThread.joinable())
        Stop();
}

TArchiveResult TArchiveJob::Wait() {
    std::unique_lock<std::mutex> lock(FLock);
    FWrittenSignal.wait(lock, [this] { return FWritten; });
    return FResult;
}

void TArchiveJob::Hurry() {
    FHurryTest = true;
    FHurry = true;
}

void TArchiveJob::HurryWriting() {
    FHurry = true;
}

TArchiveResult TArchiveJob::Tested() {
    if (FThread.joinable())
        FThread.join();
    // Read without the lock: the thread that wrote it has been joined.
    return FTested;
}

void TArchiveJob::Stop() {
    FCancel = true;
    if (FThread.joinable())
        FThread.join();
    // It may have ended before it was told to stop.
    QFile::remove(FArchive);
    QFile::remove(FArchive + QStringLiteral(".part"));
}
