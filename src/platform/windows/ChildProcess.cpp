#include "ChildProcess.h"

#include "Handles.h"
#include "Wide.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace quillon::platform {

namespace {

using detail::KernelHandle;
using detail::Wide;
using Clock = std::chrono::steady_clock;

// One argument as the C runtime's parser reads it back: quoted when needed, backslashes before a quote
// doubled.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(backslashes, L'\\');
            line += *it;
        }
    }
    line += L'"';
}

std::string SystemReason(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? detail::Utf8(text, static_cast<int>(n)) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
        DeleteProcThreadAttributeList(list);
        HeapFree(GetProcessHeap(), 0, list);
    }
};
using AttributeList =
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// Reads what a pipe holds without blocking; false once the writing side is gone and the pipe is empty.
bool Drain(HANDLE pipe, std::string& sink, bool& moved, const ChildOptions& options) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return false;
        if (available == 0)
            return true;
        char buf[8192];
        DWORD got = 0;
        if (!ReadFile(pipe, buf, std::min<DWORD>(available, sizeof buf), &got, nullptr))
            return false;
        sink.append(buf, got);
        if (got > 0 && (!options.progress || options.progress(std::string_view(buf, got))))
            moved = true;
    }
}

} // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    ChildResult r;
    if (argv.empty() || argv[0].empty()) {
        r.outcome = ChildOutcome::NotFound;
        r.reason = SystemReason(ERROR_FILE_NOT_FOUND);
        return r;
    }
    std::wstring commandLine;
    for (const std::string& a : argv) {
        if (!commandLine.empty())
            commandLine += L' ';
        AppendQuoted(commandLine, Wide(a));
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE raw[4] = {};
    if (!CreatePipe(&raw[0], &raw[1], &inherit, 0) || !CreatePipe(&raw[2], &raw[3], &inherit, 0)) {
        r.reason = SystemReason(GetLastError());
        for (HANDLE h : raw)
            if (h)
                CloseHandle(h);
        return r;
    }
    KernelHandle outRead(raw[0]), outWrite(raw[1]), errRead(raw[2]), errWrite(raw[3]);
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
    detail::FileHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr));
    if (!nul) {
        r.reason = SystemReason(GetLastError());
        return r;
    }
    // The input is in the pipe and its writing end closed before the child starts: it reads it to its end.
    KernelHandle inRead;
    if (!options.input.empty()) {
        HANDLE in[2] = {};
        const DWORD size = static_cast<DWORD>(options.input.size());
        if (options.input.size() > 65536 || !CreatePipe(&in[0], &in[1], &inherit, size)) {
            r.reason =
                SystemReason(options.input.size() > 65536 ? ERROR_INSUFFICIENT_BUFFER : GetLastError());
            return r;
        }
        inRead.reset(in[0]);
        KernelHandle inWrite(in[1]);
        DWORD written = 0;
        if (!WriteFile(inWrite.get(), options.input.data(), size, &written, nullptr) || written != size) {
            r.reason = SystemReason(GetLastError());
            return r;
        }
    }
    HANDLE const stdinHandle = inRead ? inRead.get() : nul.get();

    // Only the three streams are inherited, whatever else of ours is marked inheritable.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    AttributeList attributes(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size)));
    if (!attributes || !InitializeProcThreadAttributeList(attributes.get(), 1, 0, &size)) {
        r.reason = SystemReason(GetLastError());
        if (attributes)
            HeapFree(GetProcessHeap(), 0, attributes.release());
        return r;
    }
    HANDLE inherited[3] = {stdinHandle, outWrite.get(), errWrite.get()};
    if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        r.reason = SystemReason(GetLastError());
        return r;
    }

    // A job holds the child and whatever it starts: a bound stops them all, and so does our own end.
    KernelHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        r.reason = SystemReason(GetLastError());
        return r;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = stdinHandle;
    startup.StartupInfo.hStdOutput = outWrite.get();
    startup.StartupInfo.hStdError = errWrite.get();
    startup.lpAttributeList = attributes.get();
    PROCESS_INFORMATION info{};
    const std::wstring folder = Wide(options.workingDirectory);
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)) {
        const DWORD e = GetLastError();
        r.outcome = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ChildOutcome::NotFound
                                                                           : ChildOutcome::Failed;
        r.reason = SystemReason(e);
        return r;
    }
    KernelHandle process(info.hProcess), thread(info.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        r.reason = SystemReason(GetLastError());
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return r;
    }
    ResumeThread(thread.get());
    outWrite.reset();
    errWrite.reset();
    nul.reset();
    inRead.reset();

    const auto start = Clock::now();
    auto lastOutput = start;
    bool outOpen = true, errOpen = true, exited = false;
    for (;;) {
        bool moved = false;
        if (outOpen)
            outOpen = Drain(outRead.get(), r.out, moved, options);
        if (errOpen)
            errOpen = Drain(errRead.get(), r.err, moved, options);
        if (moved)
            lastOutput = Clock::now();
        if (exited)
            break;
        if (WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0) {
            // What it left running goes with it; one more pass takes what the pipes still hold.
            TerminateJobObject(job.get(), 1);
            exited = true;
            continue;
        }
        const auto now = Clock::now();
        const bool tooLong = options.bound.count() > 0 && now >= start + options.bound;
        const bool silent = options.silenceBound.count() > 0 && now >= lastOutput + options.silenceBound;
        const bool cancelled = options.cancel && options.cancel->load();
        if (tooLong || silent || cancelled) {
            TerminateJobObject(job.get(), 1);
            WaitForSingleObject(process.get(), INFINITE);
            r.outcome = cancelled ? ChildOutcome::Cancelled
                        : tooLong ? ChildOutcome::TimedOut
                                  : ChildOutcome::Stalled;
            return r;
        }
    }

    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    // NTSTATUS error codes (0xC...) are crashes: the Windows form of a fatal signal.
    if ((code & 0xF0000000u) == 0xC0000000u) {
        r.outcome = ChildOutcome::Killed;
        r.signal = static_cast<int>(code);
        char text[48];
        std::snprintf(text, sizeof text, "l'exception 0x%08lX", static_cast<unsigned long>(code));
        r.reason = text;
    } else {
        r.outcome = ChildOutcome::Exited;
        r.exitCode = static_cast<int>(code);
    }
    return r;
}

} // namespace quillon::platform
