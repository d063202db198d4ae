// A child for the child-process runner's tests. The first argument says what it does:
//   exit N     writes a line to each output stream, then ends with code N
//   echo ARGS  writes each of its arguments back in UTF-8, one a line, as the C runtime parsed them
//   flood N    writes N bytes to each output stream, interleaved, more than a pipe holds
//   ticks      writes a line every 50 ms, forever
//   quiet      writes one line, then nothing, forever
//   spawn      starts a second copy of itself that hangs, writes that copy's process id, then hangs
//   hang       waits forever without a word
//   crash      writes through a null pointer
//   priority   writes its priority class
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Spawn() {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = std::string("\"") + self + "\" hang";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 2;
    std::printf("%lu\n", static_cast<unsigned long>(info.dwProcessId));
    std::fflush(stdout);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    Sleep(INFINITE);
    return 0;
}

std::string Utf8(const wchar_t* s) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> argv;
    for (int i = 0; i < argc; ++i)
        argv.push_back(Utf8(wargv[i]));
    // A crash ends the process with its exception code instead of waiting on an error dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit" && argc == 3) {
        std::fputs("to out\n", stdout);
        std::fputs("to err\n", stderr);
        return std::atoi(argv[2].c_str());
    }
    if (mode == "echo") {
        for (int i = 2; i < argc; ++i)
            std::printf("%s\n", argv[i].c_str());
        return 0;
    }
    if (mode == "flood" && argc == 3) {
        const long total = std::atol(argv[2].c_str());
        std::string chunk(1000, 'o');
        std::string errChunk(1000, 'e');
        for (long done = 0; done < total; done += 1000) {
            std::fwrite(chunk.data(), 1, std::min<long>(1000, total - done), stdout);
            std::fwrite(errChunk.data(), 1, std::min<long>(1000, total - done), stderr);
        }
        return 0;
    }
    if (mode == "priority") {
        std::printf("%lu\n", static_cast<unsigned long>(GetPriorityClass(GetCurrentProcess())));
        return 0;
    }
    if (mode == "priority-later") {
        Sleep(1000);
        std::printf("%lu\n", static_cast<unsigned long>(GetPriorityClass(GetCurrentProcess())));
        return 0;
    }
    if (mode == "ticks") {
        for (;;) {
            std::puts("tick");
            std::fflush(stdout);
            Sleep(50);
        }
    }
    if (mode == "quiet") {
        std::puts("started");
        std::fflush(stdout);
        Sleep(INFINITE);
    }
    if (mode == "spawn")
        return Spawn();
    if (mode == "hang")
        Sleep(INFINITE);
    if (mode == "crash") {
        // Volatile both ways: the compiler can neither see the null nor drop the write.
        volatile int* volatile target = nullptr;
        *target = 1;
        return 0;
    }
    std::fputs("unknown mode\n", stderr);
    return 3;
}
