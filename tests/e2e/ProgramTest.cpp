#include "Dossiers.h"
#include "WaitUntil.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

QProcessEnvironment ProgramEnvironment(const QString& runtimeDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    return env;
}

} // namespace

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
    ASSERT_TRUE(WaitUntil(
        [&] { return QFile::exists(dossiers.dir.file("{0CED90EE-8F6C-4B4E-9119-592F36F9255D}.lock")); }));
    ServeEvents(500);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QUILLON_PROGRAM, {"AUTO"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(
        QString::fromUtf8(second.readAllStandardError())
            .contains(QString::fromUtf8("Erreur : Une instance de cette application est déjà en cours.")));
    EXPECT_EQ(first.state(), QProcess::Running);

    // The first tick comes ten seconds after start-up.
    ASSERT_TRUE(WaitUntil([&] { return !dossiers.Key("A", "LAST").isEmpty(); }, 30000));
    first.terminate(); // SIGTERM, the attempt under way
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(dossiers.Key("A", "LASTRESULT"), "13"); // finished and recorded
    EXPECT_TRUE(dossiers.Key("B", "LAST").isEmpty()); // and nothing chained after it
}
