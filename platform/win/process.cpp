/*
 * Starts child processes on Windows with chosen standard handles and optional pipes, and wraps
 * each one in WindowsChild for waiting and killing. spawn_process makes inheritable copies of
 * exactly the handles the child should get and passes them through an explicit handle list. It
 * creates the child suspended, places it in a job object, then resumes it so that anything it
 * starts also lands in the job. The remaining functions are thin wrappers: detached starts,
 * standard-error writes, a console-event stop signal, and blocking reads and writes on native
 * handles.
 */
#include "platform/process.h"

#include <thread>

#include "platform/files.h"
#include "platform/win/wide.h"

namespace kestrovan::platform {

namespace fs = std::filesystem;

namespace {

// Owns the process handle and an optional job handle and closes both on destruction; end_helpers_
// decides whether the child's exit also ends the rest of its job.
class WindowsChild final : public ChildProcess {
public:
    WindowsChild(HANDLE process, HANDLE job, DWORD id, bool end_helpers)
        : process_(process), job_(job), id_(id), end_helpers_(end_helpers) {}
    ~WindowsChild() override {
        CloseHandle(process_);
        // Without helpers_end_with_child the job has no kill-on-close limit
        // and the child lives on; with it, whatever still runs in it ends.
        if (job_) CloseHandle(job_);
    }

    long id() const override { return static_cast<long>(id_); }

    std::optional<int> wait_for(std::chrono::milliseconds timeout) override {
        // The count is clamped to 0x7FFFFFFF ms so that long timeouts don't wrap when narrowed to
        // a DWORD.
        const auto ms = static_cast<DWORD>(std::min<long long>(timeout.count(), 0x7FFFFFFF));
        // Anything other than signalled, whether a timeout or a failed wait, reports the child as
        // still running with nullopt.
        if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return std::nullopt;
        // Once the child has exited, leftover helpers in its job are ended when requested, before
        // the exit code is read.
        if (end_helpers_ && job_) TerminateJobObject(job_, 1);
        DWORD code = 0;
        if (!GetExitCodeProcess(process_, &code)) return std::nullopt;
        return static_cast<int>(code);
    }

    bool kill() override {
        // A child that has already exited counts as killed. Otherwise the result is whether it
        // exits within 30 seconds of the terminate request.
        if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return true;
        // The job holds the child and whatever it started (a browser's helpers).
        if (!(job_ && TerminateJobObject(job_, 1))) TerminateProcess(process_, 1);
        return WaitForSingleObject(process_, 30000) == WAIT_OBJECT_0;
    }

private:
    HANDLE process_;
    HANDLE job_;
    DWORD id_;
    bool end_helpers_;
};

// Duplicates h with the same access but marked inheritable, leaving the original untouched;
// returns nullptr on failure.
HANDLE inheritable_copy(HANDLE h) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// Opens NUL as an inheritable read-write handle, used for the child's input and for its output
// when no output handle was given; INVALID_HANDLE_VALUE on failure.
HANDLE null_device() {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       0, nullptr);
}

}  // namespace

std::unique_ptr<ChildProcess> spawn_process(const SpawnRequest& request, PipeEnds* pipes, std::string* error) {
    // Records the message when error is given and returns nullptr, the single failure result.
    auto fail = [&](const std::string& what) -> std::unique_ptr<ChildProcess> {
        if (error) *error = what;
        return nullptr;
    };
    // Every handle the child gets is made inheritable here and named in the
    // handle list, so no other inheritable handle of this process leaks into it.
    std::vector<HANDLE> owned;  // closed on every path once the child started (or failed)
    auto close_owned = [&] {
        for (HANDLE h : owned) CloseHandle(h);
    };
    HANDLE out = request.output != NO_HANDLE ? inheritable_copy(win::to_handle(request.output)) : null_device();
    HANDLE in = null_device();
    // Both handles are checked together, and whichever one did open is closed here, since owned is
    // still empty at this point.
    if (!out || out == INVALID_HANDLE_VALUE || !in || in == INVALID_HANDLE_VALUE) {
        if (out && out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (in && in != INVALID_HANDLE_VALUE) CloseHandle(in);
        return fail("não foi possível preparar a saída do processo: " + win::error_text(GetLastError()));
    }
    owned.push_back(out);
    owned.push_back(in);

    std::vector<std::string> arguments = request.arguments;
    HANDLE our_write = nullptr, our_read = nullptr;
    if (request.with_pipes) {
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        HANDLE child_read = nullptr, child_write = nullptr;
        // Two inheritable anonymous pipes: child_read/our_write carries data to the child, and
        // our_read/child_write carries data back.
        if (!CreatePipe(&child_read, &our_write, &sa, 0)) {
            close_owned();
            return fail("não foi possível criar os canais: " + win::error_text(GetLastError()));
        }
        owned.push_back(child_read);
        // The first pipe's child end is already in owned, but our_write is not, so it is closed
        // separately.
        if (!CreatePipe(&our_read, &child_write, &sa, 0)) {
            const DWORD code = GetLastError();
            close_owned();
            CloseHandle(our_write);
            return fail("não foi possível criar os canais: " + win::error_text(code));
        }
        owned.push_back(child_write);
        // Our ends are made non-inheritable so that they cannot reach this child or any later one.
        SetHandleInformation(our_write, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(our_read, HANDLE_FLAG_INHERIT, 0);
        // The child learns its pipe ends as numeric handle values in one appended argument; for
        // example, handles 420 and 432 give the prefix followed by "420,432".
        arguments.push_back(request.pipe_argument_prefix +
                            std::to_string(reinterpret_cast<std::uintptr_t>(child_read)) + "," +
                            std::to_string(reinterpret_cast<std::uintptr_t>(child_write)));
    }
    auto close_ours = [&] {
        if (our_write) CloseHandle(our_write);
        if (our_read) CloseHandle(our_read);
    };

    std::wstring command = win::widen(windows_command_line(to_utf8(request.program), arguments));
    std::vector<HANDLE> inherit(owned.begin(), owned.end());
    if (inherit.size() > 1 && inherit[0] == inherit[1]) inherit.erase(inherit.begin());

    // A first call with nullptr gives the needed size; the buffer is then initialised to hold one
    // attribute, the handle list that limits inheritance to inherit's entries.
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size);
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                              inherit.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    // Standard output and error share one handle, so the child's two streams merge into the same
    // file or NUL.
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = out;
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    // A program named with a path runs exactly that file; a bare name is
    // searched on the search path by CreateProcessW's own rules.
    const std::wstring application = request.program.has_parent_path() ? request.program.wstring() : std::wstring();
    // The child is created suspended so that it can join the job before it runs or starts helpers.
    // Inheritance must be TRUE for the handle list to take effect, and CREATE_NO_WINDOW keeps a
    // console child from opening a window.
    const BOOL ok = CreateProcessW(application.empty() ? nullptr : application.c_str(), command.data(), nullptr,
                                   nullptr, TRUE,
                                   EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED |
                                       CREATE_UNICODE_ENVIRONMENT,
                                   nullptr, nullptr, &si.StartupInfo, &pi);
    // Saved before the cleanup calls can overwrite it.
    const DWORD spawn_error = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    // Once the child exists it holds its own copies, so the parent's child-side handles are closed
    // on both the success and the failure path.
    close_owned();
    if (!ok) {
        close_ours();
        return fail("não foi possível iniciar " + to_utf8(request.program) + ": " + win::error_text(spawn_error));
    }
    // Job failures are tolerated: without a job, kill falls back to the single process. The
    // kill-on-close limit is set only when helpers should end with the child, and it is set before
    // assignment.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job && request.helpers_end_with_child) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }
    if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    // The thread resumes only after job assignment, and its handle is not needed after that.
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    if (request.with_pipes) {
        // The caller receives our pipe ends and then owns them; without a PipeEnds they are closed
        // here, leaving the child's pipe ends with no peer.
        if (pipes) {
            pipes->to_child = win::from_handle(our_write);
            pipes->from_child = win::from_handle(our_read);
        } else {
            close_ours();
        }
    }
    return std::make_unique<WindowsChild>(pi.hProcess, job, pi.dwProcessId, request.helpers_end_with_child);
}

// Starts the program with no console and no inherited handles, and does not track it: both
// returned handles are closed at once.
bool start_detached(const fs::path& program, const std::vector<std::string>& arguments, std::string* error) {
    std::wstring command = win::widen(windows_command_line(to_utf8(program), arguments));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    const std::wstring application = program.has_parent_path() ? program.wstring() : std::wstring();
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
        if (error) *error = "não foi possível iniciar " + to_utf8(program) + ": " + win::error_text(GetLastError());
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// Writes raw bytes to standard error; failures and partial writes are ignored.
void write_standard_error(std::string_view text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

namespace {
// A manual-reset, initially unset event created on first call; once set it stays set, so every
// waiter wakes.
HANDLE stop_event() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}
// Handles every console event type by setting the stop event, and returns TRUE so the default
// handler, which would end the process, is skipped.
BOOL WINAPI on_console_event(DWORD) {
    SetEvent(stop_event());
    return TRUE;
}
}  // namespace

// Creates the event up front so that the console handler only has to set it.
void block_stop_signals() {
    stop_event();
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_signal() { WaitForSingleObject(stop_event(), INFINITE); }

// Returns the byte count, 0 at end of stream (the writer closed the pipe or the file ended) and -1
// on other errors; requests are capped at 1 GiB to fit a DWORD.
long read_some(NativeHandle handle, char* buffer, std::size_t size) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (ReadFile(win::to_handle(handle), buffer, want, &got, nullptr)) return static_cast<long>(got);
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return -1;
}

// Loops because WriteFile may write fewer bytes than asked; each chunk is at most 1 GiB, and the
// first failure stops the loop.
bool write_all(NativeHandle handle, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        if (!WriteFile(win::to_handle(handle), p, chunk, &written, nullptr)) return false;
        p += written;
        left -= written;
    }
    return true;
}

void close_handle(NativeHandle handle) {
    if (handle != NO_HANDLE) CloseHandle(win::to_handle(handle));
}

// Creates the file or truncates an existing one, shared for reading and writing; from_handle maps
// a failed open to -1.
NativeHandle open_output_file(const fs::path& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return win::from_handle(h);
}

}  // namespace kestrovan::platform
