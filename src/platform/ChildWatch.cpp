#include "ChildWatch.h"

#include <algorithm>

namespace quillon::platform {

namespace {

using std::chrono::milliseconds;

// How often a run that can be cancelled or hurried looks at its flags.
constexpr milliseconds FlagPoll{50};

milliseconds Ceil(ChildWatch::Clock::duration d) {
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(d));
}

} // namespace

ChildWatch::ChildWatch(const ChildOptions& options)
    // Already waited on: started at the usual priority rather than raised at once.
    : FOptions(options), FLowered(options.lowestPriority && !(options.hurry && options.hurry->load())) {}

void ChildWatch::Started(Clock::time_point now) {
    FStart = now;
    FCountedTo = now;
    FLastSample = now;
}

void ChildWatch::Heard(Stream stream, std::string_view data, Clock::time_point now) {
    if (data.empty())
        return;
    (stream == Stream::Out ? FResult.out : FResult.err).append(data);
    if (!FOptions.progress || FOptions.progress(data)) {
        FQuiet = milliseconds(0);
        FCountedTo = now;
    }
}

milliseconds ChildWatch::SampleEvery() const {
    return std::clamp(FOptions.silenceBound / 20, milliseconds(10), milliseconds(1000));
}

bool ChildWatch::WantsSample(Clock::time_point now) const {
    return FLowered && FOptions.silenceBound.count() > 0 && (!FSampled || now - FLastSample >= SampleEvery());
}

void ChildWatch::Sampled(const std::optional<ProcessorTimes>& times, Clock::time_point now) {
    if (!FLowered)
        return;
    const milliseconds wall = Ceil(now - FCountedTo);
    milliseconds counted = wall;
    // What the processors could have given it: what it used, and what they left idle. A busy machine
    // gives a lowered child nothing, and that is no silence of its own.
    if (times && FLastTimes)
        counted = std::clamp((times->child - FLastTimes->child) + (times->idle - FLastTimes->idle),
                             milliseconds(0), wall);
    FQuiet += counted;
    FCountedTo = now;
    FSampled = true;
    FLastTimes = times;
    FLastSample = now;
}

bool ChildWatch::Hurry(Clock::time_point now) {
    if (!FLowered || !FOptions.hurry || !FOptions.hurry->load())
        return false;
    // Someone waits on it now: from here its silence is counted on the clock, the whole bound afresh.
    FLowered = false;
    FQuiet = std::chrono::milliseconds(0);
    FCountedTo = now;
    return true;
}

milliseconds ChildWatch::Silence(Clock::time_point now) const {
    return FLowered ? FQuiet : FQuiet + Ceil(now - FCountedTo);
}

std::optional<ChildOutcome> ChildWatch::Verdict(Clock::time_point now) const {
    if (FOptions.cancel && FOptions.cancel->load())
        return ChildOutcome::Cancelled;
    if (FOptions.bound.count() > 0 && now - FStart >= FOptions.bound)
        return ChildOutcome::TimedOut;
    if (FOptions.silenceBound.count() > 0 && Silence(now) >= FOptions.silenceBound)
        return ChildOutcome::Stalled;
    return std::nullopt;
}

milliseconds ChildWatch::Wait(Clock::time_point now) const {
    milliseconds wait = milliseconds::max();
    if (FOptions.bound.count() > 0)
        wait = std::min(wait, Ceil(FStart + FOptions.bound - now));
    if (FOptions.silenceBound.count() > 0)
        wait = std::min(wait, FLowered ? Ceil(FLastSample + SampleEvery() - now)
                                       : std::max(milliseconds(0), FOptions.silenceBound - Silence(now)));
    if (FOptions.cancel || (FLowered && FOptions.hurry))
        wait = std::min(wait, FlagPoll);
    return wait;
}

ChildResult ChildWatch::Stopped(ChildOutcome why, std::string reason) {
    FResult.outcome = why;
    FResult.reason = std::move(reason);
    return std::move(FResult);
}

ChildResult ChildWatch::Exited(int code) {
    FResult.outcome = ChildOutcome::Exited;
    FResult.exitCode = code;
    return std::move(FResult);
}

ChildResult ChildWatch::Killed(int signal, std::string reason) {
    FResult.outcome = ChildOutcome::Killed;
    FResult.signal = signal;
    FResult.reason = std::move(reason);
    return std::move(FResult);
}

} // namespace quillon::platform
