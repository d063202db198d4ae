#include "ChildProcess.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace quillon::platform;
using namespace std::chrono_literals;

namespace {

std::string Child() {
    return wintest::ProgramFolder() + "quillon_test_child.exe";
}

ChildResult RunTestChild(std::vector<std::string> args, const ChildOptions& options = {}) {
    args.insert(args.begin(), Child());
    return RunChild(args, options);
}

ChildOptions Bounds(std::chrono::milliseconds bound, std::chrono::milliseconds silence = {}) {
    ChildOptions options;
    options.bound = bound;
    options.silenceBound = silence;
    return options;
}

bool ProcessIsRunning(unsigned long pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h)
        return false;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

} // namespace

TEST(ChildProcess, ExitCodeAndBothStreamsAreCapturedApart) {
    for (int code : {0, 7, 255}) {
        const auto r = RunTestChild({"exit", std::to_string(code)});
        ASSERT_EQ(r.outcome, ChildOutcome::Exited) << r.reason;
        EXPECT_EQ(r.exitCode, code);
        EXPECT_EQ(r.Succeeded(), code == 0);
        // The C runtime writes text mode: line ends arrive as CR LF.
        EXPECT_EQ(r.out, "to out\r\n");
        EXPECT_EQ(r.err, "to err\r\n");
    }
}

TEST(ChildProcess, ArgumentsArriveAsGivenWhateverTheyHold) {
    const std::vector<std::string> args = {
        "plain",           "two words", "",          "a \"quoted\" word",  R"(C:\Program Files\)",
        R"(back\\"slash)", R"(ends\)",  "tab\there", "r\xC3\xA9glages.ini"};
    std::vector<std::string> argv = {"echo"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = RunTestChild(argv);
    ASSERT_TRUE(r.Succeeded()) << r.reason << r.err;
    std::string expected;
    for (const auto& a : args)
        expected += a + "\r\n";
    EXPECT_EQ(r.out, expected);
}

// Both streams fill their pipes many times over: reading one while the other is full would hang.
TEST(ChildProcess, LargeOutputOnBothStreamsIsReadWhole) {
    const long bytes = 1024 * 1024 + 17;
    const auto r = RunTestChild({"flood", std::to_string(bytes)}, Bounds(60s));
    ASSERT_TRUE(r.Succeeded()) << int(r.outcome) << r.reason;
    EXPECT_EQ(r.out.size(), size_t(bytes));
    EXPECT_EQ(r.err.size(), size_t(bytes));
    EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(r.err.find_first_not_of('e'), std::string::npos);
}

// A verbose tool must not wait on us: 50 MB on each stream at once, in small writes, read at the child's
// own pace. A reader that polls a small pipe took over ten minutes here; under Wine most of what is left
// is the child's own writing, and the bound leaves room for a slow, shared machine.
TEST(ChildProcess, AFloodOnBothStreamsIsReadAtTheChildsPace) {
    const long bytes = 50L * 1024 * 1024;
    const auto start = std::chrono::steady_clock::now();
    const auto r = RunTestChild({"flood", std::to_string(bytes)}, Bounds(600s));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r.Succeeded()) << int(r.outcome) << r.reason;
    EXPECT_EQ(r.out.size(), size_t(bytes));
    EXPECT_EQ(r.err.size(), size_t(bytes));
    std::printf("flood of 2 x 50 MB read in %.1f s\n", seconds);
    EXPECT_LT(seconds, 150.0);
}

// 7-Zip runs beside the restore: on request, a child takes only what the machine leaves.
TEST(ChildProcess, LowestPriorityOnRequest) {
    ChildOptions low;
    low.lowestPriority = true;
    for (const bool lowest : {false, true}) {
        const auto r = RunTestChild({"priority"}, lowest ? low : ChildOptions{});
        ASSERT_TRUE(r.Succeeded()) << r.reason;
        EXPECT_EQ(r.out, std::to_string(lowest ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS) + "\r\n");
    }

    // Asked to hurry while it runs: back to the usual class.
    std::atomic<bool> hurry{false};
    low.hurry = &hurry;
    std::thread later([&] {
        Sleep(300);
        hurry = true;
    });
    const auto hurried = RunTestChild({"priority-later"}, low);
    later.join();
    ASSERT_TRUE(hurried.Succeeded()) << hurried.reason;
    EXPECT_EQ(hurried.out, std::to_string(NORMAL_PRIORITY_CLASS) + "\r\n");
}

TEST(ChildProcess, ANameWithoutAFolderIsLookedUpAndAMissingProgramIsNotFound) {
    const auto found = RunChild({"cmd", "/c", "exit 4"});
    ASSERT_EQ(found.outcome, ChildOutcome::Exited) << found.reason;
    EXPECT_EQ(found.exitCode, 4);

    for (const std::string& program :
         {wintest::ProgramFolder() + "no-such-program.exe", std::string("C:\\no\\such\\folder\\x.exe"),
          std::string("quillon-no-such-program-on-path")}) {
        const auto r = RunChild({program, "x"});
        EXPECT_EQ(r.outcome, ChildOutcome::NotFound) << program;
        EXPECT_FALSE(r.reason.empty());
    }
    EXPECT_EQ(RunChild({}).outcome, ChildOutcome::NotFound);
}

// Output keeps coming, so only the whole-run bound can stop it; and the job takes the child's own
// children with it.
TEST(ChildProcess, TheWholeRunBoundStopsTheChildAndWhatItStarted) {
    auto r = RunTestChild({"ticks"}, Bounds(700ms, 10s));
    EXPECT_EQ(r.outcome, ChildOutcome::TimedOut);
    EXPECT_NE(r.out.find("tick\r\n"), std::string::npos);

    r = RunTestChild({"spawn"}, Bounds(1500ms));
    ASSERT_EQ(r.outcome, ChildOutcome::TimedOut) << r.reason;
    const unsigned long grandchild = std::stoul(r.out);
    for (int i = 0; i < 100 && ProcessIsRunning(grandchild); ++i)
        Sleep(50);
    EXPECT_FALSE(ProcessIsRunning(grandchild)) << "the child's own child outlived the bound";
}

TEST(ChildProcess, SilenceStopsAChildThatStopsReporting) {
    for (const char* mode : {"hang", "quiet"}) {
        const auto r = RunTestChild({mode}, Bounds(60s, 500ms));
        EXPECT_EQ(r.outcome, ChildOutcome::Stalled) << mode;
        EXPECT_EQ(r.out, std::string(mode) == "quiet" ? "started\r\n" : "") << mode;
    }
}

// Wine hands the crash to its debugger first (a backtrace on the terminal, not in the child's streams);
// then, as on Windows, the process ends with the exception's code.
TEST(ChildProcess, ACrashIsKilledByItsException) {
    const auto r = RunTestChild({"crash"}, Bounds(60s));
    ASSERT_EQ(r.outcome, ChildOutcome::Killed) << "exit code " << r.exitCode;
    EXPECT_EQ(static_cast<unsigned long>(r.signal), 0xC0000005ul);
    EXPECT_EQ(r.reason, "l'exception 0xC0000005");
    EXPECT_EQ(DescribeChild("gbak", r, {}), "gbak : arrêté brutalement par l'exception 0xC0000005");
}
