#include "Dossiers.h"
#include "ProgramEnvironment.h"
#include "RegionalFormats.h"
#include "ReportServers.h"
#include "Settings.h"
#include "SingleInstance.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QProcessEnvironment ProgramEnvironmentWithSettings(const QString& runtimeDir, const QString& ini) {
    QProcessEnvironment env = ProgramEnvironment(runtimeDir);
    env.insert("QUILLON_INI", ini);
    return env;
}

// A dossier that is never due: an unattended run waits for it instead of ending for want of dossiers.
const QByteArray NeverDue = "[A]\nIBFILE=/nowhere/A.GDB\nLAST=31/12/2099 00:00:00\n";

const std::string InstanceName = "{0CED90EE-8F6C-4B4E-9119-592F36F9255D}";

QString LockFile(const QString& ini) {
    return QString::fromStdString(
        quillon::platform::SingleInstanceLock(InstanceName, ini.toStdString(),
                                              ProgramFolders(ini).Locks.toStdString())
            .Where());
}

} // namespace

// Unattended and headless, a settings error ends the run at once with 2, and the next start is not refused.
TEST(Program, HeadlessStartupErrorEndsTheRun) {
    TempDir dir;
    const QString ini = dir.write("quillon.ini", "[GENERAL]\nDEBUT=20:00\nFIN=25h\n");
    QProcess bad;
    bad.setProcessEnvironment(ProgramEnvironmentWithSettings(dir.path(), ini));
    bad.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(bad.waitForFinished(20000));
    EXPECT_EQ(bad.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(
        QString::fromUtf8(bad.readAllStandardOutput()).contains("'25h' n'est pas une heure correcte"));
    EXPECT_EQ(bad.readAllStandardError(), QByteArray()); // the protocol's stream, and no attempt ran

    dir.write("quillon.ini", "[GENERAL]\nDEBUT=20:00\nFIN=06:00\n" + NeverDue);
    QProcess good;
    good.setProcessEnvironment(ProgramEnvironmentWithSettings(dir.path(), ini));
    good.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(good.waitForStarted());
    EXPECT_FALSE(good.waitForFinished(3000)) << good.readAllStandardOutput().toStdString();
    good.terminate(); // idle: it ends at once
    ASSERT_TRUE(good.waitForFinished(20000));
    EXPECT_EQ(good.exitCode(), 0);
}

// Unattended with nothing that could ever be due: the run ends like a finished day and says why.
TEST(Program, AutoWithoutDossierEnds) {
    TempDir dir;
    const QString ini =
        dir.write("quillon.ini", "[GENERAL]\nDEBUT=00:00\nFIN=00:00\n[EMPTY]\nTAVOSERVICE=x\n");
    QProcess run;
    run.setProcessEnvironment(ProgramEnvironmentWithSettings(dir.path(), ini));
    run.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(run.waitForFinished(20000));
    EXPECT_EQ(run.exitCode(), 0);
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QString::fromUtf8("Aucun dossier à traiter dans ") + ini)) << out.toStdString();
}

// One instance per settings file, whatever the session: another runtime folder does not make a second run
// on the same file possible; another file runs beside it.
TEST(Program, OneInstancePerSettingsFile) {
    TempDir dir, runtimeA, runtimeB;
    const QByteArray settings = "[GENERAL]\nDEBUT=20:00\nFIN=06:00\n" + NeverDue;
    const QString ini = dir.write("quillon.ini", settings), other = dir.write("other.ini", settings);
    QProcess first;
    first.setProcessEnvironment(ProgramEnvironmentWithSettings(runtimeA.path(), ini));
    first.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(LockFile(ini)); }));
    ServeEvents(500);

    QProcess same;
    same.setProcessEnvironment(ProgramEnvironmentWithSettings(runtimeB.path(), ini));
    same.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(same.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(same.readAllStandardOutput())
                    .contains(QString::fromUtf8("Une instance de cette application est déjà en cours.")));

    QProcess beside;
    beside.setProcessEnvironment(ProgramEnvironmentWithSettings(runtimeB.path(), other));
    beside.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(beside.waitForStarted());
    EXPECT_FALSE(beside.waitForFinished(3000));
    for (QProcess* p : {&first, &beside}) {
        EXPECT_EQ(p->state(), QProcess::Running);
        p->terminate();
        EXPECT_TRUE(p->waitForFinished(20000));
    }
}

// Another account can neither hold the instance lock nor make it, even beside a settings file in a folder
// open to all: a lock it made stops AUTO and RECOVER with 2 and the lock named, never a silent 0 that a
// timer takes for success.
TEST(Program, InstanceLockOutOfOtherAccountsReach) {
    if (::geteuid() != 0 || !::getpwnam("nobody"))
        GTEST_SKIP() << "needs root and an account \"nobody\"";
    TempDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString ini = dir.write("quillon.ini", "[GENERAL]\nDEBUT=20:00\nFIN=06:00\n" + NeverDue);
    const QString lock = LockFile(ini);
    const auto asNobody = [](const QStringList& command) {
        auto p = std::make_unique<QProcess>();
        p->start("runuser", QStringList{"-u", "nobody", "--"} + command);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    };
    const auto run = [&](const char* command) {
        QProcess p;
        p.setProcessEnvironment(ProgramEnvironmentWithSettings(dir.path(), ini));
        p.start(QUILLON_PROGRAM, {command});
        EXPECT_TRUE(p.waitForFinished(20000)) << command;
        return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
    };

    // Where the program would take it, the other account makes the lock and holds it.
    const auto holder =
        asNobody({"sh", "-c", "mkdir -p \"$(dirname \"$1\")\" && exec flock -n \"$1\" sleep 60", "-", lock});
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(lock) || holder->state() == QProcess::NotRunning; }));
    for (const char* command : {"AUTO", "RECOVER"}) {
        const auto [code, out] = run(command);
        EXPECT_EQ(code, 2) << command << ": " << out.toStdString();
        EXPECT_TRUE(out.contains(lock)) << command << ": " << out.toStdString();
        EXPECT_FALSE(out.contains(QString::fromUtf8("déjà en cours"))) << command;
    }
    holder->kill();
    holder->waitForFinished();
    ASSERT_TRUE(QDir(QFileInfo(lock).path()).removeRecursively());

    // Made by the program, it is out of the other account's reach.
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironmentWithSettings(dir.path(), ini));
    program.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(lock) || program.state() == QProcess::NotRunning; }));
    const auto taker = asNobody({"flock", "-n", lock, "true"});
    ASSERT_TRUE(taker->waitForFinished(10000));
    EXPECT_NE(taker->exitCode(), 0);
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardOutput().toStdString();
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
}

// The real program, unattended and headless: a second instance is refused, lines on standard input change
// nothing, and SIGTERM during an attempt lets it finish and be recorded before the program exits with 0.
TEST(Program, SecondInstanceStdinAndTermination) {
    REQUIRE_FIREBIRD();
    TDossiers dossiers;
    dossiers.Create();
    // A's service is unknown: its attempt polls for five seconds before ending with 13.
    QFile ini(dossiers.ini);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray text = ini.readAll().replace("TAVOSERVICE=tavo-a", "TAVOSERVICE=tavo-unknown");
    ini.close();
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
    ini.close();
    const QString input = dossiers.dir.file("stdin.txt");
    QFile in(input);
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write("STOP\r\nquit\r\nAUTO\r\n");
    in.close();

    const QProcessEnvironment env = ProgramEnvironment(dossiers.dir.path());
    QProcess first;
    first.setProcessEnvironment(env);
    first.setStandardInputFile(input);
    first.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(LockFile(dossiers.ini)); }));
    ServeEvents(500);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(
        QString::fromUtf8(second.readAllStandardOutput())
            .contains(QString::fromUtf8("Erreur : Une instance de cette application est déjà en cours.")));
    EXPECT_EQ(first.state(), QProcess::Running);

    ASSERT_TRUE(WaitUntil([&] { return !dossiers.Key("A", "LAST").isEmpty(); }, 30000));
    first.terminate(); // SIGTERM, the attempt under way
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(dossiers.Key("A", "LASTRESULT"), "13"); // finished and recorded
    EXPECT_TRUE(dossiers.Key("B", "LAST").isEmpty()); // and nothing chained after it
}

// Unattended with the mail server down, A succeeding and B failing: the journal gets each attempt's line
// and why the report did not go, each attempt's log still ends with its result, and the night is recorded
// all the same; no password anywhere. Each standard stream has one audience: standard output the lines for a
// person in UTF-8, standard error nothing but the protocol lines for a parent process in UTF-16.
TEST(Program, JournalLinesStreamsAndMailServerDown) {
    REQUIRE_FIREBIRD();
    TDossiers dossiers;
    dossiers.Create();
    QFile ini(dossiers.ini);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(ini.readAll());
    ini.close();
    text.remove(QRegularExpression("\\[C\\]\n[^\\[]*"));
    text += QStringLiteral("[MAIL]\nURL=smtp://127.0.0.1:%1\nSTARTTLS=1\n"
                           "USER=quillon\nPASSWORD=mail-s3cret\nFROM=q@x\nTO=d@x\n")
                .arg(FreePort());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text.toUtf8());
    ini.close();

    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(dossiers.dir.path()));
    program.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray out, err;
    // After noon the program stays for the next evening.
    ASSERT_TRUE(WaitUntil(
        [&] {
            out += program.readAllStandardOutput();
            return out.contains("Envoi du rapport par courriel impossible");
        },
        120000))
        << out.toStdString();
    if (program.state() == QProcess::Running)
        program.terminate();
    ASSERT_TRUE(program.waitForFinished(60000));
    out += program.readAllStandardOutput();
    err = program.readAllStandardError();

    EXPECT_FALSE(out.contains('\0'));
    const QString lines = QString::fromUtf8(out);
    EXPECT_TRUE(QRegularExpression("(^|\n)A : 0 [^\n]* \\(\\d\\d:\\d\\d\\)\n").match(lines).hasMatch())
        << out.toStdString();
    EXPECT_TRUE(
        lines.contains(QString::fromUtf8("\nB : 15 Erreur le Fichier .ib n'est pas présent. (00:00)\n")))
        << out.toStdString();
    EXPECT_EQ(dossiers.Key("A", "LASTRESULT"), "0");
    EXPECT_EQ(dossiers.Key("B", "LASTRESULT"), "15");

    ASSERT_EQ(err.size() % 2, 0);
    const QStringList protocol =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(err.constData()), err.size() / 2)
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_TRUE(protocol.contains("PROGRESS 100")) << err.toStdString();
    for (const QString& line : protocol)
        EXPECT_TRUE(QRegularExpression("^(PROGRESS \\d+|(PHASE|WARNING|ERROR) .*)$").match(line).hasMatch())
            << line.toStdString();

    const QDir logs(QFileInfo(dossiers.ini).absolutePath() + "/logs/B");
    ASSERT_EQ(logs.entryList({"*.log"}).size(), 1);
    QFile log(logs.filePath(logs.entryList({"*.log"})[0]));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    EXPECT_TRUE(logText.trimmed().split('\n').last().contains(" - R\xC3\xA9sultat : 15 "))
        << logText.toStdString();
    for (const QByteArray& secret : {QByteArray("mail-s3cret"), fbtest::Password().toUtf8()}) {
        EXPECT_FALSE(out.contains(secret));
        EXPECT_FALSE(logText.contains(secret));
    }
}

// STATUS on three settings files: every dossier fine, one without success for too long, one failed. It
// answers while another instance holds the lock, and the same as the monitoring account, which may read
// the settings file but none of the password files; without that right it says which right it lacks.
TEST(Program, StatusExitCodesAndTable) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs STATUS as nobody: root only";
    TempDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755));
    for (const char* secret : {"ib", "backup", "mail"})
        QFile::setPermissions(dir.write(secret, "s3cret\n"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const TFormatSettings fs = TFormatSettings::System();
    const QDateTime now = QDateTime::currentDateTime();
    auto dossier = [&](const char* name, int result, const QDateTime& lastOk) {
        return QStringLiteral(
                   "[%1]\nIBFILE=/srv/%1/VELMORA.GDB\nTAVOSERVICE=tavo-%1\nLASTRESULT=%2\nLAST=%3\n"
                   "LASTOK=%4\nTIME=75\n")
            .arg(QString::fromLatin1(name))
            .arg(result)
            .arg(DateTimeToStr(now.addSecs(-3600), fs), DateTimeToFixedStr(lastOk, fs));
    };
    const QString general =
        "[MAIL]\nPASSWORD_FICHIER=mail\n[GENERAL]\nDEBUT=20:00\nFIN=06:00\nALERTE_JOURS=3\n"
        "IB_PASSWORD_FICHIER=ib\nBACKUP_PASSWORD_FICHIER=" +
        dir.file("backup") + "\n";
    const QDateTime fresh = now.addSecs(-3600), old = now.addDays(-4);
    struct {
        const char* name;
        QString ini;
        int exitCode;
        const char* first;
    } cases[] = {
        {"ok", general + dossier("ALPHA", 0, fresh) + dossier("BETA", 0, fresh), 0, "QUILLON OK - "},
        {"warning", general + dossier("ALPHA", 0, fresh) + dossier("BETA", 0, old), 1, "QUILLON WARNING - "},
        {"critical", general + dossier("ALPHA", 7, old) + dossier("BETA", 0, fresh), 2,
         "QUILLON CRITICAL - "},
    };

    QProcessEnvironment env = ProgramEnvironment(dir.path());
    env.insert("QUILLON_INI", dir.file("quillon.ini"));
    quillon::platform::SingleInstanceLock running(
        InstanceName, dir.file("quillon.ini").toStdString(),
        ProgramFolders(dir.file("quillon.ini")).Locks.toStdString());
    std::string error;
    ASSERT_EQ(running.Acquire(error), quillon::platform::SingleInstanceLock::Result::Acquired) << error;
    const QString ini = dir.file("quillon.ini");
    // The monitoring account, in the group given read on the settings file.
    const auto asNobody = [&] {
        QProcess status;
        status.setProcessEnvironment(env);
        status.start("runuser", {"-u", "nobody", "--", QUILLON_PROGRAM, "STATUS"});
        EXPECT_TRUE(status.waitForFinished(20000));
        return std::pair{status.exitCode(), QString::fromUtf8(status.readAllStandardOutput())};
    };
    for (const auto& c : cases) {
        dir.write("quillon.ini", c.ini.toUtf8());
        ASSERT_EQ(QProcess::execute("chgrp", {"nogroup", ini}), 0);
        QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        const auto [code, text] = asNobody();
        EXPECT_EQ(code, c.exitCode) << c.name << ": " << text.toStdString();
        EXPECT_TRUE(text.startsWith(c.first)) << c.name << ": " << text.toStdString();

        QProcess status;
        status.setProcessEnvironment(env);
        status.start(QUILLON_PROGRAM, {"STATUS"});
        ASSERT_TRUE(status.waitForFinished(20000)) << c.name;
        EXPECT_EQ(status.exitCode(), c.exitCode) << c.name;
        const QStringList lines = QString::fromUtf8(status.readAllStandardOutput()).split('\n');
        EXPECT_TRUE(lines.value(0).startsWith(c.first)) << c.name << ": " << lines.value(0).toStdString();
        EXPECT_EQ(lines.value(2).simplified(),
                  QString::fromUtf8("Dossier Service TAVO Fichier IB Dernier OK Temps "
                                    "Dernier OK Dernière tentative Résultat"))
            << c.name;
        // Columns start where their headers do.
        const qsizetype ib = lines.value(2).indexOf("Fichier IB");
        EXPECT_EQ(lines.value(3).indexOf("/srv/ALPHA/VELMORA.GDB"), ib) << c.name;
        EXPECT_TRUE(lines.value(3).startsWith("ALPHA ")) << c.name;
        EXPECT_TRUE(lines.value(4).startsWith("BETA ")) << c.name;
        EXPECT_TRUE(lines.value(6).startsWith("Plage des B/R : ")) << c.name;
        EXPECT_TRUE(lines.value(7).startsWith("Prochain Dossier : ")) << c.name;
    }
    EXPECT_TRUE(QString::fromUtf8(dir.read("quillon.ini")).contains("LASTRESULT=7")); // read only

    const QString unreadable =
        "QUILLON UNKNOWN - Fichier de paramètres " + ini + " illisible pour ce compte : ";
    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(asNobody(),
              std::pair(3, unreadable + "droit de lecture (r) refusé (root:nogroup, mode 0600)\n"));
    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7700));
    EXPECT_EQ(asNobody(), std::pair(3, unreadable + "droit de traverser (x) le dossier " + dir.path() +
                                           " refusé (root:root)\n"));
}

// A night with every password in a file of its own: the database's and the mail account's handed over by
// systemd in its credentials folder, the archives' named by its path. Each is used (the database is
// processed, the archive opens with its password only, the mail server took the login), none is written
// anywhere, and a settings file that holds none is no cause for a warning, readable by its group.
TEST(Program, NightWithEveryPasswordFromFiles) {
    REQUIRE_FIREBIRD();
    const QString mailPassword = QString::fromUtf8("mail-s3cr€t"), archivePassword = "arch-s3cret";
    TestSmtpServer smtp("quillon", mailPassword);
    ASSERT_TRUE(smtp.Error().isEmpty()) << smtp.Error().toStdString();
    TDossiers dossiers;
    dossiers.Create();
    const QString credentials = dossiers.dir.file("credentials");
    QDir().mkpath(credentials);
    const auto secret = [](const QString& path, const QString& password) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(password.toUtf8() + "\n");
        f.setPermissions(QFileDevice::ReadOwner);
    };
    secret(credentials + "/ib", fbtest::Password());
    secret(credentials + "/mail", mailPassword);
    secret(dossiers.dir.file("archives.password"), archivePassword);
    QFile::setPermissions(credentials, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    QFile ini(dossiers.ini);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(ini.readAll());
    ini.close();
    text.remove(QRegularExpression("\\[[BC]\\]\n[^\\[]*"));
    text.remove("IB_PASSWORD=" + fbtest::Password() + "\n");
    text.remove("\nFIN=06:00\n"); // the fixture's second FIN, warned about
    text.replace("[GENERAL]\n", "[GENERAL]\nIB_PASSWORD_FICHIER=ib\nBACKUP_PASSWORD_FICHIER=" +
                                    dossiers.dir.file("archives.password") + "\n");
    text += "[MAIL]\nURL=" + smtp.Url() +
            "\nSTARTTLS=1\nUSER=quillon\nPASSWORD_FICHIER=mail\n"
            "FROM=q@srv1.example\nTO=dba@example.org\nENVOI=TOUJOURS\nCERTIFICAT=" +
            smtp.Certificate() + "\n";
    ASSERT_FALSE(text.contains("PASSWORD="));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text.toUtf8());
    ini.close();
    ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);

    QProcess program;
    QProcessEnvironment env = ProgramEnvironment(dossiers.dir.path());
    env.insert("CREDENTIALS_DIRECTORY", credentials);
    program.setProcessEnvironment(env);
    program.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray out;
    const bool mailed = WaitUntil(
        [&] {
            out += program.readAllStandardOutput();
            return !smtp.Messages().isEmpty() || program.state() != QProcess::Running;
        },
        120000);
    if (program.state() == QProcess::Running)
        program.terminate();
    ASSERT_TRUE(program.waitForFinished(60000));
    out += program.readAllStandardOutput();
    ASSERT_TRUE(mailed) << out.toStdString();

    EXPECT_EQ(dossiers.Key("A", "LASTRESULT"), "0") << out.toStdString();
    EXPECT_FALSE(out.contains("WARNING")) << out.toStdString();
    const QList<QJsonObject> mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0]["login"].toString(), "quillon");

    const QStringList archives = QDir(dossiers.dir.file("archives/A")).entryList({"*.7z"}, QDir::Files);
    ASSERT_EQ(archives.size(), 1);
    const QString archive = dossiers.dir.file("archives/A/" + archives[0]);
    for (const auto& [password, opens] : {std::pair{QString("wrong"), false}, {archivePassword, true}}) {
        QProcess list;
        list.start("7zz", {"l", "-p" + password, archive});
        ASSERT_TRUE(list.waitForFinished(60000));
        EXPECT_EQ(list.exitCode() == 0, opens) << password.toStdString();
    }

    QByteArray written = out + mails[0]["raw"].toString().toUtf8();
    const QDir logs(QFileInfo(dossiers.ini).absolutePath() + "/logs/A");
    for (const QString& name : logs.entryList({"*.log"}, QDir::Files)) {
        QFile log(logs.filePath(name));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        written += log.readAll();
    }
    EXPECT_FALSE(written.contains("WARNING"));
    for (const QString& password : {mailPassword, archivePassword, fbtest::Password()})
        EXPECT_FALSE(written.contains(password.toUtf8())) << password.toStdString();
}

// The points where tests stop an attempt are built only into the test build: a stray variable in a unit
// file cannot stop the shipped program's night.
TEST(Program, ShippedProgramHasNoTestSeam) {
    QFile shipped(QUILLON_PROGRAM), paused(QUILLON_PAUSED_PROGRAM);
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    ASSERT_TRUE(paused.open(QIODevice::ReadOnly));
    const QByteArray bytes = shipped.readAll();
    EXPECT_FALSE(bytes.contains("QUILLON_PAUSE_AT"));
    EXPECT_FALSE(bytes.contains("MockClock"));
    EXPECT_TRUE(paused.readAll().contains("QUILLON_PAUSE_AT")); // the check itself looks at the right bytes
}

// A dossier whose database belongs to an application account runs as that account with its own section's
// IB_USER and IB_PASSWORD; beside it, a dossier with the same kind of database but no such keys is refused
// with 20 and its service left running. Neither password reaches a log or the journal.
TEST(Program, DossierRunsAsItsDataBaseOwner) {
    REQUIRE_FIREBIRD();
    TDossiers dossiers;
    dossiers.Create();
    const QString scratch = dossiers.dir.file("scratch.fdb");
    fbtest::CreateDatabase(scratch, 0);
    const fbtest::TTestUser owner(scratch, "APP", "GRANT CREATE DATABASE TO USER %1;");
    for (const char* d : {"A", "C"}) {
        const QString db = dossiers.dir.file(QString(d) + "/VELMORA.GDB");
        QFile::remove(db);
        const fbtest::TIsql r = fbtest::CreateDatabaseAs(
            owner, db, "CREATE TABLE T (ID INTEGER);\nINSERT INTO T VALUES (1);\nCOMMIT;\n");
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    }
    dossiers.Rewrite([&owner](QString& text) {
        text.remove(QRegularExpression("\\[B\\]\n[^\\[]*"));
        text.replace("TAVOSERVICE=tavo-a\n", "TAVOSERVICE=tavo-a\nIB_USER=" + owner.Name() +
                                                 "\nIB_PASSWORD=" + owner.Password() + "\n");
    });

    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(dossiers.dir.path()));
    program.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(WaitUntil(
        [&] {
            out += program.readAllStandardOutput();
            return out.contains("\nA : ") && out.contains("\nC : ");
        },
        180000))
        << out.toStdString();
    if (program.state() == QProcess::Running)
        program.terminate();
    ASSERT_TRUE(program.waitForFinished(60000));
    out += program.readAllStandardOutput();

    EXPECT_EQ(dossiers.Key("A", "LASTRESULT"), "0") << out.toStdString();
    EXPECT_EQ(dossiers.Key("C", "LASTRESULT"), "20") << out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(out).contains(
        QString::fromUtf8("C : 20 La base appartient à %1, pas à sysdba").arg(owner.Name())))
        << out.toStdString();
    EXPECT_EQ(dossiers.Stopped(), QStringList{"tavo-a"});
    EXPECT_EQ(dossiers.systemctl.State("tavo-c"), "active");
    const fbtest::TIsql owners =
        fbtest::Admin(dossiers.dir.file("A/VELMORA.GDB"),
                      "SET HEADING OFF;\nSELECT RDB$OWNER_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = "
                      "'RDB$DATABASE';\n");
    EXPECT_EQ(owners.out.simplified(), owner.Name());

    QByteArray logs;
    for (const char* d : {"A", "C"}) {
        const QDir dir(QFileInfo(dossiers.ini).absolutePath() + "/logs/" + d);
        for (const QString& name : dir.entryList({"*.log"})) {
            QFile log(dir.filePath(name));
            ASSERT_TRUE(log.open(QIODevice::ReadOnly));
            logs += log.readAll();
        }
    }
    EXPECT_TRUE(logs.contains(QString::fromUtf8("En-tête de la base modifié").toUtf8()))
        << logs.toStdString();
    for (const QByteArray& secret : {owner.Password().toUtf8(), fbtest::Password().toUtf8()}) {
        EXPECT_FALSE(out.contains(secret));
        EXPECT_FALSE(logs.contains(secret));
    }
}
