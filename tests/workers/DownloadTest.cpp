/*
 * Downloads from a local server into a temporary folder and checks the stored files, the requests
 * received, the log lines and the bar. The server answers from the main thread, so transfers run
 * in a worker, through InWorker or RetryThread, while the main thread waits and serves events; a
 * blocking download in the main thread would keep the server from answering it. Routes are set
 * before the worker starts. The last test needs no server and drives the progress sink by hand, in
 * the order begin, work, end.
 */
#include "DownloadHTTP.h"
#include "FakeBar.h"
#include "TBaseThread.h"
#include "TempDir.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Runs `f` in a worker thread while the main thread serves the test server and the bar.
void InWorker(const std::function<void()>& f) {
    // Once the wait has succeeded the worker is done, so the caller may read without a lock the
    // locals that `f` captured by reference.
    std::unique_ptr<QThread> t(QThread::create(f));
    t->start();
    EXPECT_TRUE(WaitUntil([&] { return t->isFinished(); }, 60000));
}

// Runs DownloadWithRetry on a worker whose log can be read afterwards. Pause notes the requested
// time instead of sleeping, so the number and length of the waits can be checked without spending
// them.
class RetryThread : public TBaseThread {
public:
    RetryThread() : TBaseThread({}, nullptr, {}, nullptr, nullptr, true) {}
    QString GetErrorLibelle(qint32) const override { return {}; }
    // The body must be in place before start(), since Execute calls it at once. The arguments are
    // copied into it, while `ok` is captured by reference and read after the wait.
    bool Retry(const QString& url, const QString& file, int tries) {
        bool ok = false;
        body = [&, url, file, tries] { ok = DownloadWithRetry(url, file, tries, 1000); };
        start();
        EXPECT_TRUE(WaitUntil([&] { return isFinished(); }, 60000));
        return ok;
    }
    QList<int> pauses;

protected:
    void Execute() override { body(); }
    void Pause(int ms) override { pauses << ms; }

private:
    std::function<void()> body;
};

QByteArray Gzip(const QByteArray& data) {
    QProcess p;
    p.start("gzip", {"-c"});
    p.write(data);
    // Tells gzip that its input is complete; without this it would go on reading and
    // waitForFinished would run into its timeout.
    p.closeWriteChannel();
    p.waitForFinished();
    return p.readAllStandardOutput();
}

THttpResponse Ok(const QByteArray& body) {
    return {200, {}, body};
}

class Download : public ::testing::Test {
protected:
    TestHttpServer server;
    TempDir dir;
};

} // namespace

TEST_F(Download, PlainAndGzipBodies) {
    const QByteArray text = QByteArray("ligne de données\n").repeated(5000);
    server.Route("/plain", [&](const THttpRequest&) { return Ok(text); });
    server.Route("/gz", [&](const THttpRequest&) {
        return THttpResponse{200, {{"Content-Encoding", "gzip"}}, Gzip(text)};
    });
    FakeBar bar;
    bool plain = false, gz = false;
    InWorker([&] {
        plain = DownloadFile(server.Url("/plain"), dir.file("plain.txt"), &bar);
        gz = DownloadFile(server.Url("/gz"), dir.file("gz.txt"), nullptr);
    });
    ServeEvents(20);
    EXPECT_TRUE(plain && gz);
    EXPECT_EQ(dir.read("plain.txt"), text);
    EXPECT_EQ(dir.read("gz.txt"), text); // stored decoded
    // A HEAD comes before the GET that fetches the body. The two downloads run one after the
    // other, so the first two requests belong to /plain.
    EXPECT_EQ(server.Requests()[0].method, "HEAD");
    EXPECT_EQ(server.Requests()[1].method, "GET");
    EXPECT_EQ(server.Requests()[1].headers.value("accept-encoding"), "gzip,deflate");

    // The bar counts the body and ends full, touched only in the main thread.
    EXPECT_TRUE(bar.allInMainThread);
    // Sizes are in bytes: in UTF-8 the line takes 18, its accent counting for two, so 5000 of them
    // make 90000.
    EXPECT_EQ(bar.max, text.size());
    ASSERT_FALSE(bar.positions.isEmpty());
    EXPECT_EQ(bar.positions.last(), text.size());
    // The folder holds the two results and nothing else, so no temporary file was left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"gz.txt", "plain.txt"}));
}

// /rN points to /r(N-1) and /r0 answers, so /r15 needs exactly 15 redirects and /r16 one more than
// is followed. Past the limit the result is false and no file appears.
TEST_F(Download, RedirectsUpTo15) {
    for (int i = 1; i <= 16; ++i)
        server.Route("/r" + QByteArray::number(i), [i](const THttpRequest&) {
            return THttpResponse{302, {{"Location", "/r" + QByteArray::number(i - 1)}}, {}};
        });
    server.Route("/r0", [](const THttpRequest&) { return Ok("arrivé"); });
    // Each flag starts at the opposite of its expected value, so a download that never ran would
    // fail the test.
    bool fifteen = false, sixteen = true;
    InWorker([&] {
        fifteen = DownloadFile(server.Url("/r15"), dir.file("15.txt"), nullptr);
        sixteen = DownloadFile(server.Url("/r16"), dir.file("16.txt"), nullptr);
    });
    EXPECT_TRUE(fifteen);
    EXPECT_EQ(dir.read("15.txt"), "arrivé");
    EXPECT_FALSE(sixteen);
    EXPECT_FALSE(QFile::exists(dir.file("16.txt")));
}

// Credentials answer the server's challenge; they are never sent before it.
TEST_F(Download, CredentialsOnlyOnChallenge) {
    // User and password are joined by a colon as UTF-8 bytes before the Base64 step; the accent in
    // the name pins that encoding.
    const QByteArray expected = "Basic " + QByteArray("opérateur:s3cret").toBase64();
    server.Route("/auth", [&](const THttpRequest& r) {
        if (r.headers.value("authorization") != expected)
            return THttpResponse{401, {{"WWW-Authenticate", "Basic realm=\"quillon\""}}, "who?"};
        return Ok("secret body");
    });
    bool ok = false;
    InWorker(
        [&] { ok = DownloadFile(server.Url("/auth"), dir.file("a.txt"), "opérateur", "s3cret", nullptr); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(dir.read("a.txt"), "secret body");
    // For each request kind, the first one carries no credentials and a later one answers the challenge.
    for (const QByteArray method : {"HEAD", "GET"}) {
        // Kept per method because the challenge is met twice: what was learned from the HEAD is
        // not sent ahead with the first GET.
        QList<bool> withCredentials;
        for (const THttpRequest& r : server.Requests())
            if (r.method == method)
                withCredentials << r.headers.contains("authorization");
        ASSERT_GE(withCredentials.size(), 2) << method.constData();
        EXPECT_FALSE(withCredentials.first()) << method.constData();
        EXPECT_TRUE(withCredentials.last()) << method.constData();
    }

    // Blanks only: no credentials at all, so the challenge stays unanswered.
    const qsizetype before = server.Requests().size();
    bool raised = false;
    InWorker([&] {
        // Caught inside the worker, since QThread does not carry an exception over to the main
        // thread and an uncaught one would end the program.
        try {
            DownloadFile(server.Url("/auth"), dir.file("b.txt"), "   ", "", nullptr);
        } catch (const EIdHTTPProtocolException&) {
            raised = true;
        }
    });
    EXPECT_TRUE(raised);
    for (qsizetype i = before; i < server.Requests().size(); ++i)
        EXPECT_FALSE(server.Requests()[i].headers.contains("authorization"));
}

TEST_F(Download, RetriesAndTheirLogLines) {
    int gets = 0;
    server.Route("/flaky", [&](const THttpRequest& r) {
        // The counter moves for GET requests alone, because && stops at the method test first. The
        // HEAD of an attempt is therefore not counted, and just the first transfer fails.
        if (r.method == "GET" && ++gets == 1)
            return THttpResponse{500, {}, "busy"};
        return Ok("enfin");
    });
    // HEAD succeeds and GET fails, which places the error in the transfer itself rather than in
    // the query that precedes it.
    server.Route("/getfail", [](const THttpRequest& r) {
        return r.method == "HEAD" ? Ok("xxxx") : THttpResponse{500, {}, "no"};
    });

    RetryThread flaky;
    EXPECT_TRUE(flaky.Retry(server.Url("/flaky"), dir.file("f.txt"), 3));
    EXPECT_EQ(dir.read("f.txt"), "enfin");
    ASSERT_EQ(flaky.Logs().size(), 1);
    EXPECT_TRUE(
        flaky.Logs()[0].endsWith(QString::fromUtf8(" - Erreur de téléchargement (Tentative 1 sur 3)")));
    EXPECT_EQ(flaky.pauses, QList<int>{1000});

    // No route exists for this path, so the failure comes with an exception, and its class and
    // message go in front of the attempt number.
    RetryThread headError;
    EXPECT_FALSE(headError.Retry(server.Url("/missing"), dir.file("m.txt"), 2));
    ASSERT_EQ(headError.Logs().size(), 2);
    EXPECT_TRUE(headError.Logs()[0].contains(" - !! Exception : EIdHTTPProtocolException - "));
    EXPECT_TRUE(headError.Logs()[0].endsWith("(Tentative 1 sur 2)"));
    EXPECT_TRUE(headError.Logs()[1].endsWith("(Tentative 2 sur 2)"));
    EXPECT_EQ(headError.pauses.size(), 2); // after the last failure too

    // A failed transfer leaves a file that was already there as it was.
    dir.write("keep.txt", "bonne version");
    RetryThread getError;
    EXPECT_FALSE(getError.Retry(server.Url("/getfail"), dir.file("keep.txt"), 1));
    // Comparing the list with its own first entry requires exactly one line; value(0) gives an
    // empty string on an empty list, where an index would be out of range.
    EXPECT_EQ(getError.Logs(), QStringList{getError.Logs().value(0)});
    EXPECT_TRUE(getError.Logs().value(0).endsWith(
        QString::fromUtf8(" - Erreur de téléchargement (Tentative 1 sur 1)")));
    EXPECT_EQ(dir.read("keep.txt"), "bonne version");

    // With zero attempts the answer is false, and the request count must not move.
    const qsizetype requests = server.Requests().size();
    RetryThread none;
    EXPECT_FALSE(none.Retry(server.Url("/flaky"), dir.file("n.txt"), 0));
    EXPECT_TRUE(none.Logs().isEmpty());
    EXPECT_TRUE(none.pauses.isEmpty());
    EXPECT_EQ(server.Requests().size(), requests);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"f.txt", "keep.txt"}));
}

TEST(HttpProgress, DivisorAndMarquee) {
    // `begin` is the size given when the transfer starts, -1 when unknown; `head` then takes its
    // place. The bar holds an int, so 2147483647 passes undivided, while 2147483648 becomes
    // 214748364 by integer division. `facteur` is the divisor expected for the positions as well.
    struct Case {
        qint64 head, begin;
        qint32 facteur;
        qint64 range;
    } cases[] = {
        {0, 1000, 1, 1000},
        {500, -1, 1, 500}, // the HEAD size stays
        {0, 2147483647, 1, 2147483647},
        {0, 2147483648LL, 10, 214748364}, // above the 32-bit range: divided by 10
        {0, 21474836470LL, 10, 2147483647},
        {0, 21474836480LL, 100, 214748364}, // above ten times that: by 100
    };
    for (const Case& c : cases) {
        FakeBar bar;
        TIdHTTPUtils sink(&bar, c.head);
        sink.DoWorkBegin(c.begin);
        // Half of the body in bytes, computed in 64 bits. For a range of 214748364 and divisor 10
        // that is 1073741820 bytes, which the sink must show as 107374182.
        sink.DoWork(c.range * c.facteur / 2);
        ServeEvents(5); // what the sink posted arrives before its query of the bar, as from a worker
        sink.DoWorkEnd();
        ServeEvents(5);
        EXPECT_EQ(sink.Facteur(), c.facteur) << c.begin;
        EXPECT_EQ(bar.calls.mid(0, 3),
                  (QStringList{"position 0", "step 1", QStringLiteral("max %1").arg(c.range)}));
        EXPECT_EQ(bar.positions, (QList<int>{0, int(c.range / 2), int(c.range)})) << c.begin;
    }
    FakeBar unknown;
    // Neither the HEAD nor the start of the transfer gives a size, so there is nothing to measure
    // the 123 bytes against.
    TIdHTTPUtils sink(&unknown, 0);
    sink.DoWorkBegin(-1);
    sink.DoWork(123);
    sink.DoWorkEnd();
    ServeEvents(5);
    EXPECT_EQ(unknown.calls, QStringList{"style 1"}); // marquee, and no positions
}
