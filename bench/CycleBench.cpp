// Full backup/restore cycles of a generated database against the same steps done with the bare tools:
// fbsvcmgr (shutdown, sweep, full validation, backup, restore, the four property changes, online), then
// 7zz a -mx=1 of the same files, one after the other. Each round runs the bare tools, the cycle in its
// usual order, with ARCHIVE_APRES_REDEMARRAGE=1, and with VALIDATION_AVANT_ARRET=1 as well, each on a
// fresh copy, the order reversed every other round; the figures are the medians of the rounds. The cycles
// stop and restart a service of the fake systemctl, so that the time the application is down (stop to
// start) is measured too; for the bare tools it is their time offline. Targets: ratio <= 1.10, offline
// ratio <= 1.45, with the archive after the restart <= 1.00, with the validation before the stop as well
// <= 0.60, peak RSS < 150 MB.
//   bench_cycle [rows, default 1500000 (about 225 MB)] [rounds, default 3]
// Needs the local Firebird server and QUILLON_TEST_IB_PASSWORD (". scripts/firebird").
#include "BareTools.h"
#include "TBaseBackRestBravikThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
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

using bench::Password;
using bench::Svc;
using bench::Tool;

struct TTimes {
    double total = -1;
    double offline = -1;     // from the shutdown to the database online again
    double serviceDown = -1; // from the service's stop to its start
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
    times.serviceDown = times.offline;
    ok = ok && Tool("7zz", {"a", "-t7z", "-mx=1", "--", work + "/bare.7z", tmp, old});
    times.total = double(t.elapsed()) / 1000.0;
    return ok ? times : TTimes{};
}

// The application service the cycles stop and restart.
const QString Service = QStringLiteral("bench");

TTimes QuillonCycle(const QString& d, const QString& backupDir, bool archiveAfterRestart,
                    bool validateBeforeStop) {
    TCycleOutcome outcome;
    QEventLoop loop; // waits without using a core, as the program's own event loop does
    QElapsedTimer t;
    t.start();
    TCycleSettings settings;
    settings.Dossier = QStringLiteral("BENCH");
    settings.DataBase = d;
    settings.BACKUP_DIR = backupDir;
    settings.TavoService = Service;
    settings.ARCHIVE_APRES_REDEMARRAGE = archiveAfterRestart;
    settings.VALIDATION_AVANT_ARRET = validateBeforeStop;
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
    times.serviceDown = 0;
    for (const TStepTime& s : outcome.Timings) {
        if (s.Offline) {
            times.offline += s.Seconds;
            times.offlineSteps[s.Step] += s.Seconds;
        }
        if (s.ServiceDown)
            times.serviceDown += s.Seconds;
    }
    return times;
}

using bench::Median;
using bench::Verdict;

int Run(qint64 rows, int rounds) {
    if (Password().isEmpty()) {
        std::fprintf(stderr, "QUILLON_TEST_IB_PASSWORD is not set: run '. scripts/firebird' first\n");
        return 1;
    }
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    // A service for the cycles to stop and restart.
    bench::UseFakeSystemctl(dir.filePath("systemctl"));
    bench::AddUnit(dir.filePath("systemctl"), Service);

    const QString master = dir.filePath("master.gdb");
    std::printf("generating the database (%lld rows)...\n", rows);
    std::fflush(stdout);
    if (!bench::Generate(master, rows))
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

    enum { Bare, Usual, After, Before, Configurations };
    const char* names[] = {"bare tools", "quillon", "quillon, archive after restart",
                           "quillon, validation before stop"};
    std::vector<double> ratios, offlineRatios[Configurations];
    // Per configuration: the offline steps, then the totals the table ends with.
    std::map<QString, std::vector<double>> steps[Configurations];
    const QString offlineTotal = "offline, in all", serviceDown = "service down (stop to start)";
    for (int round = 0; round < rounds; ++round) {
        TTimes times[Configurations];
        const int order[2][Configurations] = {{Bare, Usual, After, Before}, {Before, After, Usual, Bare}};
        for (int which : order[round % 2]) {
            const QString sub = which == Bare ? "bare" : "quillon";
            const QString d = fresh(sub);
            times[which] = which == Bare
                               ? BareTools(d, dir.filePath(sub))
                               : QuillonCycle(d, dir.filePath("archives"), which != Usual, which == Before);
            done(sub);
            if (times[which].total <= 0)
                return 1;
        }
        std::printf("round %d:\n", round + 1);
        for (int which : {Bare, Usual, After, Before})
            std::printf("  %-32s %7.2f s, offline %7.2f s, service down %7.2f s\n", names[which],
                        times[which].total, times[which].offline, times[which].serviceDown);
        ratios.push_back(times[Usual].total / times[Bare].total);
        for (int which : {Usual, After, Before})
            offlineRatios[which].push_back(times[which].offline / times[Bare].offline);
        std::printf("  ratio %.3f, offline ratio %.3f, archive after restart %.3f, validation before the "
                    "stop %.3f\n",
                    ratios.back(), offlineRatios[Usual].back(), offlineRatios[After].back(),
                    offlineRatios[Before].back());
        std::fflush(stdout);
        for (int which : {Bare, Usual, After, Before}) {
            for (const auto& [step, seconds] : times[which].offlineSteps)
                steps[which][step].push_back(seconds);
            steps[which][offlineTotal].push_back(times[which].offline);
            steps[which][serviceDown].push_back(times[which].serviceDown);
        }
    }
    const double ratio = Median(ratios), offline = Median(offlineRatios[Usual]),
                 after = Median(offlineRatios[After]), before = Median(offlineRatios[Before]);
    std::printf("ratio: %.3f (target <= 1.10): %s\n", ratio, Verdict(ratio <= 1.10));
    std::printf("offline ratio: %.3f (target <= 1.45): %s\n", offline, Verdict(offline <= 1.45));
    std::printf("offline ratio, archive after restart: %.3f (target <= 1.00): %s\n", after,
                Verdict(after <= 1.00));
    std::printf("offline ratio, validation before the stop: %.3f (target <= 0.60): %s\n", before,
                Verdict(before <= 0.60));

    std::printf(
        "where the offline time goes (medians of the rounds, seconds; quillon in its usual order, with "
        "the archive after the restart, and with the validation before the stop as well):\n");
    std::printf("  %-28s %10s %10s %14s %17s\n", "step", "bare tools", "quillon", "archive after",
                "validation before");
    const QString tableRows[] = {"shutdown",
                                 "validation",
                                 "backup",
                                 "restore",
                                 "configuration",
                                 "swap",
                                 "waiting for the archive",
                                 "test",
                                 "move and pruning",
                                 "online",
                                 offlineTotal,
                                 serviceDown};
    for (const QString& row : tableRows) {
        auto cell = [&](int which) {
            const auto it = steps[which].find(row);
            return it == steps[which].end() ? QByteArray("-")
                                            : QByteArray::number(Median(it->second), 'f', 2);
        };
        std::printf("  %-28s %10s %10s %14s %17s\n", qPrintable(row), cell(Bare).constData(),
                    cell(Usual).constData(), cell(After).constData(), cell(Before).constData());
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
