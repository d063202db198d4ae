#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::platform {

struct ChildOptions {
    // The whole run; zero: no bound.
    std::chrono::milliseconds bound{0};
    // Stopped when neither output stream moves for this long (a program that reports its progress);
    // zero: no bound.
    std::chrono::milliseconds silenceBound{0};
    // Whether what the child just wrote (either stream, in the pieces it arrives in) is progress for
    // `silenceBound`: a program that repeats its figures while stuck must not keep itself alive. Empty: any
    // output is.
    std::function<bool(std::string_view)> progress;
    // Files the child makes are its owner's only (a stricter umask stays).
    bool privateFiles = false;
    // The child, and whatever it starts, gets only the processor time and disk access that the rest of the
    // machine leaves (Linux: idle scheduling, nice 19, idle I/O class; Windows: idle priority class).
    bool lowestPriority = false;
    // With `lowestPriority`: once this reads true, the child and what it started go back to the usual
    // priority, for someone now waits on it. Null: never.
    const std::atomic<bool>* hurry = nullptr;
    // Empty: ours.
    std::string workingDirectory;
    // Stopped (with whatever it started) once this reads true; null: never.
    const std::atomic<bool>* cancel = nullptr;
    // What the child reads on its standard input before its end (a secret it must not get any other
    // way); at most 64 KiB. Empty: nothing to read.
    std::string input;
};

enum class ChildOutcome {
    NotFound,  // no such program
    Failed,    // found but could not be started (reason says why)
    Exited,    // ended by itself: exitCode
    Killed,    // ended by a signal (Windows: by an exception): signal
    TimedOut,  // stopped by us: the whole run took longer than its bound
    Stalled,   // stopped by us: no output within its silence bound
    Cancelled, // stopped by us: asked to through `cancel`
};

struct ChildResult {
    ChildOutcome outcome = ChildOutcome::Failed;
    int exitCode = -1;
    int signal = 0;
    std::string out; // standard output
    std::string err; // standard error: never passed on to ours
    // NotFound, Failed: the system's reason; Killed: the signal or exception, named.
    std::string reason;

    bool Succeeded() const { return outcome == ChildOutcome::Exited && exitCode == 0; }
};

// Runs a program with an argument vector, never through a shell: a name without a slash is looked up on
// PATH. Standard input holds `options.input` alone, both output streams are captured, none of our handles is
// inherited but the folders held open (HeldFolder) that its arguments name through them, and the child (with
// whatever it started) is killed once a bound is exceeded.
ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// One line for a log that says how the child ended.
inline std::string DescribeChild(const std::string& program, const ChildResult& r,
                                 const ChildOptions& options) {
    using std::chrono::duration_cast;
    using std::chrono::minutes;
    using std::chrono::seconds;
    auto span = [](std::chrono::milliseconds d) {
        const auto m = duration_cast<minutes>(d).count();
        return m > 0 ? std::to_string(m) + " min" : std::to_string(duration_cast<seconds>(d).count()) + " s";
    };
    switch (r.outcome) {
    case ChildOutcome::NotFound:
        return program + " : programme introuvable (" + r.reason + ")";
    case ChildOutcome::Failed:
        return program + " : lancement impossible (" + r.reason + ")";
    case ChildOutcome::Exited:
        return program + " : terminé avec le code " + std::to_string(r.exitCode);
    case ChildOutcome::Killed:
        return program + " : arrêté brutalement par " + r.reason;
    case ChildOutcome::TimedOut:
        return program + " : arrêté, toujours en cours après " + span(options.bound);
    case ChildOutcome::Stalled:
        return program + " : arrêté, aucune progression depuis " + span(options.silenceBound);
    case ChildOutcome::Cancelled:
        return program + " : arrêté, il n'est plus utile";
    }
    return program;
}

} // namespace quillon::platform
