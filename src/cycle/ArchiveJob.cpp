/*
 * Runs one archive write on a thread: the constructor starts it, Wait joins it and hands back its
 * result, and Stop raises the cancel flag, joins, then deletes the archive.
 */
#include "ArchiveJob.h"

#include <QFile>

TArchiveJob::TArchiveJob(QStringList files, QString archive, quint32 level, QString password)
    : FArchive(std::move(archive)) {
    FThread = std::thread([this, files = std::move(files), level, password = std::move(password)] {
        TArchiveWriter writer(level);
        writer.SetPassword(password);
        FResult = writer.Write(files, FArchive, &FCancel);
    });
}

// A job nobody waited for is cancelled and its archive deleted; after Wait the thread is no longer
// joinable, so the archive stays.
TArchiveJob::~TArchiveJob() {
    if (FThread.joinable())
        Stop();
}

TArchiveResult TArchiveJob::Wait() {
    if (FThread.joinable())
        FThread.join();
    return FResult;
}

void TArchiveJob::Stop() {
    FCancel = true;
    if (FThread.joinable())
        FThread.join();
    // It may have ended before it was told to stop.
    QFile::remove(FArchive);
    QFile::remove(FArchive + QStringLiteral(".part"));
}
