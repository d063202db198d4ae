// A child for the tests of the child watch, in plain C++ so that it builds for every system. Its first
// argument says how it behaves:
//   exit N    a line on each output stream, then ends with code N
//   hang      a line, then nothing, forever
//   progress  a rising percentage every 100 ms, for three seconds
//   chatter   the same line every 100 ms, for three seconds
//   work N    N steps of pure computation, a percentage after each: no processor, no progress
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    auto say = [](const char* text) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    };
    if (std::strcmp(mode, "exit") == 0 && argc > 2) {
        std::fputs("to out\n", stdout);
        std::fputs("to err\n", stderr);
        return std::atoi(argv[2]);
    }
    if (std::strcmp(mode, "hang") == 0) {
        say("started\n");
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (std::strcmp(mode, "progress") == 0 || std::strcmp(mode, "chatter") == 0) {
        const bool rising = std::strcmp(mode, "progress") == 0;
        for (int i = 0; i < 30; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "%d%%\n", i);
            say(rising ? line : "still here\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    if (std::strcmp(mode, "work") == 0 && argc > 2) {
        const int steps = std::atoi(argv[2]);
        volatile unsigned long long sum = 0;
        for (int i = 1; i <= steps; ++i) {
            for (unsigned long long k = 0; k < 20000000ull; ++k)
                sum = sum + k;
            char line[32];
            std::snprintf(line, sizeof line, "%d%%\n", i * 100 / steps);
            say(line);
        }
        return 0;
    }
    std::fputs("unknown mode\n", stderr);
    return 3;
}
