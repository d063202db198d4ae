/*
 * Downloads a URL into a file with libcurl and shows the progress on a bar. DownloadFile makes two
 * requests with handles prepared by NewHandle: one without a body to learn the size, then the GET.
 * During the GET, WriteBody stores the data and TransferInfo turns libcurl's counters into
 * DoWorkBegin and DoWork calls, both working on one TTransfer. Changes to the bar are queued to
 * the thread it lives in, so the transfer doesn't wait for them. A failed first request throws,
 * while a failed GET returns false.
 */
#include "DownloadHTTP.h"

#include "Synchronize.h"

#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

#include <memory>

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

// libcurl's process-wide set-up, done once before the first handle.
constexpr long ConnectTimeoutSeconds = 30;
constexpr long StalledSeconds = 60; // below 1 byte/s for this long

// The static local makes the set-up run once, even if several threads get here together.
void GlobalInit() {
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
}

// errorBuffer must hold CURL_ERROR_SIZE bytes and outlive the handle, which keeps the pointer. The
// strings are copied by libcurl, so the temporaries made for the user name and password may go at
// once.
CurlPtr NewHandle(const QByteArray& url, const QString& user, const QString& password, char* errorBuffer) {
    GlobalInit();
    CurlPtr curl(curl_easy_init());
    if (!curl)
        throw EIdHTTPProtocolException(QStringLiteral("Impossible d'initialiser le client HTTP"));
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // The URL comes from outside: only HTTP(S), also after a redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Makes a status of 400 or more an error, so that the server's error page is not saved as the
    // file.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which is needed when transfers run in a
    // program with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // A server that never answers or stops sending must fail the try, so that it is retried or given up,
    // never waited on for the whole night.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, StalledSeconds);
    if (!user.trimmed().isEmpty() || !password.trimmed().isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.toUtf8().constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.toUtf8().constData());
        // Any scheme the server asks for, and only once it asks.
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }
    return curl;
}

// libcurl leaves the buffer empty when it has no details, and the general text for the code is
// used instead.
QString CurlError(CURLcode code, const char* buffer) {
    return QString::fromUtf8(buffer[0] ? buffer : curl_easy_strerror(code));
}

// State shared by the two callbacks for one GET. The pointers are not owned. lastNow starts at -1
// so that the first count is reported even when it is 0.
struct TTransfer {
    TIdHTTPUtils* sink;
    QSaveFile* file;
    bool begun = false;
    curl_off_t lastNow = -1;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const qint64 n = qint64(size * count);
    return t->file->write(data, n) == n ? size * count : 0; // a short count makes libcurl stop
}

// libcurl calls this often, also before any data and when nothing has moved. Work begins only once
// a total or a first byte is known, and a repeated count is skipped so the bar's thread isn't
// flooded. An unknown total comes as 0 and is passed on as -1. Returning anything but 0 would
// abort the transfer.
int TransferInfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTransfer*>(user);
    if (!t->begun && (dltotal > 0 || dlnow > 0)) {
        t->begun = true;
        t->sink->DoWorkBegin(dltotal > 0 ? qint64(dltotal) : -1);
    }
    if (t->begun && dlnow != t->lastNow) {
        t->lastNow = dlnow;
        t->sink->DoWork(qint64(dlnow));
    }
    return 0;
}

} // namespace

// A known total replaces the size held so far; -1 leaves that size standing. If there is still no
// size, the bar runs as a marquee.
void TIdHTTPUtils::DoWorkBegin(qint64 AWorkCountMax) {
    TProgressBar* bar = FProgress;
    if (!bar)
        return;
    if (AWorkCountMax > 0)
        FFileSize = AWorkCountMax;
    // The bar counts in int, so larger sizes are scaled down by tens. With FFacteur at 1,
    // 5,000,000,000 bytes give a factor of 10 and a range of 500,000,000.
    while (FFileSize > 2147483647) {
        FFacteur *= 10;
        FFileSize = AWorkCountMax / FFacteur;
    }
    const int range = int(FFileSize);
    if (FFileSize > 0)
        QMetaObject::invokeMethod(
            bar,
            [bar, range] {
                bar->SetPosition(0);
                bar->SetStep(1);
                bar->SetMax(range);
            },
            Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(
            bar, [bar] { bar->SetStyle(pbstMarquee); }, Qt::QueuedConnection);
}

void TIdHTTPUtils::DoWork(qint64 AWorkCount) {
    TProgressBar* bar = FProgress;
    if (!bar || FFileSize <= 0)
        return;
    // Uses the same factor as the range: with a factor of 10, 2,500,000,000 bytes received become
    // position 250,000,000.
    const int position = int(AWorkCount / FFacteur);
    QMetaObject::invokeMethod(
        bar, [bar, position] { bar->SetPosition(position); }, Qt::QueuedConnection);
}

// Moves the bar to its end, since the last count may fall short of the range. The maximum is read
// through Synchronize, and the final position is queued like the earlier ones so that it comes
// after them.
void TIdHTTPUtils::DoWorkEnd() {
    if (!FProgress || FFileSize <= 0)
        return;
    int max = 0;
    Synchronize([&] {
        if (TProgressBar* bar = FProgress)
            max = bar->Max();
    });
    TProgressBar* bar = FProgress;
    if (bar)
        QMetaObject::invokeMethod(
            bar, [bar, max] { bar->SetPosition(max); }, Qt::QueuedConnection);
}

bool DownloadFile(const QString& Url, const QString& FileName, const QString& UserName,
                  const QString& Password, TProgressBar* Progress) {
    // Tolerant parsing and encoding let a URL typed with spaces work: "a b.zip" is sent as
    // "a%20b.zip".
    const QByteArray url = QUrl(Url, QUrl::TolerantMode).toEncoded();
    char error[CURL_ERROR_SIZE] = {};

    // The expected size, without redirects or decompression; an error here is raised.
    qint64 contentLength = -1;
    {
        CurlPtr head = NewHandle(url, UserName, Password, error);
        curl_easy_setopt(head.get(), CURLOPT_NOBODY, 1L);
        const CURLcode rc = curl_easy_perform(head.get());
        if (rc != CURLE_OK)
            throw EIdHTTPProtocolException(CurlError(rc, error));
        curl_off_t length = -1;
        if (curl_easy_getinfo(head.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            contentLength = length;
    }

    CurlPtr get = NewHandle(url, UserName, Password, error);
    CURL* c = get.get();
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 15L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip,deflate"); // the body is stored decoded

    TIdHTTPUtils sink(Progress, contentLength);
    // QSaveFile writes to a temporary file and puts it in place only at commit(), so a failed
    // download leaves an existing FileName as it was.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    TTransfer transfer{&sink, &file};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, TransferInfo);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(c);
    sink.DoWorkEnd();
    if (rc != CURLE_OK) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool DownloadFile(const QString& Url, const QString& FileName, TProgressBar* Progress) {
    return DownloadFile(Url, FileName, QString(), QString(), Progress);
}
