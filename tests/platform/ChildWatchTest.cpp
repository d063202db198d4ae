// The rules of a child's run are the same on every system: these tests build for Linux and for Windows
// (run under Wine), against the same plain child.
#include "ChildWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace quillon::platform;
using namespace std::chrono_literals;

namespace {

ChildResult RunWatched(std::vector<std::string> args, const ChildOptions& options) {
    args.insert(args.begin(), WATCH_CHILD);
    return RunChild(args, options);
}

// Windows writes text streams with CR LF.
std::string Lines(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Only output with a "%" in it is progress, as for 7-Zip.
bool Percentage(std::string_view output) {
    return output.find('%') != std::string_view::npos;
}

// `flag` set after `delay`, for as long as the object lives.
class SetLater {
public:
    SetLater(std::atomic<bool>& flag, std::chrono::milliseconds delay)
        : FThread([&flag, delay] {
              std::this_thread::sleep_for(delay);
              flag = true;
          }) {}
    ~SetLater() { FThread.join(); }

private:
    std::thread FThread;
};

} // namespace

// Each rule on a real child: the whole bound, the silence bound and what counts as progress, the
// cancellation, the exit code, and what was heard on each stream.
TEST(ChildWatch, RulesOnAChild) {
    std::atomic<bool> cancel{false};
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::chrono::milliseconds bound, silence;
        bool percentOnly;
        std::atomic<bool>* later; // set 300 ms after the start
        ChildOutcome outcome;
        int exitCode;
        const char* out;
    } cases[] = {
        {"exit code", {"exit", "3"}, 0ms, 0ms, false, nullptr, ChildOutcome::Exited, 3, "to out\n"},
        {"whole bound", {"hang"}, 1s, 0ms, false, nullptr, ChildOutcome::TimedOut, -1, "started\n"},
        {"silence bound", {"hang"}, 0ms, 1s, false, nullptr, ChildOutcome::Stalled, -1, "started\n"},
        {"progress holds it off", {"progress"}, 0ms, 1s, true, nullptr, ChildOutcome::Exited, 0, nullptr},
        {"output is no progress", {"chatter"}, 0ms, 1s, true, nullptr, ChildOutcome::Stalled, -1, nullptr},
        // Wine may take longer than the delay to start it: what it said by then is not looked at.
        {"cancelled", {"hang"}, 0ms, 0ms, false, &cancel, ChildOutcome::Cancelled, -1, nullptr},
    };
    for (const auto& c : cases) {
        cancel = false;
        ChildOptions o;
        o.bound = c.bound;
        o.silenceBound = c.silence;
        if (c.percentOnly)
            o.progress = Percentage;
        o.cancel = &cancel;
        ChildResult r;
        {
            std::atomic<bool> unused{false};
            const SetLater later(c.later ? *c.later : unused, 300ms);
            r = RunWatched(c.args, o);
        }
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        if (c.out) {
            EXPECT_EQ(Lines(r.out), c.out) << c.name;
        }
    }
    const ChildResult both = RunWatched({"exit", "0"}, {});
    EXPECT_TRUE(both.Succeeded());
    EXPECT_EQ(Lines(both.err), "to err\n");
}

// 7-Zip beside the restore: at the lowest priority a child waits its turn while the processors are busy,
// and that is no silence of its own. Hurried, it is someone's wait again: a hang is stopped.
TEST(ChildWatch, ALoweredChildWaitsItsTurnButAHurriedOneMustProgress) {
    ChildOptions lowered;
    lowered.lowestPriority = true;
    lowered.silenceBound = 1s;
    lowered.progress = Percentage;
    {
        // Every processor busy for three times the bound, at the usual priority.
        std::atomic<bool> done{false};
        std::vector<std::thread> busy;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            busy.emplace_back([&done] {
                volatile unsigned long long spin = 0;
                while (!done)
                    spin = spin + 1;
            });
        const SetLater release(done, 3s);
        const ChildResult r = RunWatched({"work", "10"}, lowered);
        for (std::thread& t : busy)
            t.join();
        const std::string out = Lines(r.out);
        EXPECT_EQ(r.outcome, ChildOutcome::Exited) << out;
        EXPECT_EQ(out.substr(out.size() - std::min<size_t>(out.size(), 6)), "\n100%\n") << out;
    }

    std::atomic<bool> hurry{false};
    lowered.hurry = &hurry;
    const auto start = std::chrono::steady_clock::now();
    ChildResult r;
    {
        const SetLater later(hurry, 300ms);
        r = RunWatched({"hang"}, lowered);
    }
    EXPECT_EQ(r.outcome, ChildOutcome::Stalled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// The silence of a lowered child in the processor time it could have had, read from the times the system
// gives: nothing while the machine is busy, its own time when it spins, the idle time when it sleeps.
TEST(ChildWatch, SilenceOfALoweredChildFollowsTheProcessors) {
    using T = ChildWatch::Clock::time_point;
    const T t0{};
    struct Sample {
        std::chrono::seconds at;
        std::chrono::milliseconds child, idle;
    };
    const struct {
        const char* name;
        std::vector<Sample> samples;
        bool stalled;
    } cases[] = {
        {"busy machine, a minute", {{0s, 0ms, 0ms}, {30s, 0ms, 0ms}, {60s, 50ms, 100ms}}, false},
        {"spinning without progress", {{0s, 0ms, 0ms}, {11s, 11s, 0ms}}, true},
        {"asleep on an idle machine", {{0s, 0ms, 0ms}, {11s, 0ms, 22s}}, true},
        {"idle time beyond the clock", {{0s, 0ms, 0ms}, {5s, 0ms, 10s}}, false},
        {"no times from the system: the clock", {{0s, 0ms, 0ms}, {11s, -1ms, -1ms}}, true},
    };
    for (const auto& c : cases) {
        ChildOptions o;
        o.lowestPriority = true;
        o.silenceBound = 10s;
        ChildWatch w(o);
        ASSERT_TRUE(w.Lowered());
        w.Started(t0);
        for (const Sample& s : c.samples) {
            EXPECT_TRUE(w.WantsSample(t0 + s.at)) << c.name;
            w.Sampled(s.child < 0ms ? std::nullopt : std::optional<ProcessorTimes>({s.child, s.idle}),
                      t0 + s.at);
        }
        EXPECT_EQ(w.Verdict(t0 + c.samples.back().at) == ChildOutcome::Stalled, c.stalled) << c.name;
    }

    // Progress starts the count again; hurried, the whole bound starts again on the clock.
    std::atomic<bool> hurry{false};
    ChildOptions o;
    o.lowestPriority = true;
    o.silenceBound = 10s;
    o.hurry = &hurry;
    ChildWatch w(o);
    w.Started(t0);
    w.Sampled(ProcessorTimes{0ms, 0ms}, t0);
    w.Sampled(ProcessorTimes{0ms, 9s}, t0 + 9s);
    w.Heard(ChildWatch::Stream::Out, "12%", t0 + 9s);
    w.Sampled(ProcessorTimes{0ms, 18s}, t0 + 18s);
    EXPECT_FALSE(w.Verdict(t0 + 18s));
    EXPECT_FALSE(w.Hurry(t0 + 18s));
    hurry = true;
    EXPECT_TRUE(w.Hurry(t0 + 20s));
    EXPECT_FALSE(w.Hurry(t0 + 20s)); // once
    EXPECT_FALSE(w.WantsSample(t0 + 25s));
    EXPECT_FALSE(w.Verdict(t0 + 29s));
    EXPECT_EQ(w.Verdict(t0 + 30s), ChildOutcome::Stalled);
}
