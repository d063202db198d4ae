#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::platform {

// Processor time as the system counts it, from any fixed origin.
struct ProcessorTimes {
    std::chrono::milliseconds child{0}; // the child's own, all its threads
    std::chrono::milliseconds idle{0};  // the machine's processors standing idle, summed over them
};

// The rules of one child's run, the same on every system: its whole bound, its silence bound on
// progress, its cancellation, its return to the usual priority, and what it said and how it ended. Each
// system's runner only spawns, reads and reaps, and asks this what to do.
//
// A child at the lowest priority gets no processor while the machine is busy (the restore beside it): its
// silence is then counted in the processor time it could have had (its own, and what the processors left
// idle), so that waiting its turn is not taken for a hang. Once hurried, the whole silence bound starts
// again on the clock.
class ChildWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Stream { Out, Err };

    explicit ChildWatch(const ChildOptions& options);

    // Whether the child is (still) to run at the lowest priority: read before it starts.
    bool Lowered() const { return FLowered; }
    // The child runs from now on.
    void Started(Clock::time_point now);

    // What the child just wrote on one of its streams.
    void Heard(Stream stream, std::string_view data, Clock::time_point now);
    // Whether the runner should read the processor times now, for Sampled.
    bool WantsSample(Clock::time_point now) const;
    // The processor times read now; none when the system would not tell (the clock counts instead).
    void Sampled(const std::optional<ProcessorTimes>& times, Clock::time_point now);
    // True once, when the child must go back to the usual priority now.
    bool Hurry(Clock::time_point now);
    // Why the child must be stopped now; none while it may run on.
    std::optional<ChildOutcome> Verdict(Clock::time_point now) const;
    // How long the runner may wait for output before asking again; max() when nothing bounds the wait.
    std::chrono::milliseconds Wait(Clock::time_point now) const;

    // How the run ended, with everything it wrote.
    ChildResult Stopped(ChildOutcome why, std::string reason = {});
    ChildResult Exited(int code);
    ChildResult Killed(int signal, std::string reason);

private:
    std::chrono::milliseconds Silence(Clock::time_point now) const;
    std::chrono::milliseconds SampleEvery() const;

    const ChildOptions& FOptions;
    bool FLowered;
    ChildResult FResult;
    Clock::time_point FStart{};
    // Silence counted up to FCountedTo; on the clock, what has passed since is added.
    std::chrono::milliseconds FQuiet{0};
    Clock::time_point FCountedTo{};
    bool FSampled = false;
    std::optional<ProcessorTimes> FLastTimes;
    Clock::time_point FLastSample{};
};

} // namespace quillon::platform
