/*
 * Runs short worker bodies on real TBaseThread objects and checks what they leave behind: progress
 * on a bar and on the pump's error stream, log lines in memory and on disk, and the lifetime of
 * the thread object. TestThread executes a given lambda; RunToEnd starts it, waits while the main
 * thread serves events, and hands it back for inspection. The events matter because bar updates
 * are posted to the main thread, where the fakes record them. Bars, labels and pumps are declared
 * before the worker that uses them, so they outlive it.
 */
#include "Exception.h"
#include "FakeBar.h"
#include "TBaseThread.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QPointer>
#include <QRegularExpression>

#include <QFileInfo>

#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using quillon::platform::HandleStream;

namespace {

bool InMainThread() {
    return QThread::currentThread() == qApp->thread();
}

class TestThread;

// Keeps each caption and, beside it, the newest log line at that moment, so a test can check the
// order of logging and display. `thread` must be set before the worker starts, since SetCaption
// follows it without a null check.
class FakeLabel : public TLabel {
public:
    const TestThread* thread = nullptr;
    QStringList captions;
    QString lastLogAtCaption;
    int repaints = 0;
    void SetCaption(const QString& c) override;
    void Repaint() override { ++repaints; }
};

class TestThread : public TBaseThread {
public:
    // Called on the worker thread, so whatever it captures by reference must live until the thread
    // has finished.
    std::function<void(TestThread&)> body;

    // The base takes the log file before the bar and the label; here it comes last, so that a test
    // can leave out the trailing arguments it does not need.
    TestThread(std::function<void(TestThread&)> b, TNotifyEvent onTerminate = {}, TStdStream* pump = nullptr,
               TProgressBar* bar = nullptr, TLabel* label = nullptr, QString fileLog = {})
        : TBaseThread(std::move(onTerminate), pump, std::move(fileLog), bar, label, false),
          body(std::move(b)) {}

    // Puts the code into the text, so a return value of 7 can be recognised as "code 7" in a
    // termination handler.
    QString GetErrorLibelle(qint32 ret) const override { return QStringLiteral("code %1").arg(ret); }

    using TBaseThread::AddLog;
    using TBaseThread::DoServiceProgress;
    using TBaseThread::StepBanner;
    // Counts steps, not percentages: 2 calls out of 200 steps leave 2 here while the bar shows 1.
    int CurProgress() const { return FCurProgress; }

protected:
    void Execute() override { body(*this); }
};

// Defined down here because Logs() needs the complete TestThread, which is only forward-declared
// where FakeLabel is.
void FakeLabel::SetCaption(const QString& c) {
    captions << c;
    lastLogAtCaption = thread->Logs().isEmpty() ? QString() : thread->Logs().last();
}

// Runs a worker without a termination handler to its end; the test owns it.
std::unique_ptr<TestThread> RunToEnd(std::unique_ptr<TestThread> t) {
    t->start();
    EXPECT_TRUE(WaitUntil([&] { return t->isFinished(); }));
    // The thread can be finished while its last calls to the bar still wait in the main thread's
    // queue; without this, recorded calls could be missing.
    ServeEvents(20); // posted bar updates
    return t;
}

// Stops at the first empty string, which is also what a drained stream gives. The lines keep their
// CR LF, so expected values must include it.
QStringList StdErrLines(TStdStream& pump) {
    QStringList lines;
    for (QString l; !(l = pump.StdErr().readLine()).isEmpty();)
        lines << l;
    return lines;
}

} // namespace

// A percentage is rounded and sent when it differs from the last one sent. With 8 steps, step 1 is
// 12.5 and gives 12 while step 3 is 37.5 and gives 38, so halves go to the even number. Steps
// beyond the total change nothing: 5 calls on 4 steps leave the counter at 4.
TEST(BaseThread, PercentagesSentToBarAndStandardError) {
    struct Case {
        int steps, calls;
        QList<int> sent;
    } cases[] = {
        {4, 5, {25, 50, 75, 100}}, // the fifth step sends nothing
        {8, 8, {12, 25, 38, 50, 62, 75, 88, 100}},
        {200, 1, {}}, // 0.5 rounds to 0, the value already sent
        {200, 2, {1}},
        {3, 3, {33, 67, 100}},
    };
    for (const Case& c : cases) {
        // No process stands behind these handles; the pump merely holds the lines the worker
        // writes, for StdErrLines to read back.
        TStdStream pump(HandleStream::FromNative(-1), HandleStream::FromNative(-1),
                        HandleStream::FromNative(-1));
        FakeBar bar;
        auto t = RunToEnd(std::make_unique<TestThread>(
            [&](TestThread& self) {
                self.ProgressInit(c.steps, pbstNormal);
                for (int i = 0; i < c.calls; ++i)
                    self.ProgressStepIt();
            },
            TBaseThread::TNotifyEvent{}, &pump, &bar));
        EXPECT_EQ(bar.positions.mid(1), c.sent) << c.steps << " steps"; // after ProgressInit's 0
        EXPECT_TRUE(bar.allInMainThread);
        EXPECT_EQ(t->CurProgress(), std::min(c.calls, c.steps));
        QStringList expected;
        for (int p : c.sent)
            expected << QStringLiteral("PROGRESS %1\r\n").arg(p);
        EXPECT_EQ(StdErrLines(pump), expected) << c.steps << " steps";
    }
}

// In marquee style an advance becomes a "stepit" instead of a position. Six calls on 4 steps give
// four of them, so the limit on steps holds in this style too. The bar records the style as its
// integer value: 1 for marquee, 0 for normal.
TEST(BaseThread, InitSetsTheBarInOrderAndMarqueeStepsIt) {
    FakeBar bar;
    RunToEnd(std::make_unique<TestThread>(
        [](TestThread& self) {
            self.ProgressInit(4, pbstMarquee);
            for (int i = 0; i < 6; ++i)
                self.ProgressStepIt();
            self.ProgressStyle(pbstNormal);
        },
        TBaseThread::TNotifyEvent{}, nullptr, &bar));
    EXPECT_EQ(bar.calls, (QStringList{"style 1", "position 0", "step 1", "max 100", "hint ''", "showhint 0",
                                      "stepit", "stepit", "stepit", "stepit", "style 0"}));
    EXPECT_TRUE(bar.allInMainThread);
}

// Without a bar the progress lines still reach standard error, as UTF-16LE with CR LF.
TEST(BaseThread, ProgressAndKindLinesOnStandardErrorWithoutBar) {
    TStdStream pump(HandleStream::FromNative(-1), HandleStream::FromNative(-1), HandleStream::FromNative(-1));
    RunToEnd(std::make_unique<TestThread>(
        [](TestThread& self) {
            self.ProgressInit(4, pbstNormal);
            self.ProgressStepIt();
            // A line logged without a kind stays out of the error stream, whereas the three below
            // arrive with their kind as the first word.
            self.AddLog("info only");
            self.AddLog("p", lkPhase);
            self.AddLog("w", lkWarning);
            self.AddLog("e", lkError);
        },
        TBaseThread::TNotifyEvent{}, &pump));
    // Sized from what the stream holds, so a surplus or missing line changes the length and fails
    // the comparison as well.
    QByteArray raw(int(pump.StdErr().Length()), '\0');
    pump.StdErr().Read(raw.data(), quint32(raw.size()));
    const QString text = QStringLiteral("PROGRESS 25\r\nPHASE p\r\nWARNING w\r\nERROR e\r\n");
    // size() counts UTF-16 units of two bytes, hence the factor 2. utf16() uses the host's byte
    // order, which matches UTF-16LE on a little-endian machine.
    EXPECT_EQ(raw, QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
}

TEST(BaseThread, LogLinesAndStepBanner) {
    EXPECT_EQ(TBaseThread::FormatLogLine(QDateTime(QDate(2026, 12, 4), QTime(9, 5, 3)), "Backup"),
              "2026-12-04 09:05:03 - Backup");
    EXPECT_EQ(TBaseThread::StepSeparator.size(), 80);

    FakeLabel label;
    auto t = std::make_unique<TestThread>(
        [](TestThread& self) {
            self.AddLog("");
            self.AddLog("two\nlines");
            self.DoServiceProgress("gbak: writing data");
            self.StepBanner("Shutdown de la base");
            // An exception that leaves the body becomes the last log line, with its class name and
            // message, and the thread still finishes, which RunToEnd waits for.
            throw EConvertError("'x' n'est pas une heure correcte");
        },
        TBaseThread::TNotifyEvent{}, nullptr, nullptr, &label);
    // Set between construction and start, because the thread needs the label in its constructor
    // while the label needs the thread. Moving the unique_ptr afterwards does not change the
    // object's address.
    label.thread = t.get();
    t = RunToEnd(std::move(t));

    const QStringList& log = t->Logs();
    // Three lines come from the first three calls, then the separator, the title and an empty
    // line, and the exception makes seven. The assertion stops the test here, since the indexes
    // below would otherwise run past the end.
    ASSERT_EQ(log.size(), 7);
    const QString stamp = QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} - ");
    auto text = [&](int i) {
        EXPECT_TRUE(QRegularExpression(stamp).match(log[i]).hasMatch()) << log[i].toStdString();
        // The stamp takes 19 characters and " - " takes 3, so the text begins at 22.
        return log[i].mid(22);
    };
    EXPECT_EQ(log[0].size(), 22); // the trailing blank stays
    EXPECT_EQ(text(1), "two\nlines");
    EXPECT_EQ(text(2), "gbak: writing data");
    EXPECT_EQ(text(3), TBaseThread::StepSeparator);
    EXPECT_EQ(text(4), "Shutdown de la base");
    EXPECT_EQ(text(5), "");
    EXPECT_EQ(text(6), "!! Exception : EConvertError - 'x' n'est pas une heure correcte");
    // The step was logged before the label changed.
    EXPECT_EQ(label.captions, QStringList{"Shutdown de la base"});
    EXPECT_TRUE(label.lastLogAtCaption.endsWith(" - Shutdown de la base"));
    EXPECT_EQ(label.repaints, 1);
}

TEST(BaseThread, FreesItselfAfterTheHandlerOnlyWhenOneIsGiven) {
    QPointer<TBaseThread> seen;
    bool aliveInHandler = false;
    QString message;
    TestThread* withHandler =
        TBaseThread::Create<TestThread>([](TestThread& self) { self.SetReturnValue(7); },
                                        [&](TBaseThread* sender) {
                                            EXPECT_TRUE(InMainThread());
                                            aliveInHandler = !seen.isNull();
                                            message = sender->GetErrorLibelle(sender->ReturnValue());
                                        });
    // A QPointer turns null when its object is destroyed, which shows the deletion without
    // touching freed memory. The handler needs the main thread, which serves no events before
    // WaitUntil, so `seen` is set by the time the handler reads it.
    seen = withHandler;
    EXPECT_TRUE(withHandler->FreeOnTerminate());
    ASSERT_TRUE(WaitUntil([&] { return seen.isNull(); }));
    EXPECT_TRUE(aliveInHandler);
    EXPECT_EQ(message, "code 7");

    std::unique_ptr<TestThread> owned(TBaseThread::Create<TestThread>([](TestThread&) {}));
    QPointer<TBaseThread> ownedSeen = owned.get();
    EXPECT_FALSE(owned->FreeOnTerminate());
    ASSERT_TRUE(WaitUntil([&] { return owned->isFinished(); }));
    // Gives a pending deletion the chance to happen; if one had been posted, ownedSeen would be
    // null below.
    ServeEvents(50);
    EXPECT_FALSE(ownedSeen.isNull());
}

// The log file grows line by line while the worker runs (a crash keeps what was logged), private to its
// owner, and SaveLog leaves the same content.
TEST(BaseThread, LogFileGrowsAsLinesAreLogged) {
    TempDir dir;
    const QString path = dir.file("logs/D1/run.log");
    QByteArray seenAfterFirstLine;
    auto t = RunToEnd(std::make_unique<TestThread>(
        [&](TestThread& self) {
            self.AddLog("a");
            // Read from inside the worker, between two AddLog calls: a log that was buffered until
            // the end of the run would still be empty here.
            seenAfterFirstLine = dir.read("logs/D1/run.log");
            self.AddLog("b");
        },
        TBaseThread::TNotifyEvent{}, nullptr, nullptr, nullptr, path));
    const QByteArray expected = (t->Logs()[0] + "\r\n" + t->Logs()[1] + "\r\n").toLocal8Bit();
    EXPECT_EQ(seenAfterFirstLine, (t->Logs()[0] + "\r\n").toLocal8Bit());
    EXPECT_EQ(dir.read("logs/D1/run.log"), expected);
    // What went wrong with a database is its owner's business: the log and its folders are private.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0);
    // Qt keeps one hex digit per class of user, so 0x0077 selects the read, write and execute bits
    // of the group and of others.
    EXPECT_EQ(QFileInfo(dir.file("logs/D1")).permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(dir.file("logs")).permissions() & 0x0077, 0);
    // Under mask 022 an ordinary new file is readable by everyone, so the last check shows that
    // SaveLog does not depend on the mask for privacy. The mask belongs to the whole process,
    // which is why the old one is put back straight after.
    const mode_t oldMask = ::umask(022);
    t->SaveLog();
    ::umask(oldMask);
    EXPECT_EQ(dir.read("logs/D1/run.log"), expected);
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0);
}
