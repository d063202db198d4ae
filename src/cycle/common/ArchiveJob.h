#pragma once

#include "ArchiveWriter.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A 7z archive written, then read back, on a thread of its own, so that the cycle goes on meanwhile. Its
// files must not change until it has ended.
class TArchiveJob {
public:
    // A password encrypts the archive (see TArchiveWriter::SetPassword).
    TArchiveJob(QStringList files, QString archive, quint32 level, QString password = {});
    ~TArchiveJob();
    TArchiveJob(const TArchiveJob&) = delete;
    TArchiveJob& operator=(const TArchiveJob&) = delete;

    // 7-Zip runs at the lowest priority, beside the restore and the application; from now on, and for the
    // test too, at the usual one.
    void Hurry();
    // As Hurry, for the writing only.
    void HurryWriting();
    // Waits until 7-Zip has written the archive (or failed to).
    TArchiveResult Wait();
    // Waits for the test that follows a written archive; Failed when it was not written.
    TArchiveResult Tested();
    // Stops 7-Zip and waits for it; neither the archive nor its partial file is left.
    void Stop();

private:
    QString FArchive;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FHurry{false};
    std::atomic<bool> FHurryTest{false};
    std::mutex FLock;
    std::condition_variable FWrittenSignal;
    bool FWritten = false;
    TArchiveResult FResult;
    TArchiveResult FTested;
    std::thread FThread;
};
