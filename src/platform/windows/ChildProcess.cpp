#include "ChildProcess.h"

#include "ChildWatch.h"
#include "Handles.h"
#include "Wide.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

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

// A verbose child fills a small pipe at once and then waits on us: the pipe is large and read as fast as
// the child writes.
constexpr DWORD PipeBytes = 1 << 20;
constexpr DWORD ReadBytes = 256 * 1024;

// An anonymous pipe cannot be read asynchronously: a named one, its reading end ours alone.
bool MakePipe(KernelHandle& readEnd, KernelHandle& writeEnd, SECURITY_ATTRIBUTES* inherit) {
    static std::atomic<unsigned> serial{0};
    wchar_t name[96];
    std::swprintf(name, 96, L"\\\\.\\pipe\\quillon-%lu-%u-%llu", GetCurrentProcessId(), serial++,
                  static_cast<unsigned long long>(GetTickCount64()));
    HANDLE r =
        CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                         PipeBytes, 0, nullptr);
    if (r == INVALID_HANDLE_VALUE)
        return false;
    readEnd.reset(r);
    HANDLE w = CreateFileW(name, GENERIC_WRITE, 0, inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (w == INVALID_HANDLE_VALUE)
        return false;
    writeEnd.reset(w);
    return true;
}

// One output stream, read with one overlapped read always pending until the pipe is closed.
class PipeReader {
public:
    PipeReader(HANDLE pipe, ChildWatch& watch, ChildWatch::Stream stream)
        : FPipe(pipe), FWatch(watch), FStream(stream), FBuffer(ReadBytes) {
        FEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        FOverlapped.hEvent = FEvent.get();
        FOpen = FEvent && Issue();
    }
    // The read still pending is cancelled and awaited: the kernel writes into our buffer until then.
    ~PipeReader() {
        if (FPending) {
            CancelIoEx(FPipe, &FOverlapped);
            DWORD got = 0;
            GetOverlappedResult(FPipe, &FOverlapped, &got, TRUE);
        }
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool Open() const { return FOpen; }
    HANDLE Event() const { return FEvent.get(); }
    // Hands what the pending read got, if it has ended, to the watch and starts the next one.
    void Collect() {
        if (!FOpen)
            return;
        DWORD got = 0;
        if (!GetOverlappedResult(FPipe, &FOverlapped, &got, FALSE)) {
            if (GetLastError() != ERROR_IO_INCOMPLETE) {
                FPending = false;
                FOpen = false; // the writing side is gone
            }
            return;
        }
        FPending = false;
        FWatch.Heard(FStream, std::string_view(FBuffer.data(), got), Clock::now());
        FOpen = Issue();
    }

private:
    // A read that ends at once also signals the event: Collect takes it like any other.
    bool Issue() {
        if (ReadFile(FPipe, FBuffer.data(), ReadBytes, nullptr, &FOverlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            FPending = true;
            return true;
        }
        return false;
    }

    HANDLE FPipe;
    ChildWatch& FWatch;
    ChildWatch::Stream FStream;
    std::vector<char> FBuffer;
    KernelHandle FEvent;
    OVERLAPPED FOverlapped{};
    bool FPending = false;
    bool FOpen = false;
};

std::chrono::milliseconds Milliseconds(const FILETIME& t) {
    return std::chrono::milliseconds(((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000);
}

// The child's own processor time and the machine's idle time; none when the system would not tell.
std::optional<ProcessorTimes> ReadProcessorTimes(HANDLE process) {
    FILETIME created, ended, kernel, user, idle, systemKernel, systemUser;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user) ||
        !GetSystemTimes(&idle, &systemKernel, &systemUser))
        return std::nullopt;
    return ProcessorTimes{Milliseconds(kernel) + Milliseconds(user), Milliseconds(idle)};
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
    KernelHandle outRead, outWrite, errRead, errWrite;
    if (!MakePipe(outRead, outWrite, &inherit) || !MakePipe(errRead, errWrite, &inherit)) {
        r.reason = SystemReason(GetLastError());
        return r;
    }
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
    // Set before it runs, so that whatever it starts inherits it too. Best effort: a child at the usual
    // priority still does its work.
    ChildWatch watch(options);
    if (watch.Lowered())
        SetPriorityClass(process.get(), IDLE_PRIORITY_CLASS);
    ResumeThread(thread.get());
    outWrite.reset();
    errWrite.reset();
    nul.reset();
    inRead.reset();

    PipeReader out(outRead.get(), watch, ChildWatch::Stream::Out),
        err(errRead.get(), watch, ChildWatch::Stream::Err);
    PipeReader* readers[2] = {&out, &err};
    watch.Started(Clock::now());
    bool exited = false;
    Clock::time_point exitedAt;
    // Once the child has ended, what the pipes still hold comes at once; a pipe that stays open longer is
    // held by a process outside the job and is not waited for, however it trickles.
    constexpr auto afterExit = std::chrono::milliseconds(500);
    for (;;) {
        const auto now = Clock::now();
        if (!exited) {
            // Someone waits on it now: back to the usual class (what it already started keeps the idle one).
            if (watch.Hurry(now))
                SetPriorityClass(process.get(), NORMAL_PRIORITY_CLASS);
            if (watch.WantsSample(now))
                watch.Sampled(ReadProcessorTimes(process.get()), now);
            if (const auto why = watch.Verdict(now)) {
                TerminateJobObject(job.get(), 1);
                WaitForSingleObject(process.get(), INFINITE);
                return watch.Stopped(*why);
            }
        }
        HANDLE waits[3];
        DWORD n = 0;
        if (!exited)
            waits[n++] = process.get();
        for (PipeReader* reader : readers)
            if (reader->Open())
                waits[n++] = reader->Event();
        if (exited && n == 0)
            break;
        const auto timeout =
            exited ? std::max(std::chrono::milliseconds(0),
                              std::chrono::ceil<std::chrono::milliseconds>(exitedAt + afterExit - now))
                   : watch.Wait(now);
        const DWORD wait = timeout == std::chrono::milliseconds::max()
                               ? INFINITE
                               : static_cast<DWORD>(std::min<long long>(timeout.count(), 60000));
        const DWORD woke = WaitForMultipleObjects(n, waits, FALSE, wait);
        if (woke == WAIT_FAILED) {
            // Not knowing whether it ended, we end it ourselves rather than say it exited.
            const std::string reason = SystemReason(GetLastError());
            TerminateJobObject(job.get(), 1);
            WaitForSingleObject(process.get(), INFINITE);
            return watch.Stopped(ChildOutcome::Failed, reason);
        }
        if (!exited && woke == WAIT_OBJECT_0) {
            // What it left running goes with it, and with them the last writers of the pipes.
            TerminateJobObject(job.get(), 1);
            exited = true;
            exitedAt = Clock::now();
        }
        // Every stream in turn, so that a busy one cannot keep the other waiting.
        for (PipeReader* reader : readers)
            reader->Collect();
        if (exited && (woke == WAIT_TIMEOUT || Clock::now() >= exitedAt + afterExit))
            break;
    }

    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    // NTSTATUS error codes (0xC...) are crashes: the Windows form of a fatal signal.
    if ((code & 0xF0000000u) == 0xC0000000u) {
        char text[48];
        std::snprintf(text, sizeof text, "l'exception 0x%08lX", static_cast<unsigned long>(code));
        return watch.Killed(static_cast<int>(code), text);
    }
    return watch.Exited(static_cast<int>(code));
}

} // namespace quillon::platform
