/*
 * Runs TGFixThread against a Firebird test server and checks its return code, the steps named in
 * its log and its progress lines. RunGFix starts the thread, waits for its callback to copy the
 * results, then reads the pump; Banners cuts the log down to step titles. A missing database and a
 * throwing step must both still end with the restart. The last test only compares codes with
 * messages and needs no server.
 */
#include "FirebirdTestServer.h"
#include "TGFixThread.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

using quillon::platform::HandleStream;

namespace {

struct GFixRun {
    qint32 code = -100;
    QStringList log, progress;
};

GFixRun RunGFix(const QString& db) {
    TStdStream pump(HandleStream::FromNative(-1), HandleStream::FromNative(-1), HandleStream::FromNative(-1));
    GFixRun run;
    bool done = false;
    TBaseThread::Create<TGFixThread>(
        [&](TBaseThread* t) {
            run.code = t->ReturnValue();
            run.log = t->Logs();
            done = true;
        },
        &pump, QString(), fbtest::Connection(), db, 4096u, nullptr, nullptr, false);
    // EXPECT, because gtest's ASSERT macros need a function that returns void; after a timeout the
    // lines below still run and the code returned is the initial -100.
    EXPECT_TRUE(WaitUntil([&] { return done; }, 300000));
    // Read only once the thread is done: the first empty read ends the loop, and earlier it could
    // just mean that nothing was written yet.
    for (QString l; !(l = pump.StdErr().readLine()).isEmpty();)
        run.progress << l.trimmed();
    return run;
}

// Takes the line after each separator line and drops its first 22 characters; a separator on the
// last line has no title after it and is passed over.
QStringList Banners(const QStringList& log) {
    QStringList titles;
    for (int i = 0; i + 1 < log.size(); ++i)
        if (log[i].endsWith(TBaseThread::StepSeparator))
            titles << log[i + 1].mid(22);
    return titles;
}

} // namespace

TEST(GFixThread, MaintainsADatabaseInPlace) {
    REQUIRE_FIREBIRD();
    fbtest::DatabaseDir dir;
    const QString db = dir.file("VELMORA.GDB");
    fbtest::CreateDatabase(db, 200);
    const fbtest::TRows before = fbtest::ReadRows(db);

    const GFixRun run = RunGFix(db);
    EXPECT_EQ(run.code, Code(TGFixResult::Ok)) << run.log.join('\n').toStdString();
    EXPECT_EQ(Banners(run.log), (QStringList{"Shutdown de la base", "Validation de la base",
                                             "GFix de la base", "Restart de la base"}));
    EXPECT_EQ(run.progress, (QStringList{"PROGRESS 25", "PROGRESS 50", "PROGRESS 75", "PROGRESS 100"}));
    EXPECT_EQ(fbtest::ReadRows(db), before);
    fbtest::ExpectConfigured(db);
    EXPECT_FALSE(run.log.join('\n').contains(fbtest::Password()));
}

TEST(GFixThread, FailedShutdownStillRestarts) {
    REQUIRE_FIREBIRD();
    fbtest::DatabaseDir dir;
    const GFixRun run = RunGFix(dir.file("MISSING.GDB"));
    // The first failure keeps its code, though the restart step runs after it.
    EXPECT_EQ(run.code, Code(TGFixResult::ShutdownFailed));
    EXPECT_EQ(Banners(run.log), (QStringList{"Shutdown de la base", "Restart de la base"}));
    EXPECT_EQ(run.progress, QStringList{"PROGRESS 25"}); // only the restart step advances the bar
}

// An error that is not one of ours, thrown by the configuration step.
class FaultyGFixThread : public TGFixThread {
public:
    using TGFixThread::TGFixThread;

protected:
    bool ConfigureDataBase(const QString&, int) override { throw std::runtime_error("out of memory"); }
};

TEST(GFixThread, AnyErrorStillRestarts) {
    REQUIRE_FIREBIRD();
    fbtest::DatabaseDir dir;
    const QString db = dir.file("VELMORA.GDB");
    fbtest::CreateDatabase(db, 20);
    GFixRun run;
    bool done = false;
    TBaseThread::Create<FaultyGFixThread>(
        [&](TBaseThread* t) {
            run.code = t->ReturnValue();
            run.log = t->Logs();
            done = true;
        },
        nullptr, QString(), fbtest::Connection(), db, 4096u, nullptr, nullptr, false);
    // ASSERT ends the test on a timeout: the log would be empty, and last() below needs at least
    // one banner.
    ASSERT_TRUE(WaitUntil([&] { return done; }, 300000));
    EXPECT_EQ(run.code, Code(TGFixResult::ExceptionCaught));
    EXPECT_EQ(Banners(run.log).last(), "Restart de la base");
    EXPECT_EQ(run.log.filter("!! Exception : Exception - out of memory").size(), 1);
    // The banner shows only that the restart step began; the header shows that the database is
    // online again.
    EXPECT_FALSE(fbtest::ReadHeader(db).shutdown);
}

TEST(GFixThread, Messages) {
    TGFixThread t({}, nullptr, {}, TIBConnection(), "x", 4096, nullptr, nullptr, true);
    using R = TGFixResult;
    // ExceptionEscaped has no text of its own: like the unknown -1, it gets the general message
    // with its number, 6, at the end.
    const std::pair<qint32, const char*> cases[] = {
        {Code(R::Ok), "Traitement effectué correctement."},
        {Code(R::ShutdownFailed), "Erreur lors du shutdown de la base."},
        {Code(R::ValidationFailed), "Erreur lors de la validation de la base."},
        {Code(R::GFixFailed), "Erreur lors du GFix de la base."},
        {Code(R::RestartFailed), "Erreur lors du restart de la base."},
        {Code(R::ExceptionCaught), "Exception lors du traitement."},
        {Code(R::ExceptionEscaped), "Autre erreur lors du traitement : 6"},
        {-1, "Autre erreur lors du traitement : -1"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(t.GetErrorLibelle(code), QString::fromUtf8(text));
}
