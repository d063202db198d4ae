#pragma once

#include "Exception.h"
#include "ProgressWidgets.h"

#include <QPointer>
#include <QString>

// An HTTP error, or a transfer that could not be made.
class EIdHTTPProtocolException : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EIdHTTPProtocolException"); }
};

// Drives a progress bar from the transfer events of one download. Byte counts above the bar's 32-bit
// range are divided by a power of ten.
class TIdHTTPUtils {
public:
    TIdHTTPUtils(TProgressBar* Progress, qint64 FileSize) : FProgress(Progress), FFileSize(FileSize) {}

    void DoWorkBegin(qint64 AWorkCountMax);
    void DoWork(qint64 AWorkCount);
    void DoWorkEnd();

    qint64 FileSize() const { return FFileSize; }
    qint32 Facteur() const { return FFacteur; }

private:
    QPointer<TProgressBar> FProgress;
    qint64 FFileSize;
    qint32 FFacteur = 1;
};

// Fetches `Url` into `FileName`. The body is written beside the file under a temporary name and put in
// place only once it arrived whole, so a failed download leaves an existing file as it was. Credentials
// are answered to a challenge only, never sent up front. An error of the first (HEAD) request raises
// EIdHTTPProtocolException; a failed transfer returns false.
bool DownloadFile(const QString& Url, const QString& FileName, const QString& UserName,
                  const QString& Password, TProgressBar* Progress);
bool DownloadFile(const QString& Url, const QString& FileName, TProgressBar* Progress);
