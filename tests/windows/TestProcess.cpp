/*
 * Starts a child process with its standard output and error sent into one anonymous pipe, collects
 * the text until the pipe closes, then picks up the exit code; small helpers build paths and
 * quoted arguments for such command lines.
 */
#include "TestProcess.h"

#include "windows/Handles.h"
#include "windows/Wide.h"

namespace wintest {

namespace {

using quillon::platform::detail::KernelHandle;
using quillon::platform::detail::Wide;

} // namespace

RunResult Run(const std::string& commandLine) {
    RunResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        result.error = GetLastError();
        return result;
    }
    KernelHandle reader(readEnd), writer(writeEnd);
    // Both ends were created inheritable; only the write end may reach the child.
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    PROCESS_INFORMATION info{};
    // CreateProcessW may modify its command line, so it needs a writable buffer.
    std::wstring line = Wide(commandLine);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        result.error = GetLastError();
        return result;
    }
    KernelHandle process(info.hProcess), thread(info.hThread);
    writer.reset(); // the child holds the only write end: the reads end when it exits
    result.started = true;
    char buffer[4096];
    DWORD got = 0;
    // Draining comes before the wait: a child blocked on a full pipe would never exit.
    while (ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        result.out.append(buffer, got);
    // Output can end before the process does, and the exit code is final only after exit.
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    result.exitCode = code;
    return result;
}

std::string ProgramFolder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    // For C:\t\a.exe the last backslash is at 4, so five characters remain: C:\t\.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string Quoted(const std::string& s) {
    return '"' + s + '"';
}

} // namespace wintest
