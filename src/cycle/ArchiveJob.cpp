#include "ArchiveJob.h"

#include <QFile>

TArchiveJob::TArchiveJob(QStringList files, QString archive, quint32 level) : FArchive(std::move(archive)) {
    FThread = std::thread([this, files = std::move(files), level] {
        FResult = TArchiveWriter(level).Write(files, FArchive, &FCancel);
    });
}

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
