#include "ArchiveJob.h"

#include "SevenZip.h"

#include <QFile>

TArchiveJob::TArchiveJob(QStringList files, QString archive, quint32 level) : FArchive(std::move(archive)) {
    FThread = std::thread([this, files = std::move(files), level] {
        try {
            I7zOutArchive out(CLSID_CFormat7z);
            try {
                for (const QString& file : files)
                    out.AddFile(file);
                out.SetCompressionLevel(level);
                out.SetCancel(&FCancel);
                out.SaveToFile(FArchive);
                FWritten = true;
            } catch (const Exception&) {
                FWritten = false;
            }
        } catch (...) {
            FFatal = std::current_exception();
        }
    });
}

TArchiveJob::~TArchiveJob() {
    if (FThread.joinable())
        Stop();
}

bool TArchiveJob::Wait() {
    if (FThread.joinable())
        FThread.join();
    if (FFatal)
        std::rethrow_exception(std::exchange(FFatal, nullptr));
    return FWritten;
}

void TArchiveJob::Stop() {
    FCancel = true;
    if (FThread.joinable())
        FThread.join();
    // It may have ended before it was told to stop.
    QFile::remove(FArchive);
    QFile::remove(FArchive + QStringLiteral(".part"));
}
