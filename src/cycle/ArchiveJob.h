#pragma once

#include "ArchiveWriter.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

// A 7z archive written on a thread of its own, so that the cycle goes on meanwhile. Its files must not
// change until it has ended.
class TArchiveJob {
public:
    // A password encrypts the archive (see TArchiveWriter::SetPassword).
    TArchiveJob(QStringList files, QString archive, quint32 level, QString password = {});
    ~TArchiveJob();
    TArchiveJob(const TArchiveJob&) = delete;
    TArchiveJob& operator=(const TArchiveJob&) = delete;

    // Waits for its end.
    TArchiveResult Wait();
    // Stops 7-Zip and waits for it; neither the archive nor its partial file is left.
    void Stop();

private:
    QString FArchive;
    std::atomic<bool> FCancel{false};
    TArchiveResult FResult;
    std::thread FThread;
};
