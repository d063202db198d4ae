#include "ChildProcess.h"

#include "ChildWatch.h"
#include "Fd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillon::platform {

namespace {

using detail::Fd;
using Clock = std::chrono::steady_clock;

bool Executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// PATH is searched here, before the fork, so that the child only calls what is safe after it.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* env = std::getenv("PATH");
    const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    for (size_t from = 0;;) {
        const size_t colon = path.find(':', from);
        std::string dir = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        if (Executable(candidate))
            return candidate;
        if (colon == std::string::npos)
            return {};
        from = colon + 1;
    }
}

bool Pipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// Best effort: a child left at the usual priority still does its work, only less politely. The nice
// value also holds where idle scheduling is refused; the I/O class matters only to schedulers that
// have one.
constexpr int ioprioWhoProcess = 1, ioprioWhoGroup = 2, ioprioClassIdle = 3, ioprioClassShift = 13;

void LowerPriority() {
    ::setpriority(PRIO_PROCESS, 0, 19);
    const sched_param none{};
    ::sched_setscheduler(0, SCHED_IDLE, &none);
    ::syscall(SYS_ioprio_set, ioprioWhoProcess, 0, ioprioClassIdle << ioprioClassShift);
}

// The child's whole group back to our own priority, that of a child started without lowering. The nice
// value and the I/O class are set for every thread of the group at once; the scheduling policy only thread
// by thread, so for the child's own threads (7-Zip starts no process). Best effort like the lowering, and
// it needs the right to raise a priority (root has it): without it the child finishes at the lowest one.
void RaisePriority(pid_t group) {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0)
        ::setpriority(PRIO_PGRP, static_cast<id_t>(group), nice);
    // Never set, ours reads as no class with a level that older kernels refuse to set back: no class
    // alone is the same, the class and level that the nice value gives.
    const long io = ::syscall(SYS_ioprio_get, ioprioWhoProcess, 0);
    if (io >= 0)
        ::syscall(SYS_ioprio_set, ioprioWhoGroup, group, io >> ioprioClassShift == 0 ? 0 : io);
    const int policy = ::sched_getscheduler(0);
    const std::string tasks = "/proc/" + std::to_string(group) + "/task";
    if (DIR* dir = policy >= 0 ? ::opendir(tasks.c_str()) : nullptr) {
        sched_param ours{};
        ::sched_getparam(0, &ours);
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                ::sched_setscheduler(static_cast<pid_t>(std::atoi(e->d_name)), policy, &ours);
        ::closedir(dir);
    }
}

// A pipe that already holds all of `data` and is closed for writing: the child reads it to its end, and
// neither side can block or take a SIGPIPE however early the child ends.
bool FilledPipe(const std::string& data, Fd& readEnd) {
    Fd writeEnd;
    if (!Pipe(readEnd, writeEnd))
        return false;
    const int capacity = ::fcntl(writeEnd.get(), F_GETPIPE_SZ);
    if (capacity < 0 || data.size() > size_t(capacity)) {
        errno = E2BIG;
        return false;
    }
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(writeEnd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The folders held open by descriptor (HeldFolder) that the arguments name: the child keeps those
// descriptors, at the same numbers, so that the names reach the same folders.
std::vector<int> NamedDescriptors(const std::vector<std::string>& argv) {
    static const std::string prefix = "/proc/self/fd/";
    std::vector<int> fds;
    for (const std::string& a : argv) {
        // Also inside an option ("-o/proc/self/fd/7/.").
        const size_t at = a.find(prefix);
        if (at == std::string::npos)
            continue;
        const int fd = std::atoi(a.c_str() + at + prefix.size());
        if (fd > STDERR_FILENO && ::fcntl(fd, F_GETFD) >= 0)
            fds.push_back(fd);
    }
    return fds;
}

// Between fork and exec: async-signal-safe calls only.
bool PrepareChild(int input, int out, int err, pid_t parent, bool lower, const ChildOptions& options,
                  const std::vector<int>& kept) {
    // Killed with us: left alone it would write on into files of a cycle that no longer exists. The check
    // after it covers a parent gone before the call.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        return false;
    ::setpgid(0, 0); // its own group, so that a bound stops whatever it started too
    const int in = input >= 0 ? input : ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(err, STDERR_FILENO) < 0)
        return false;
    if (options.privateFiles) {
        const mode_t mask = ::umask(0);
        ::umask(mask | 077);
    }
    if (lower)
        LowerPriority();
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0)
        return false;
    // Nothing of ours beyond the three streams reaches the program.
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
        const long last = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (last > 0 ? last : 1024); ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    for (const int fd : kept)
        ::fcntl(fd, F_SETFD, 0);
    ::signal(SIGPIPE, SIG_DFL);
    return true;
}

[[noreturn]] void BecomeChild(const char* path, char* const* argv, int input, int out, int err, int status,
                              pid_t parent, bool lower, const ChildOptions& options,
                              const std::vector<int>& kept) {
    if (PrepareChild(input, out, err, parent, lower, options, kept))
        ::execve(path, argv, environ);
    const int e = errno; // the parent reads why
    [[maybe_unused]] const ssize_t n = ::write(status, &e, sizeof e);
    ::_exit(127);
}

std::string SignalName(int sig) {
    const char* name = ::sigabbrev_np(sig);
    return "le signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string());
}

// The child's own processor time and the machine's idle time, as /proc counts them (iowait is no idle
// time: the disk is busy). None when it cannot be read.
std::optional<ProcessorTimes> ReadProcessorTimes(pid_t pid) {
    static const long tick = ::sysconf(_SC_CLK_TCK);
    auto read = [](const std::string& path, char* buf, size_t size) {
        const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const ssize_t n = fd ? ::read(fd.get(), buf, size - 1) : -1;
        buf[n > 0 ? n : 0] = '\0';
        return n > 0;
    };
    auto ms = [](unsigned long long ticks) { return std::chrono::milliseconds(ticks * 1000 / tick); };
    char buf[1024];
    unsigned long long user = 0, system = 0;
    // The command name in parentheses may hold anything: fields are counted from its closing one.
    const char* fields =
        read("/proc/" + std::to_string(pid) + "/stat", buf, sizeof buf) ? std::strrchr(buf, ')') : nullptr;
    if (tick <= 0 || !fields ||
        std::sscanf(fields, ") %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return std::nullopt;
    unsigned long long cpu[4] = {};
    if (!read("/proc/stat", buf, sizeof buf) ||
        std::sscanf(buf, "cpu %llu %llu %llu %llu", &cpu[0], &cpu[1], &cpu[2], &cpu[3]) != 4)
        return std::nullopt;
    return ProcessorTimes{ms(user + system), ms(cpu[3])};
}

} // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    ChildResult r;
    if (argv.empty() || argv[0].empty()) {
        r.outcome = ChildOutcome::NotFound;
        r.reason = std::strerror(ENOENT);
        return r;
    }
    const std::string path = FindProgram(argv[0]);
    if (path.empty()) {
        r.outcome = ChildOutcome::NotFound;
        r.reason = std::strerror(ENOENT);
        return r;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    Fd outRead, outWrite, errRead, errWrite, statusRead, statusWrite;
    if (!Pipe(outRead, outWrite) || !Pipe(errRead, errWrite) || !Pipe(statusRead, statusWrite)) {
        r.reason = std::strerror(errno);
        return r;
    }
    Fd inRead;
    if (!options.input.empty() && !FilledPipe(options.input, inRead)) {
        r.reason = std::strerror(errno);
        return r;
    }
    const std::vector<int> kept = NamedDescriptors(argv);
    const pid_t parent = ::getpid();
    ChildWatch watch(options);
    const bool lower = watch.Lowered();
    const pid_t pid = ::fork();
    if (pid < 0) {
        r.reason = std::strerror(errno);
        return r;
    }
    if (pid == 0)
        BecomeChild(path.c_str(), args.data(), inRead ? inRead.get() : -1, outWrite.get(), errWrite.get(),
                    statusWrite.get(), parent, lower, options, kept);
    ::setpgid(pid, pid); // also from here, so that it holds before any kill below
    inRead.reset();
    outWrite.reset();
    errWrite.reset();
    statusWrite.reset();

    auto reap = [pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    };

    int execError = 0;
    ssize_t got;
    while ((got = ::read(statusRead.get(), &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof execError)) {
        reap();
        r.outcome =
            execError == ENOENT || execError == ENOTDIR ? ChildOutcome::NotFound : ChildOutcome::Failed;
        r.reason = std::strerror(execError);
        return r;
    }

    watch.Started(Clock::now());
    // Between reads: the child back to the usual priority once asked, its processor time while lowered;
    // then whether it must be stopped.
    auto verdict = [&] {
        const auto now = Clock::now();
        if (watch.Hurry(now))
            RaisePriority(pid);
        if (watch.WantsSample(now))
            watch.Sampled(ReadProcessorTimes(pid), now);
        return watch.Verdict(now);
    };
    auto stop = [&](ChildOutcome why) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        reap();
        return watch.Stopped(why);
    };

    Fd* streams[2] = {&outRead, &errRead};
    const ChildWatch::Stream kinds[2] = {ChildWatch::Stream::Out, ChildWatch::Stream::Err};
    char buf[8192];
    while (outRead || errRead) {
        pollfd fds[2];
        int n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (*streams[i]) {
                fds[n] = {streams[i]->get(), POLLIN, 0};
                which[n++] = i;
            }
        if (const auto why = verdict())
            return stop(*why);
        const auto wait = watch.Wait(Clock::now());
        const int timeout = wait == std::chrono::milliseconds::max()
                                ? -1
                                : static_cast<int>(std::min<long long>(wait.count(), 60000));
        const int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
        if (ready < 0 && errno != EINTR)
            break;
        for (int k = 0; k < n && ready > 0; ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t len = ::read(fds[k].fd, buf, sizeof buf);
            if (len > 0)
                watch.Heard(kinds[which[k]], std::string_view(buf, static_cast<size_t>(len)), Clock::now());
            else if (len == 0 || errno != EINTR)
                streams[which[k]]->reset();
        }
    }
    // Both streams closed: the program may still be running (it closed them itself).
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid)
            break;
        if (w < 0 && errno != EINTR)
            break;
        if (const auto why = verdict())
            return stop(*why);
        ::usleep(10000);
    }
    if (WIFSIGNALED(status))
        return watch.Killed(WTERMSIG(status), SignalName(WTERMSIG(status)));
    return watch.Exited(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

} // namespace quillon::platform
