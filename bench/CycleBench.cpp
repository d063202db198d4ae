// One full backup/restore cycle of a generated database of about 200 MB, against the same steps done with
// the bare tools in the same run: fbsvcmgr (shutdown, sweep, full validation, backup, restore, the four
// property changes, online), then 7zz a -mx=1 of the same files, one after the other. Target: a ratio of 0.90
// or less, the cycle packing the archive while it restores. Needs the local Firebird server and
// QUILLON_TEST_IB_PASSWORD (". scripts/firebird").
#include "Settings.h"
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
#include <unistd.h>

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

bool Generate(const QString& path) {
    const QByteArray sql =
        "CREATE DATABASE 'localhost:" + path.toUtf8() +
        "' PAGE_SIZE 4096 DEFAULT CHARACTER SET UTF8;\n"
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(100), PAYLOAD VARCHAR(800));\n"
        "COMMIT;\n"
        "SET TERM ^;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 220000) DO BEGIN "
        "INSERT INTO T VALUES (:I, 'ligne ' || :I, RPAD(UUID_TO_CHAR(GEN_UUID()), 800, "
        "UUID_TO_CHAR(GEN_UUID()) || :I)); I = I + 1; END END^\n"
        "SET TERM ;^\n"
        "COMMIT;\nCREATE INDEX T_NAME ON T (NAME);\nCOMMIT;\n";
    return Tool("isql-fb", {"-q"}, sql);
}

// Seconds from the shutdown of the database to its return online.
struct TTimes {
    double total = -1;
    double offline = -1;
};

TTimes BareTools(const QString& d, const QString& work) {
    const QString old = d + ".OLD", tmp = d + ".TMP", neu = d + ".NEW";
    QElapsedTimer t;
    t.start();
    bool ok = Svc({"action_properties", "dbname", d, "prp_shutdown_db", "5"});
    ok = ok && QFile::rename(d, old);
    ok = ok && Svc({"action_repair", "dbname", old, "rpr_sweep_db"});
    ok = ok && Svc({"action_repair", "dbname", old, "rpr_validate_db", "rpr_full"});
    ok = ok && Svc({"action_backup", "dbname", old, "bkp_file", tmp, "bkp_no_garbage_collect", "verbose"});
    ok = ok && Svc({"action_restore", "bkp_file", tmp, "dbname", neu, "res_replace", "res_one_at_a_time",
                    "res_page_size", "4096", "res_buffers", "4096", "verbose"});
    ok = ok && Svc({"action_properties", "dbname", neu, "prp_page_buffers", "4096"});
    ok = ok && Svc({"action_properties", "dbname", neu, "prp_sweep_interval", "0"});
    ok = ok && Svc({"action_properties", "dbname", neu, "prp_write_mode", "prp_wm_async"});
    ok = ok && Svc({"action_properties", "dbname", neu, "prp_access_mode", "prp_am_readwrite"});
    ok = ok && QFile::rename(neu, d);
    ok = ok && Svc({"action_properties", "dbname", d, "prp_db_online"}, true); // already online on Firebird
    const double offline = double(t.elapsed()) / 1000.0;
    ok = ok && Tool("7zz", {"a", "-t7z", "-mx=1", "--", work + "/bare.7z", tmp, old});
    const double seconds = double(t.elapsed()) / 1000.0;
    return ok ? TTimes{seconds, offline} : TTimes{};
}

TTimes QuillonCycle(const QString& d, const QString& backupDir) {
    qint32 code = -1;
    QEventLoop loop; // waits without using a core, as the program's own event loop does
    QElapsedTimer t;
    t.start();
    // The cycle's journal tells when the database went down; it is removed once the database is back
    // online (no service to restart here).
    const QString journal = JournalPath(QFileInfo(d).absoluteFilePath());
    qint64 down = -1, up = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (down < 0) {
            const auto j = TCycleJournal::Load(journal);
            if (j && j->Stage >= TJournalStage::ShutDown)
                down = t.elapsed();
        } else if (up < 0 && !QFileInfo::exists(journal)) {
            up = t.elapsed();
        }
    });
    watch.start(5);
    TCycleSettings settings;
    settings.Dossier = QStringLiteral("BENCH");
    settings.DataBase = d;
    settings.BACKUP_DIR = backupDir;
    settings.Connection.Password = Password();
    TBaseThread::Create<TBaseBackRestBravikThread>(
        [&](TBaseThread* thread) {
            code = thread->ReturnValue();
            loop.quit();
        },
        nullptr, QString(), settings, nullptr, nullptr, false);
    loop.exec();
    const double seconds = double(t.elapsed()) / 1000.0;
    if (up < 0)
        up = t.elapsed();
    if (code != 0 || down < 0)
        std::fprintf(stderr, "the cycle ended with %d\n", code);
    return code == 0 && down >= 0 ? TTimes{seconds, double(up - down) / 1000.0} : TTimes{};
}

int Run() {
    if (Password().isEmpty()) {
        std::fprintf(stderr, "QUILLON_TEST_IB_PASSWORD is not set: run '. scripts/firebird' first\n");
        return 1;
    }
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    QDir(dir.path()).mkpath("quillon");
    QDir(dir.path()).mkpath("bare");
    for (const char* sub : {"quillon", "bare"})
        QFile::setPermissions(dir.filePath(sub), QFileDevice::Permissions(0x7777));
    QFile ini(dir.filePath("quillon.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(("[GENERAL]\nFIN=06:00\nIB_USER=sysdba\nIB_PASSWORD=" + Password() + "\n").toUtf8());
    ini.close();
    SetSettingsFilePath(ini.fileName());

    const QString master = dir.filePath("master.gdb");
    std::printf("generating the database...\n");
    std::fflush(stdout);
    if (!Generate(master))
        return 1;
    std::printf("database: %.1f MB\n", double(QFileInfo(master).size()) / 1e6);

    // Two rounds on fresh copies, the order swapped, so that neither side always runs on a warmer server.
    double bare = 1e9, quillon = 1e9, bareOffline = 1e9, quillonOffline = 1e9;
    for (int round = 0; round < 2; ++round) {
        const QString q = dir.filePath("quillon/VELMORA.GDB"), b = dir.filePath("bare/VELMORA.GDB");
        for (const QString& sub : {dir.filePath("quillon"), dir.filePath("bare"), dir.filePath("archives")})
            QDir(sub).removeRecursively();
        for (const QString& copy : {q, b}) {
            QDir().mkpath(QFileInfo(copy).path());
            QFile::setPermissions(QFileInfo(copy).path(), QFileDevice::Permissions(0x7777));
            QFile::copy(master, copy);
            QFile::setPermissions(copy, QFileDevice::Permissions(0x6666));
        }
        ::sync(); // the copies' write-back would slow down whichever side runs first
        TTimes tb, tq;
        if (round == 0) {
            tb = BareTools(b, dir.filePath("bare"));
            tq = QuillonCycle(q, dir.filePath("archives"));
        } else {
            tq = QuillonCycle(q, dir.filePath("archives"));
            tb = BareTools(b, dir.filePath("bare"));
        }
        if (tb.total <= 0 || tq.total <= 0)
            return 1;
        std::printf("round %d: bare tools %.2f s (offline %.2f s), quillon cycle %.2f s (offline %.2f s)\n",
                    round + 1, tb.total, tb.offline, tq.total, tq.offline);
        std::fflush(stdout);
        bare = std::min(bare, tb.total);
        quillon = std::min(quillon, tq.total);
        bareOffline = std::min(bareOffline, tb.offline);
        quillonOffline = std::min(quillonOffline, tq.offline);
    }
    std::printf("best: bare tools %.2f s, quillon cycle %.2f s\nratio: %.3f (target <= 0.90): %s\n", bare,
                quillon, quillon / bare, quillon / bare <= 0.90 ? "met" : "MISSED");
    std::printf("offline (shutdown to online), best: bare tools %.2f s, quillon cycle %.2f s\n", bareOffline,
                quillonOffline);

    // What the cycle does beyond the bare tools to prove its work: the archive read back and the header
    // statistics (the login check and the reading of gbak's lines cost next to nothing).
    const QStringList archives = QDir(dir.filePath("archives")).entryList({"*.7z"}, QDir::Files);
    if (archives.isEmpty())
        return 1;
    QElapsedTimer checks;
    checks.start();
    bool ok = Tool("7zz", {"t", "--", dir.filePath("archives/" + archives.last())});
    ok = ok && Svc({"action_db_stats", "dbname", dir.filePath("quillon/VELMORA.GDB"), "sts_hdr_pages"});
    const double seconds = double(checks.elapsed()) / 1000.0;
    if (!ok)
        return 1;
    std::printf("checks: %.2f s, %.1f%% of the quillon cycle\n", seconds, 100.0 * seconds / quillon);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rc = 1;
    QTimer::singleShot(0, &app, [&] {
        rc = Run();
        app.exit(rc);
    });
    app.exec();
    return rc;
}
