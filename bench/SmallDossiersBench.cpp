// A night of small dossiers: `quillon AUTO` on n databases of about 3 MB, each with its service of the fake
// systemctl, against the same work done with the bare tools one dossier after the other: the service
// stopped and started through the same systemctl, fbsvcmgr (shutdown, sweep, full validation, backup,
// restore, the four property changes, online), then 7zz a -mx=1 of the backup and the old database and
// 7zz t of the archive. The program's night runs from its start to its last result line. Each round makes
// fresh copies of the databases for each side, the order reversed every other round; the figures are the
// medians of the rounds. Target: ratio <= 1.30.
//   bench_small_dossiers [dossiers, default 30] [rounds, default 3] [rows, default 12000 (about 3 MB)]
// Needs the local Firebird server and QUILLON_TEST_IB_PASSWORD (". scripts/firebird").
#include "BareTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

using bench::Svc;
using bench::Tool;

QString Name(int i) {
    return QStringLiteral("D%1").arg(i + 1, 2, 10, QLatin1Char('0'));
}

// The databases of one side, each in a folder of its own that the server's account may write.
QStringList FreshCopies(const QString& master, const QString& folder, int dossiers) {
    QDir(folder).removeRecursively();
    QStringList copies;
    for (int i = 0; i < dossiers; ++i) {
        const QString sub = folder + '/' + Name(i).toLower();
        QDir().mkpath(sub);
        QFile::setPermissions(sub, QFileDevice::Permissions(0x7777));
        const QString copy = sub + "/VELMORA.GDB";
        QFile::copy(master, copy);
        QFile::setPermissions(copy, QFileDevice::Permissions(0x6666));
        copies << copy;
    }
    ::sync(); // the copies' write-back would slow down the run
    return copies;
}

QString Unit(int i) {
    return QStringLiteral("small%1").arg(i + 1);
}

// Seconds for the night; negative when a step failed.
double BareTools(const QStringList& databases) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < databases.size(); ++i) {
        const QString& d = databases[i];
        const QString old = d + ".OLD", tmp = d + ".TMP", neu = d + ".NEW";
        const QString archive = QFileInfo(d).absolutePath() + "/bare.7z";
        bool ok = Tool("systemctl", {"stop", "--", Unit(i)});
        ok = ok && Svc({"action_properties", "dbname", d, "prp_shutdown_db", "5"});
        ok = ok && QFile::rename(d, old);
        ok = ok && Svc({"action_repair", "dbname", old, "rpr_sweep_db"});
        ok = ok && Svc({"action_repair", "dbname", old, "rpr_validate_db", "rpr_full"});
        ok =
            ok && Svc({"action_backup", "dbname", old, "bkp_file", tmp, "bkp_no_garbage_collect", "verbose"});
        ok = ok && Svc({"action_restore", "bkp_file", tmp, "dbname", neu, "res_replace", "res_one_at_a_time",
                        "res_page_size", "4096", "res_buffers", "4096", "verbose"});
        ok = ok && Svc({"action_properties", "dbname", neu, "prp_page_buffers", "4096"});
        ok = ok && Svc({"action_properties", "dbname", neu, "prp_sweep_interval", "0"});
        ok = ok && Svc({"action_properties", "dbname", neu, "prp_write_mode", "prp_wm_async"});
        ok = ok && Svc({"action_properties", "dbname", neu, "prp_access_mode", "prp_am_readwrite"});
        ok = ok && QFile::rename(neu, d);
        ok = ok && Svc({"action_properties", "dbname", d, "prp_db_online"}, true); // already online
        ok = ok && Tool("systemctl", {"start", "--", Unit(i)});
        ok = ok && Tool("7zz", {"a", "-t7z", "-mx=1", "--", archive, tmp, old});
        ok = ok && Tool("7zz", {"t", "--", archive});
        if (!ok)
            return -1;
    }
    return double(t.elapsed()) / 1000.0;
}

// The program's night, from its start to the result line of its last dossier; negative when it did not
// get there or a dossier did not end with 0.
double Quillon(const QString& folder, const QStringList& databases) {
    const QString ini = folder + "/quillon.ini";
    {
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly))
            return -1;
        f.write(("[GENERAL]\nDEBUT=00:00\nFIN=00:00\nBACKUP_DIR=" + folder +
                 "/archives/<DOSSIER>\nIB_USER=sysdba\nIB_PASSWORD=" + bench::Password() + '\n')
                    .toUtf8());
        for (int i = 0; i < databases.size(); ++i)
            f.write(QStringLiteral("[%1]\nIBFILE=%2\nTAVOSERVICE=%3\n")
                        .arg(Name(i), databases[i], Unit(i))
                        .toUtf8());
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // As an administrator starts it on a server: no display, its files beside its settings.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "STATE_DIRECTORY"})
        env.remove(name);
    env.insert("QUILLON_INI", ini);
    env.insert("XDG_RUNTIME_DIR", folder);
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(QUILLON_PROGRAM, {"AUTO"});
    static const QRegularExpression result(QStringLiteral("(?:^|\n)(D\\d+) : (-?\\d+) "));
    QByteArray out;
    double seconds = -1;
    for (;;) {
        const bool more = p.waitForReadyRead(600000);
        out += p.readAllStandardOutput();
        int lines = 0, failed = 0;
        for (auto m = result.globalMatch(QString::fromUtf8(out)); m.hasNext();) {
            const auto match = m.next();
            ++lines;
            failed += match.captured(2) != QLatin1String("0");
        }
        if (lines >= databases.size()) {
            seconds = failed == 0 ? double(t.elapsed()) / 1000.0 : -1;
            break;
        }
        if (!more)
            break;
    }
    // It waits for the next evening once its chain ends after noon.
    p.terminate();
    if (!p.waitForFinished(60000))
        p.kill();
    if (seconds < 0)
        std::fprintf(stderr, "the night did not end well:\n%s\n", out.constData());
    return seconds;
}

int Run(int dossiers, int rounds, qint64 rows) {
    if (bench::Password().isEmpty()) {
        std::fprintf(stderr, "QUILLON_TEST_IB_PASSWORD is not set: run '. scripts/firebird' first\n");
        return 1;
    }
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    const QString units = dir.filePath("systemctl");
    bench::UseFakeSystemctl(units);
    for (int i = 0; i < dossiers; ++i)
        bench::AddUnit(units, Unit(i));

    const QString master = dir.filePath("master.gdb");
    if (!bench::Generate(master, rows))
        return 1;
    std::printf("%d dossiers of %.1f MB, %d rounds\n", dossiers, double(QFileInfo(master).size()) / 1e6,
                rounds);
    std::fflush(stdout);

    std::vector<double> bare, quillon, ratios;
    for (int round = 0; round < rounds; ++round) {
        double times[2] = {-1, -1};
        for (const int side : round % 2 ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
            const QString folder = dir.filePath(side == 0 ? "bare" : "quillon");
            const QStringList databases = FreshCopies(master, folder, dossiers);
            times[side] = side == 0 ? BareTools(databases) : Quillon(folder, databases);
            QDir(folder).removeRecursively();
            if (times[side] <= 0)
                return 1;
        }
        bare.push_back(times[0]);
        quillon.push_back(times[1]);
        ratios.push_back(times[1] / times[0]);
        std::printf("round %d: bare tools %.2f s, quillon %.2f s, ratio %.3f\n", round + 1, times[0],
                    times[1], ratios.back());
        std::fflush(stdout);
    }
    const double ratio = bench::Median(ratios), b = bench::Median(bare), q = bench::Median(quillon);
    std::printf("bare tools: %.2f s (%.3f s a dossier); quillon: %.2f s (%.3f s a dossier)\n", b,
                b / dossiers, q, q / dossiers);
    std::printf("small dossiers ratio: %.3f (target <= 1.30): %s\n", ratio, bench::Verdict(ratio <= 1.30));
    std::printf("overhead per dossier: %.3f s\n", (q - b) / dossiers);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int dossiers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const qint64 rows = argc > 3 ? std::max(1LL, QByteArray(argv[3]).toLongLong()) : 12000;
    int rc = 1;
    QTimer::singleShot(0, &app, [&] {
        rc = Run(dossiers, rounds, rows);
        app.exit(rc);
    });
    app.exec();
    return rc;
}
