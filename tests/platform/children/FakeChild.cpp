// A child program for the runner's tests; its first argument says how it behaves.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "hang") == 0) {
        std::puts("started");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (std::strcmp(mode, "progress") == 0) { // keeps reporting, for longer than a silence bound
        for (int i = 0; i < 30; ++i) {
            std::printf("%d%%\b\b\b", i);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    if (std::strcmp(mode, "chatter") == 0) { // keeps printing without any progress
        for (int i = 0; i < 30; ++i) {
            std::puts("still here");
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    if (std::strcmp(mode, "crash") == 0) {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (std::strcmp(mode, "stderr") == 0) {
        std::puts("out line");
        std::fputs("Failed to stop tavo.service: Access denied\n", stderr);
        return 4;
    }
    if (std::strcmp(mode, "fds") == 0) { // lists the descriptors it was given beyond the three streams
        for (int fd = 3; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) != -1)
                std::printf("%d\n", fd);
        return 0;
    }
    if (std::strcmp(mode, "touch") == 0 && argc > 2) { // makes a file with the usual 0666
        const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
        return fd < 0 ? 1 : (close(fd), 0);
    }
    // Scheduling policy, nice value, I/O class; "priority-later": those of a thread started at once, as
    // they are a second later.
    const auto printPriority = [] {
        const long io = syscall(SYS_ioprio_get, 1, 0);
        std::printf("%d %d %ld\n", sched_getscheduler(0), getpriority(PRIO_PROCESS, 0),
                    io < 0 ? -1 : io >> 13);
    };
    if (std::strcmp(mode, "priority") == 0) {
        printPriority();
        return 0;
    }
    if (std::strcmp(mode, "priority-later") == 0) {
        std::thread([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            printPriority();
        }).join();
        return 0;
    }
    if (std::strcmp(mode, "exit") == 0 && argc > 2)
        return std::atoi(argv[2]);
    return 0;
}
