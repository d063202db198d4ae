// Restore points against the real server, through the classes `quillon POINT` runs (settings read from a
// settings file of the bench's own, TPointThread under the database's work lock).
// 1. A steady writer (one client, small transactions) for a fixed time while points are taken (a level 0,
//    then a level 1 every few seconds), against the same writer for the same time without points. Target:
//    points writer ratio >= 0.90.
// 2. A level 0, then about 1% of the pages changed, then a level 1: packed size and time of each. Target:
//    increment packed size ratio <= 0.05 (stated for 1.8 GB).
// Each round begins a new chain; the writer's runs swap order every other round; the figures are medians.
//   bench_points [database MB, default 50] [rounds, default 3] [writer seconds, default 30]
// Needs the local Firebird server and QUILLON_TEST_IB_PASSWORD (". scripts/firebird"); the scratch folder
// follows TMPDIR (large databases: /var/tmp).
#include "BareTools.h"
#include "DossierFiles.h"
#include "IBOperations.h"
#include "LoadSettings.h"
#include "TPointThread.h"

#include <ibase.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using bench::Median;
using bench::Password;
using bench::Verdict;

// Raises the server's status text when `failed`.
void CheckStatus(const ISC_STATUS* status, ISC_STATUS failed, const QByteArray& what) {
    if (!failed)
        return;
    QByteArray message = what;
    const ISC_STATUS* p = status;
    char buf[512];
    while (fb_interpret(buf, sizeof buf, &p) > 0)
        message += QByteArray("; ") + buf;
    throw std::runtime_error(message.toStdString());
}

// The application's side: a client of the server through its own library, not through Quillon.
class TClient {
public:
    explicit TClient(const QString& database) {
        const QByteArray user = "SYSDBA", password = Password().toUtf8();
        QByteArray dpb(1, char(isc_dpb_version1));
        dpb += char(isc_dpb_user_name);
        dpb += char(user.size());
        dpb += user;
        dpb += char(isc_dpb_password);
        dpb += char(password.size());
        dpb += password;
        const QByteArray name = "localhost:" + QFile::encodeName(database);
        Check(isc_attach_database(FStatus, short(name.size()), name.constData(), &FDb, short(dpb.size()),
                                  dpb.constData()),
              "attach");
    }
    ~TClient() {
        if (FStmt)
            isc_dsql_free_statement(FStatus, &FStmt, DSQL_drop);
        if (FTr)
            isc_rollback_transaction(FStatus, &FTr);
        isc_detach_database(FStatus, &FDb);
    }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    // In a transaction of its own, committed.
    void Execute(const QByteArray& sql) {
        Begin();
        Check(isc_dsql_execute_immediate(FStatus, &FDb, &FTr, 0, sql.constData(), SQL_DIALECT_V6, nullptr),
              sql.left(60));
        Commit();
    }
    // The statement Run executes, prepared once.
    void Prepare(const QByteArray& sql) {
        Check(isc_dsql_allocate_statement(FStatus, &FDb, &FStmt), "allocate");
        Begin();
        Check(isc_dsql_prepare(FStatus, &FTr, &FStmt, 0, sql.constData(), SQL_DIALECT_V6, nullptr),
              "prepare");
        Commit();
    }
    void Begin() { Check(isc_start_transaction(FStatus, &FTr, 1, &FDb, 0, nullptr), "start"); }
    void Run() { Check(isc_dsql_execute(FStatus, &FTr, &FStmt, SQL_DIALECT_V6, nullptr), "execute"); }
    void Commit() { Check(isc_commit_transaction(FStatus, &FTr), "commit"); }

private:
    void Check(ISC_STATUS failed, const QByteArray& what) { CheckStatus(FStatus, failed, what); }

    ISC_STATUS_ARRAY FStatus{};
    isc_db_handle FDb = 0;
    isc_tr_handle FTr = 0;
    isc_stmt_handle FStmt = 0;
};

// About 150 bytes a row on disk with its indexes, as bench_cycle's database; W is what the writer fills. Left
// with asynchronous writes and the page buffers the night's configuration gives.
bool Generate(const QString& path, qint64 rows) {
    try {
        {
            ISC_STATUS_ARRAY status{};
            isc_db_handle db = 0;
            isc_tr_handle tr = 0;
            const QByteArray create = "CREATE DATABASE 'localhost:" + QFile::encodeName(path) +
                                      "' USER 'SYSDBA' PASSWORD '" + Password().toUtf8() +
                                      "' PAGE_SIZE 4096 DEFAULT CHARACTER SET UTF8";
            CheckStatus(
                status,
                isc_dsql_execute_immediate(status, &db, &tr, 0, create.constData(), SQL_DIALECT_V6, nullptr),
                "CREATE DATABASE");
            isc_detach_database(status, &db);
        }
        TIBConnection connection;
        connection.Password = Password();
        TIBOperations ops(connection,
                          [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
        if (!ops.ConfigureDataBase(path, 4096))
            return false;
        TClient c(path);
        c.Execute(
            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(100), PAYLOAD VARCHAR(100))");
        c.Execute("CREATE TABLE W (ID BIGINT NOT NULL PRIMARY KEY, MADE_AT TIMESTAMP, NAME VARCHAR(100))");
        c.Execute("CREATE SEQUENCE W_ID");
        c.Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + QByteArray::number(rows) +
                  ") DO BEGIN INSERT INTO T VALUES (:I, 'ligne ' || :I, RPAD(UUID_TO_CHAR(GEN_UUID()), 80, "
                  "UUID_TO_CHAR(GEN_UUID()) || :I)); I = I + 1; END END");
        c.Execute("CREATE INDEX T_NAME ON T (NAME)");
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "generating the database: %s\n", e.what());
        return false;
    }
}

// Rows of T rewritten in place, one every `step`: each on a data page of its own.
bool Change(const QString& path, qint64 rows, qint64 step) {
    try {
        TClient(path).Execute("EXECUTE BLOCK AS DECLARE I INTEGER = " + QByteArray::number(step) +
                              "; BEGIN WHILE (I <= " + QByteArray::number(rows) +
                              ") DO BEGIN UPDATE T SET PAYLOAD = RPAD(UUID_TO_CHAR(GEN_UUID()), 80, "
                              "UUID_TO_CHAR(GEN_UUID()) || :I) WHERE ID = :I; I = I + " +
                              QByteArray::number(step) + "; END END");
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "changing the database: %s\n", e.what());
        return false;
    }
}

struct TWritten {
    qint64 Rows = 0;
    double Seconds = 0;
    double LongestCommit = 0; // the longest a transaction waited, seconds
    QString Error;
};

// Inserts RowsPerTransaction rows per transaction for `seconds` on a thread of its own; joined by Result.
class TWriter {
public:
    static constexpr int RowsPerTransaction = 10;

    TWriter(const QString& database, double seconds)
        : FUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(seconds * 1000))),
          FThread([this, database] { Write(database); }) {}
    ~TWriter() {
        if (FThread.joinable())
            FThread.join();
    }
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;

    bool Over() const { return std::chrono::steady_clock::now() >= FUntil; }
    TWritten Result() {
        FThread.join();
        return FWritten;
    }

private:
    void Write(const QString& database) {
        try {
            TClient c(database);
            c.Prepare("INSERT INTO W (ID, MADE_AT, NAME) VALUES (NEXT VALUE FOR W_ID, CURRENT_TIMESTAMP, "
                      "'une ligne de l''application')");
            QElapsedTimer all, one;
            all.start();
            while (!Over()) {
                one.start();
                c.Begin();
                for (int i = 0; i < RowsPerTransaction; ++i)
                    c.Run();
                c.Commit();
                FWritten.Rows += RowsPerTransaction;
                FWritten.LongestCommit = std::max(FWritten.LongestCommit, double(one.nsecsElapsed()) / 1e9);
            }
            FWritten.Seconds = double(all.nsecsElapsed()) / 1e9;
        } catch (const std::exception& e) {
            FWritten.Error = QString::fromLocal8Bit(e.what());
        }
    }

    const std::chrono::steady_clock::time_point FUntil;
    TWritten FWritten;
    std::thread FThread;
};

void Pause(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(qint64(seconds * 1000)), &loop, &QEventLoop::quit);
    loop.exec();
}

struct TPointTaken {
    TPointOutcome Outcome;
    double Seconds = 0;
};

// One point as `quillon POINT <DOSSIER>` takes it, waited for under an event loop; false when it failed.
bool TakePoint(const TCycleSettings& settings, TPointTaken& taken) {
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QStringList lines;
    bool busy = false;
    TBaseThread::Create<TPointThread>(
        [&](TBaseThread* thread) {
            const auto* point = static_cast<TPointThread*>(thread);
            taken.Outcome = point->Outcome();
            busy = point->Busy();
            lines = point->Logs();
            loop.quit();
        },
        nullptr, QString(), settings, nullptr, nullptr, false);
    loop.exec();
    taken.Seconds = double(t.nsecsElapsed()) / 1e9;
    if (taken.Outcome.Ok && !busy)
        return true;
    std::fprintf(stderr, "the point failed: %s\n%s\n", qPrintable(taken.Outcome.Error),
                 qPrintable(lines.mid(std::max(0, int(lines.size()) - 30)).join('\n')));
    return false;
}

// A settings file of its own for each chain of points, in a folder only root writes (its lock folder).
std::optional<TCycleSettings> ChainSettings(const QString& folder, const QString& database) {
    QDir().mkpath(folder);
    const QString ini = folder + "/quillon.ini";
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly))
        return std::nullopt;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // it holds the password
    f.write("[GENERAL]\nFIN=06:00\nIB_PASSWORD=" + Password().toUtf8() +
            "\nBACKUP_DIR=" + QFile::encodeName(folder) +
            "/archives/<DOSSIER>\nPOINTS_MINUTES=15\n[BENCH]\nIBFILE=" + QFile::encodeName(database) + "\n");
    f.close();
    try {
        const TSettings settings = LoadSettings(ini, TFormatSettings::System());
        for (const QString& warning : settings.Warnings)
            std::fprintf(stderr, "%s\n", qPrintable(warning));
        return settings.Dossier("BENCH")->Cycle;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return std::nullopt;
    }
}

// The bytes of the page copy an archive holds, as 7-Zip lists it.
qint64 PageCopyBytes(const QString& archive, int level) {
    QProcess p;
    p.start("7zz", {"l", "-slt", "--", archive});
    p.waitForFinished(-1);
    bool inCopy = false;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith("Path = "))
            inCopy = line.mid(7).trimmed() == TWorkFiles::PointFileName(level).toUtf8();
        else if (inCopy && line.startsWith("Size = "))
            return line.mid(7).trimmed().toLongLong();
    }
    return -1;
}

struct TIncrement {
    double FullSeconds = 0, ChangeSeconds = 0;
    qint64 FullPacked = 0, ChangePacked = 0, FullCopy = 0, ChangeCopy = 0;
};

// A level 0, about 1% of the pages changed, a level 1.
bool Increment(const QString& chain, const QString& database, qint64 rows, TIncrement& r) {
    const std::optional<TCycleSettings> settings = ChainSettings(chain, database);
    TPointTaken full, change;
    if (!settings || !TakePoint(*settings, full) || full.Outcome.Level != 0)
        return false;
    const qint64 pages = QFileInfo(database).size() / 4096;
    if (!Change(database, rows, std::max<qint64>(1, rows / std::max<qint64>(1, pages / 100))))
        return false;
    if (!TakePoint(*settings, change) || change.Outcome.Level != 1)
        return false;
    r.FullSeconds = full.Seconds;
    r.ChangeSeconds = change.Seconds;
    r.FullPacked = QFileInfo(full.Outcome.Archive).size();
    r.ChangePacked = QFileInfo(change.Outcome.Archive).size();
    r.FullCopy = PageCopyBytes(full.Outcome.Archive, 0);
    r.ChangeCopy = PageCopyBytes(change.Outcome.Archive, 1);
    return true;
}

struct TWriterRun {
    TWritten Written;
    int Points = 0;
    double LongestPoint = 0;
};

// The writer alone, or with a chain of points: a level 0, then a level 1 every `interval` seconds after
// the last one ended, until the writer's time is over.
bool WriterRun(const QString& database, double seconds, const std::optional<TCycleSettings>& points,
               double interval, TWriterRun& run) {
    TWriter writer(database, seconds);
    bool ok = true;
    while (points && ok && !writer.Over()) {
        TPointTaken taken;
        ok = TakePoint(*points, taken) && taken.Outcome.Level == (run.Points == 0 ? 0 : 1);
        ++run.Points;
        run.LongestPoint = std::max(run.LongestPoint, taken.Seconds);
        for (int i = 0; ok && i < int(interval * 10) && !writer.Over(); ++i)
            Pause(0.1);
    }
    run.Written = writer.Result();
    if (!run.Written.Error.isEmpty())
        std::fprintf(stderr, "the writer failed: %s\n", qPrintable(run.Written.Error));
    return ok && run.Written.Error.isEmpty() && run.Written.Rows > 0;
}

double Mb(qint64 bytes) {
    return double(bytes) / 1e6;
}

int Run(qint64 megabytes, int rounds, double seconds) {
    if (Password().isEmpty()) {
        std::fprintf(stderr, "QUILLON_TEST_IB_PASSWORD is not set: run '. scripts/firebird' first\n");
        return 1;
    }
    constexpr double Interval = 5; // seconds between a point's end and the next one
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755));
    // The database's folder: the server writes the delta file there.
    QDir().mkpath(dir.filePath("db"));
    QFile::setPermissions(dir.filePath("db"), QFileDevice::Permissions(0x7777));
    const QString database = dir.filePath("db/BENCH.GDB");
    const qint64 rows = megabytes * 1000000 / 150;
    std::printf("generating the database (%lld rows)...\n", rows);
    std::fflush(stdout);
    QElapsedTimer made;
    made.start();
    if (!Generate(database, rows))
        return 1;
    std::printf("database: %.1f MB, made in %.0f s; %d rounds, the writer %.0f s a run, %d rows a "
                "transaction, a point %.0f s after the last one ended\n",
                Mb(QFileInfo(database).size()), double(made.elapsed()) / 1000, rounds, seconds,
                TWriter::RowsPerTransaction, Interval);
    std::fflush(stdout);

    std::vector<double> fullSeconds, changeSeconds, fullPacked, changePacked, sizeRatios, pagesChanged;
    std::vector<double> alone, withPoints, writerRatios, stallAlone, stallWith, pointCounts;
    for (int round = 0; round < rounds; ++round) {
        const QString chain = dir.filePath(QStringLiteral("increment-%1").arg(round));
        TIncrement inc;
        if (!Increment(chain, database, rows, inc))
            return 1;
        QDir(chain).removeRecursively();
        fullSeconds.push_back(inc.FullSeconds);
        changeSeconds.push_back(inc.ChangeSeconds);
        fullPacked.push_back(Mb(inc.FullPacked));
        changePacked.push_back(Mb(inc.ChangePacked));
        sizeRatios.push_back(double(inc.ChangePacked) / double(inc.FullPacked));
        pagesChanged.push_back(100.0 * double(inc.ChangeCopy) / double(inc.FullCopy));
        std::printf("round %d:\n  level 0: %.2f s, %.1f MB packed; level 1 (%.2f%% of the pages): %.2f s, "
                    "%.2f MB packed; size ratio %.4f\n",
                    round + 1, inc.FullSeconds, Mb(inc.FullPacked), pagesChanged.back(), inc.ChangeSeconds,
                    Mb(inc.ChangePacked), sizeRatios.back());
        std::fflush(stdout);

        TWriterRun runs[2];
        const std::optional<TCycleSettings> points =
            ChainSettings(dir.filePath(QStringLiteral("points-%1").arg(round)), database);
        if (!points)
            return 1;
        for (const bool with : round % 2 ? std::vector{true, false} : std::vector{false, true})
            if (!WriterRun(database, seconds, with ? points : std::nullopt, Interval, runs[with]))
                return 1;
        QDir(dir.filePath(QStringLiteral("points-%1").arg(round))).removeRecursively();
        const double a = double(runs[0].Written.Rows) / runs[0].Written.Seconds;
        const double w = double(runs[1].Written.Rows) / runs[1].Written.Seconds;
        alone.push_back(a);
        withPoints.push_back(w);
        writerRatios.push_back(w / a);
        stallAlone.push_back(runs[0].Written.LongestCommit);
        stallWith.push_back(runs[1].Written.LongestCommit);
        pointCounts.push_back(runs[1].Points);
        std::printf(
            "  writer alone: %.0f rows/s (longest transaction %.3f s); with %d points (longest %.1f s): "
            "%.0f rows/s (longest transaction %.3f s); ratio %.3f\n",
            a, runs[0].Written.LongestCommit, runs[1].Points, runs[1].LongestPoint, w,
            runs[1].Written.LongestCommit, writerRatios.back());
        std::fflush(stdout);
    }
    std::printf("medians of %d rounds:\n", rounds);
    std::printf(
        "  level 0: %.2f s, %.1f MB packed; level 1 after %.2f%% of the pages changed: %.2f s, %.2f MB "
        "packed\n",
        Median(fullSeconds), Median(fullPacked), Median(pagesChanged), Median(changeSeconds),
        Median(changePacked));
    std::printf(
        "  writer alone %.0f rows/s, with points %.0f rows/s (%.0f points a run); longest transaction "
        "%.3f s alone, %.3f s with points\n",
        Median(alone), Median(withPoints), Median(pointCounts), Median(stallAlone), Median(stallWith));
    const double writer = Median(writerRatios), size = Median(sizeRatios);
    std::printf("points writer ratio: %.3f (target >= 0.90): %s\n", writer, Verdict(writer >= 0.90));
    std::printf("increment packed size ratio: %.4f (target <= 0.05): %s\n", size, Verdict(size <= 0.05));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::max(1LL, QByteArray(argv[1]).toLongLong()) : 50;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const double seconds = argc > 3 ? std::max(1.0, std::atof(argv[3])) : 30;
    int rc = 1;
    QTimer::singleShot(0, &app, [&] {
        rc = Run(megabytes, rounds, seconds);
        app.exit(rc);
    });
    app.exec();
    return rc;
}
