#include "ChildProcess.h"
#include "LogSink.h"
#include "TempDir.h"
#include "linux/Process.h"

#include <fcntl.h>
#include <sched.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace quillon::platform;
using namespace std::chrono_literals;

namespace {

// Our standard error sent to a file while `run` runs; returns what landed there.
template <class F> std::string CaptureStdErr(F run) {
    TempDir dir;
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(dir.file("stderr").toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    run();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return dir.read("stderr").toStdString();
}

ChildOptions Bound(std::chrono::milliseconds whole, std::chrono::milliseconds silence = {}) {
    ChildOptions o;
    o.bound = whole;
    o.silenceBound = silence;
    return o;
}

// A silence bound that only output with a "%" in it holds off.
ChildOptions ProgressBound(std::chrono::milliseconds silence) {
    ChildOptions o = Bound(0s, silence);
    o.progress = [](std::string_view output) { return output.find('%') != std::string_view::npos; };
    return o;
}

ChildOptions Cancelled() {
    static const std::atomic<bool> cancel{true};
    ChildOptions o;
    o.cancel = &cancel;
    return o;
}

} // namespace

// Every way a child ends is told apart, and each gets its own log line.
TEST(ChildProcess, Outcomes) {
    const struct {
        const char* name;
        std::vector<std::string> argv;
        ChildOptions options;
        ChildOutcome outcome;
        const char* line;
    } cases[] = {
        {"exit code", {FAKE_CHILD, "exit", "3"}, {}, ChildOutcome::Exited, "terminé avec le code 3"},
        {"crash",
         {FAKE_CHILD, "crash"},
         {},
         ChildOutcome::Killed,
         "arrêté brutalement par le signal 11 (SIGSEGV)"},
        {"hang, whole bound",
         {FAKE_CHILD, "hang"},
         Bound(1s),
         ChildOutcome::TimedOut,
         "arrêté, toujours en cours après 1 s"},
        {"hang, silence bound",
         {FAKE_CHILD, "hang"},
         Bound(0s, 1s),
         ChildOutcome::Stalled,
         "arrêté, aucune progression depuis 1 s"},
        {"progress keeps it going",
         {FAKE_CHILD, "progress"},
         Bound(0s, 1s),
         ChildOutcome::Exited,
         "terminé avec le code 0"},
        {"output without progress",
         {FAKE_CHILD, "chatter"},
         ProgressBound(1s),
         ChildOutcome::Stalled,
         "arrêté, aucune progression depuis 1 s"},
        {"progress, told by its output",
         {FAKE_CHILD, "progress"},
         ProgressBound(1s),
         ChildOutcome::Exited,
         "terminé avec le code 0"},
        {"cancelled",
         {FAKE_CHILD, "hang"},
         Cancelled(),
         ChildOutcome::Cancelled,
         "arrêté, il n'est plus utile"},
        {"not on PATH", {"quillon-no-such-program"}, {}, ChildOutcome::NotFound, "programme introuvable"},
        {"no such file", {"/nonexistent/program"}, {}, ChildOutcome::NotFound, "programme introuvable"},
        {"not executable", {"/etc/hostname"}, {}, ChildOutcome::Failed, "lancement impossible"},
    };
    for (const auto& c : cases) {
        const auto before = std::chrono::steady_clock::now();
        const ChildResult r = RunChild(c.argv, c.options);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_NE(DescribeChild("prog", r, c.options).find(c.line), std::string::npos)
            << c.name << ": " << DescribeChild("prog", r, c.options);
        // A stopped child does not hold us beyond its bound (plus slack for a loaded machine).
        EXPECT_LT(std::chrono::steady_clock::now() - before, 20s) << c.name;
    }
    EXPECT_EQ(RunChild({FAKE_CHILD, "hang"}, Bound(1s)).out, "started\n"); // what came before is kept
}

// Both streams are captured apart; nothing of the child's reaches our standard error.
TEST(ChildProcess, StreamsCapturedNothingOnOurStdErr) {
    ChildResult r;
    EXPECT_EQ(CaptureStdErr([&] { r = RunChild({FAKE_CHILD, "stderr"}); }), "");
    EXPECT_EQ(r.outcome, ChildOutcome::Exited);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out, "out line\n");
    EXPECT_EQ(r.err, "Failed to stop tavo.service: Access denied\n");
}

// A service manager call that fails says so in the log of the work under way, its error text included.
TEST(ChildProcess, ServiceManagerFailureGoesToTheLog) {
    std::vector<std::string> lines;
    detail::ProcessResult r;
    const std::string err = CaptureStdErr([&] {
        const ScopedLogSink sink([&](const std::string& line) { lines.push_back(line); });
        r = detail::RunProgram({FAKE_CHILD, "stderr"});
        detail::RunProgram({FAKE_CHILD, "exit", "0"}); // a success adds nothing
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(r.exitCode, 4);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(FAKE_CHILD) + " stderr : terminé avec le code 4");
    EXPECT_EQ(lines[1], "  Failed to stop tavo.service: Access denied");
    EXPECT_EQ(detail::RunProgram({"quillon-no-such-program"}).exitCode, -1); // no sink: dropped
}

// None of our descriptors reaches the child, even one opened without close-on-exec; files it makes are
// private when asked.
TEST(ChildProcess, NoInheritedDescriptorsAndPrivateFiles) {
    TempDir dir;
    const int leak = ::open(dir.file("leak").toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leak, 0);
    EXPECT_EQ(RunChild({FAKE_CHILD, "fds"}).out, "");
    ::close(leak);

    const mode_t old = ::umask(022);
    const std::string made = dir.file("made").toStdString();
    ChildOptions privateFiles;
    privateFiles.privateFiles = true;
    EXPECT_TRUE(RunChild({FAKE_CHILD, "touch", made}, privateFiles).Succeeded());
    const std::string plain = dir.file("plain").toStdString();
    EXPECT_TRUE(RunChild({FAKE_CHILD, "touch", plain}).Succeeded());
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// 7-Zip runs beside the restore: it must take only what the database server leaves. A child left alone
// keeps our own priority, so that the check cannot pass by accident.
TEST(ChildProcess, LowestPriorityOnRequest) {
    const std::string usual =
        std::to_string(sched_getscheduler(0)) + " " + std::to_string(getpriority(PRIO_PROCESS, 0)) + " ";
    const auto plain = RunChild({FAKE_CHILD, "priority"});
    ASSERT_TRUE(plain.Succeeded());
    EXPECT_EQ(plain.out.substr(0, usual.size()), usual);

    ChildOptions low;
    low.lowestPriority = true;
    const auto lowered = RunChild({FAKE_CHILD, "priority"}, low);
    ASSERT_TRUE(lowered.Succeeded());
    EXPECT_EQ(lowered.out, std::to_string(SCHED_IDLE) + " 19 3\n");

    // Asked to hurry while it runs: every thread it has goes back to the usual priority (raising one
    // needs root, as the program runs on a server).
    if (geteuid() != 0)
        GTEST_SKIP() << "raising a priority needs root";
    std::atomic<bool> hurry{false};
    low.hurry = &hurry;
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        hurry = true;
    });
    const auto hurried = RunChild({FAKE_CHILD, "priority-later"}, low);
    later.join();
    ASSERT_TRUE(hurried.Succeeded());
    EXPECT_EQ(hurried.out, plain.out);
}

// Standard input holds what was given and nothing else: read whole, ignored by a child that exits
// without reading it, refused beyond what a pipe holds; empty otherwise.
TEST(ChildProcess, InputOnStandardInput) {
    ChildOptions given;
    given.input = "s3cret line\nsecond\n";
    const ChildResult read = RunChild({"cat"}, given);
    EXPECT_TRUE(read.Succeeded());
    EXPECT_EQ(read.out, given.input);

    EXPECT_TRUE(RunChild({"true"}, given).Succeeded()); // it never read: no broken pipe on our side

    ChildOptions huge;
    huge.input.assign(4 << 20, 'x');
    EXPECT_EQ(RunChild({"cat"}, huge).outcome, ChildOutcome::Failed);

    const ChildResult none = RunChild({"cat"});
    EXPECT_TRUE(none.Succeeded());
    EXPECT_EQ(none.out, "");
}
