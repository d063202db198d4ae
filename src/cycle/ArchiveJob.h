#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <thread>

// A 7z archive written by 7-Zip on a thread of its own, so that the cycle goes on meanwhile. Its files
// must not change until it has ended.
class TArchiveJob {
public:
    TArchiveJob(QStringList files, QString archive, quint32 level);
    ~TArchiveJob();
    TArchiveJob(const TArchiveJob&) = delete;
    TArchiveJob& operator=(const TArchiveJob&) = delete;

    // Waits for its end: true when the archive was written. Raises what kept 7-Zip from being had at all.
    bool Wait();
    // Stops 7-Zip and waits for it; neither the archive nor its partial file is left.
    void Stop();

private:
    QString FArchive;
    std::atomic<bool> FCancel{false};
    bool FWritten = false;
    std::exception_ptr FFatal;
    std::thread FThread;
};
