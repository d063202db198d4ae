// Full backup/restore cycles of a generated database against the same steps done with the bare tools:
// fbsvcmgr (shutdown, sweep, full validation, backup, restore, the four property changes, online), then
// 7zz a -mx=1 of the same files, one after the other. Each round runs the bare tools, the cycle in its
// usual order and the cycle with ARCHIVE_APRES_REDEMARRAGE=1, each on a fresh copy, the order reversed
// every other round; the figures are the medians of the rounds. Targets: ratio <= 0.85, offline ratio
// <= 1.10, offline ratio with the archive after the restart <= 1.00, peak RSS < 150 MB.
//   bench_cycle [rows, default 1500000 (about 225 MB)] [rounds, default 3]
// Needs the local Firebird server and QUILLON_TEST_IB_PASSWORD (". scripts/firebird").
#include "TBaseBackRestBravikThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

QString Password() {
    return qEnvironmentVariable("QUILLON_TEST_IB_PASSWORD");
}

QProcessEnvironment ToolEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ISC_USER", "SYSDBA");
    env.insert("ISC_PASSWORD", Password()); // never on a command line
    return env;
}

bool Tool(const QString& program, const QStringList& args, const QByteArray& input = {},
          bool mayFail = false) {
    QProcess p;
    p.setProcessEnvironment(ToolEnvironment());
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    p.readAll();
    if (p.exitCode() != 0 && !mayFail) {
        std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(args.value(0)),
                     p.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool Svc(const QStringList& args, bool mayFail = false) {
    return Tool("fbsvcmgr", QStringList{"localhost:service_mgr"} + args, {}, mayFail);
}

// About 150 bytes a row on disk, with its index.
bool Generate(const QString& path, qint64 rows) {
    const QByteArray sql =
        "CREATE DATABASE 'localhost:" + path.toUtf8() +
        "' PAGE_SIZE 4096 DEFAULT CHARACTER SET UTF8;\n"
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(100), PAYLOAD VARCHAR(100));\n"
        "COMMIT;\n"
        "SET TERM ^;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " +
        QByteArray::number(rows) +
        ") DO BEGIN "
        "INSERT INTO T VALUES (:I, 'ligne ' || :I, RPAD(UUID_TO_CHAR(GEN_UUID()), 80, "
        "UUID_TO_CHAR(GEN_UUID()) || :I)); I = I + 1; END END^\n"
        "SET TERM ;^\n"
        "COMMIT;\nCREATE INDEX T_NAME ON T (NAME);\nCOMMIT;\n";
    return Tool("isql-fb", {"-q"}, sql);
}

struct TTimes {
    double total = -1;
    double offline = -1; // from the shutdown to the database online again
    std::map<QString, double> offlineSteps;
};

TTimes BareTools(const QString& d, const QString& work) {
    const QString old = d + ".OLD", tmp = d + ".TMP", neu = d + ".NEW";
    TTimes times;
    QElapsedTimer t, step;
    t.start();
    step.start();
    auto mark = [&](const QString& name) { times.offlineSteps[name] += double(step.restart()) / 1000.0; };
    bool ok = Svc({"action_properties", "dbname", d, "prp_shutdown_db", "5"});
    ok = ok && QFile::rename(d, old);
    mark("shutdown");
    ok = ok && Svc({"action_repair", "dbname", old, "rpr_sweep_db"});
    ok = ok && Svc({"action_repair", "dbname", old, "rpr_validate_db", "rpr_full"});
    mark("validation");
    ok = ok && Svc({"action_backup", "dbname", old, "bkp_file", tmp, "bkp_no_garbage_collect", "verbose"});
    mark("backup");
    ok = ok && Svc({"action_restore", "bkp_file", tmp, "dbname", neu, "res_replace", "res_one_at_a_time",
                    "res_page_size", "4096", "res_buffers", "4096", "verbose"});
    mark("restore");
    ok = ok && Svc({"action_properties", "dbname", neu, "prp_page_buffers", "4096"});
    ok = ok && Svc({"action_properties", "dbname", neu, "prp_sweep_interval", "0"});
    ok = ok && Svc({"action_properties", "dbname", neu, "prp_write_mode", "prp_wm_async"});
    ok = ok && Svc({"action_properties", "dbname", neu, "prp_access_mode", "prp_am_readwrite"});
    mark("configuration");
    ok = ok && QFile::rename(neu, d);
    mark("swap");
    ok = ok && Svc({"action_properties", "dbname", d, "prp_db_online"}, true); // already online on Firebird
    mark("online");
    times.offline = double(t.elapsed()) / 1000.0;
    ok = ok && Tool("7zz", {"a", "-t7z", "-mx=1", "--", work + "/bare.7z", tmp, old});
    times.total = double(t.elapsed()) / 1000.0;
    return ok ? times : TTimes{};
}

TTimes QuillonCycle(const QString& d, const QString& backupDir, bool archiveAfterRestart) {
    TCycleOutcome outcome;
    QEventLoop loop; // waits without using a core, as the program's own event loop does
    QElapsedTimer t;
    t.start();
    TCycleSettings settings;
    settings.Dossier = QStringLiteral("BENCH");
    settings.DataBase = d;
    settings.BACKUP_DIR = backupDir;
    settings.ARCHIVE_APRES_REDEMARRAGE = archiveAfterRestart;
    settings.Connection.Password = Password();
    TBaseThread::Create<TBaseBackRestBravikThread>(
        [&](TBaseThread* thread) {
            outcome = static_cast<TBaseBackRestBravikThread*>(thread)->Outcome();
            loop.quit();
        },
        nullptr, QString(), settings, nullptr, nullptr, false);
    loop.exec();
    if (outcome.Code != 0) {
        std::fprintf(stderr, "the cycle ended with %d\n", outcome.Code);
        return {};
    }
    TTimes times;
    times.total = double(t.elapsed()) / 1000.0;
    times.offline = 0;
    for (const TStepTime& s : outcome.Timings)
        if (s.Offline) {
            times.offline += s.Seconds;
            times.offlineSteps[s.Step] += s.Seconds;
        }
    return times;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

int Run(qint64 rows, int rounds) {
    if (Password().isEmpty()) {
        std::fprintf(stderr, "QUILLON_TEST_IB_PASSWORD is not set: run '. scripts/firebird' first\n");
        return 1;
    }
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));

    const QString master = dir.filePath("master.gdb");
    std::printf("generating the database (%lld rows)...\n", rows);
    std::fflush(stdout);
    if (!Generate(master, rows))
        return 1;
    std::printf("database: %.1f MB\n", double(QFileInfo(master).size()) / 1e6);

    // A fresh copy for each run, made just before it, so that no run keeps several databases on disk.
    auto fresh = [&](const QString& sub) {
        QDir(dir.filePath(sub)).removeRecursively();
        QDir(dir.filePath("archives")).removeRecursively();
        QDir().mkpath(dir.filePath(sub));
        QFile::setPermissions(dir.filePath(sub), QFileDevice::Permissions(0x7777));
        const QString copy = dir.filePath(sub + "/VELMORA.GDB");
        QFile::copy(master, copy);
        QFile::setPermissions(copy, QFileDevice::Permissions(0x6666));
        ::sync(); // the copy's write-back would slow down the run
        return copy;
    };
    auto done = [&](const QString& sub) { QDir(dir.filePath(sub)).removeRecursively(); };

    enum { Bare, Usual, After };
    const char* names[] = {"bare tools", "quillon", "quillon, archive after restart"};
    std::vector<double> ratios, offlineRatios, afterRatios;
    std::map<QString, std::vector<double>> bareSteps, quillonSteps, afterSteps;
    for (int round = 0; round < rounds; ++round) {
        TTimes times[3];
        const int order[2][3] = {{Bare, Usual, After}, {After, Usual, Bare}};
        for (int which : order[round % 2]) {
            const QString sub = which == Bare ? "bare" : "quillon";
            const QString d = fresh(sub);
            times[which] = which == Bare ? BareTools(d, dir.filePath(sub))
                                         : QuillonCycle(d, dir.filePath("archives"), which == After);
            done(sub);
            if (times[which].total <= 0)
                return 1;
        }
        std::printf("round %d:\n", round + 1);
        for (int which : {Bare, Usual, After})
            std::printf("  %-31s %7.2f s, offline %7.2f s\n", names[which], times[which].total,
                        times[which].offline);
        ratios.push_back(times[Usual].total / times[Bare].total);
        offlineRatios.push_back(times[Usual].offline / times[Bare].offline);
        afterRatios.push_back(times[After].offline / times[Bare].offline);
        std::printf("  ratio %.3f, offline ratio %.3f, offline ratio with the archive after restart %.3f\n",
                    ratios.back(), offlineRatios.back(), afterRatios.back());
        std::fflush(stdout);
        for (const auto& [step, s] : times[Bare].offlineSteps)
            bareSteps[step].push_back(s);
        for (const auto& [step, s] : times[Usual].offlineSteps)
            quillonSteps[step].push_back(s);
        for (const auto& [step, s] : times[After].offlineSteps)
            afterSteps[step].push_back(s);
    }
    const double ratio = Median(ratios), offline = Median(offlineRatios), after = Median(afterRatios);
    std::printf("ratio: %.3f (target <= 0.85): %s\n", ratio, Verdict(ratio <= 0.85));
    std::printf("offline ratio: %.3f (target <= 1.10): %s\n", offline, Verdict(offline <= 1.10));
    std::printf("offline ratio, archive after restart: %.3f (target <= 1.00): %s\n", after,
                Verdict(after <= 1.00));

    std::printf(
        "where the offline time goes (medians of the rounds, seconds; quillon in its usual order, then with "
        "the archive after the restart):\n");
    std::printf("  %-24s %10s %10s %14s\n", "step", "bare tools", "quillon", "archive after");
    const char* steps[] = {"shutdown",
                           "validation",
                           "backup",
                           "restore",
                           "configuration",
                           "swap",
                           "waiting for the archive",
                           "test",
                           "move and pruning",
                           "online"};
    for (const char* step : steps) {
        auto cell = [&](std::map<QString, std::vector<double>>& m) {
            const auto it = m.find(QString::fromLatin1(step));
            return it == m.end() ? QByteArray("-") : QByteArray::number(Median(it->second), 'f', 2);
        };
        std::printf("  %-24s %10s %10s %14s\n", step, cell(bareSteps).constData(),
                    cell(quillonSteps).constData(), cell(afterSteps).constData());
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double rssMb = double(usage.ru_maxrss) / 1024.0;
    std::printf("peak RSS of the cycle's process: %.1f MB (target < 150 MB): %s\n", rssMb,
                Verdict(rssMb < 150));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1500000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    int rc = 1;
    QTimer::singleShot(0, &app, [&] {
        rc = Run(rows > 0 ? rows : 1500000, rounds);
        app.exit(rc);
    });
    app.exec();
    return rc;
}
