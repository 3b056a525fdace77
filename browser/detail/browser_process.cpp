#include "browser/detail/browser_process.h"

#include <chrono>
#include <cstdint>

#include "browser/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kestrovan::browser::detail {

namespace {
constexpr std::size_t KEPT_LINES = 60;
}

std::vector<std::string> BrowserProcess::recent_output() const {
    std::lock_guard lk(lines_mu_);
    return {lines_.begin(), lines_.end()};
}

#ifdef _WIN32

namespace {
std::wstring _widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Quotes one argument the way CommandLineToArgvW splits it back.
std::wstring _quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"') {
            out.append(slashes * 2 + 1, L'\\');
        } else {
            out.append(slashes, L'\\');
        }
        out.push_back(c);
        slashes = 0;
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}
}  // namespace

std::unique_ptr<BrowserProcess> BrowserProcess::spawn(const std::filesystem::path& exe, std::vector<std::string> args,
                                                      NativeHandle& to_browser, NativeHandle& from_browser,
                                                      LineFn on_line) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE child_in = nullptr, our_out = nullptr;   // we write, the browser reads
    HANDLE our_in = nullptr, child_out = nullptr;   // the browser writes, we read
    HANDLE log_read = nullptr, log_write = nullptr;
    if (!CreatePipe(&child_in, &our_out, &sa, 0) || !CreatePipe(&our_in, &child_out, &sa, 0) ||
        !CreatePipe(&log_read, &log_write, &sa, 0)) {
        throw BrowserError("Failed to launch the browser: cannot create pipes");
    }
    SetHandleInformation(our_out, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(our_in, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(log_read, HANDLE_FLAG_INHERIT, 0);
    // The browser learns its pipe handles from the switch; only these handles are inherited.
    args.push_back("--remote-debugging-io-pipes=" + std::to_string(reinterpret_cast<std::uintptr_t>(child_in)) + "," +
                   std::to_string(reinterpret_cast<std::uintptr_t>(child_out)));
    std::wstring cmd = _quote(exe.wstring());
    for (const auto& a : args) cmd += L" " + _quote(_widen(a));

    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size);
    HANDLE inherit[3] = {child_in, child_out, log_write};
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof(inherit), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nullptr;
    si.StartupInfo.hStdOutput = log_write;
    si.StartupInfo.hStdError = log_write;
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                                   EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                                   nullptr, &si.StartupInfo, &pi);
    DeleteProcThreadAttributeList(attrs);
    CloseHandle(child_in);
    CloseHandle(child_out);
    CloseHandle(log_write);
    if (!ok) {
        CloseHandle(our_out);
        CloseHandle(our_in);
        CloseHandle(log_read);
        throw BrowserError("Failed to launch the browser " + exe.string() + ": error " +
                           std::to_string(GetLastError()));
    }
    std::unique_ptr<BrowserProcess> proc(new BrowserProcess());
    // Everything the browser starts stays in the job and dies with it.
    proc->job_ = CreateJobObjectW(nullptr, nullptr);
    if (proc->job_) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(proc->job_, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        AssignProcessToJobObject(proc->job_, pi.hProcess);
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    proc->process_ = pi.hProcess;
    proc->pid_ = static_cast<long>(pi.dwProcessId);
    proc->on_line_ = std::move(on_line);
    to_browser = our_out;
    from_browser = our_in;
    proc->drain_ = std::thread([p = proc.get(), log_read] { p->_drain(log_read); });
    return proc;
}

void BrowserProcess::_drain(NativeHandle out) {
    std::string partial;
    char buf[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(out), buf, sizeof(buf), &got, nullptr) || got == 0) break;
        partial.append(buf, got);
        std::size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, nl);
            partial.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            {
                std::lock_guard lk(lines_mu_);
                lines_.push_back(line);
                if (lines_.size() > KEPT_LINES) lines_.pop_front();
            }
            if (on_line_) on_line_(line);
        }
    }
    CloseHandle(static_cast<HANDLE>(out));
}

bool BrowserProcess::wait_exit(Milliseconds limit) {
    return WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

void BrowserProcess::kill_all() {
    if (reaped_) return;
    reaped_ = true;
    if (job_) {
        TerminateJobObject(static_cast<HANDLE>(job_), 1);
    } else if (process_) {
        TerminateProcess(static_cast<HANDLE>(process_), 1);
    }
    if (process_) WaitForSingleObject(static_cast<HANDLE>(process_), 5000);
    if (drain_.joinable()) {
        CancelSynchronousIo(drain_.native_handle());
        drain_.join();
    }
    if (process_) CloseHandle(static_cast<HANDLE>(process_));
    if (job_) CloseHandle(static_cast<HANDLE>(job_));
    process_ = job_ = nullptr;
}

BrowserProcess::~BrowserProcess() { kill_all(); }

#else

namespace {
// A pipe whose ends sit above the fds the child uses (0-4), close-on-exec.
bool _high_pipe(int fds[2]) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        fds[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
        ::close(raw[i]);
    }
    return fds[0] >= 0 && fds[1] >= 0;
}
}  // namespace

std::unique_ptr<BrowserProcess> BrowserProcess::spawn(const std::filesystem::path& exe, std::vector<std::string> args,
                                                      NativeHandle& to_browser, NativeHandle& from_browser,
                                                      LineFn on_line) {
    int in_pipe[2] = {-1, -1};   // browser reads [0] as fd 3, we write [1]
    int out_pipe[2] = {-1, -1};  // browser writes [1] as fd 4, we read [0]
    int log_pipe[2] = {-1, -1};  // browser's stdout and stderr
    auto close_all = [&] {
        for (int* p : {in_pipe, out_pipe, log_pipe}) {
            for (int i = 0; i < 2; ++i) {
                if (p[i] >= 0) ::close(p[i]);
                p[i] = -1;
            }
        }
    };
    if (!_high_pipe(in_pipe) || !_high_pipe(out_pipe) || !_high_pipe(log_pipe)) {
        close_all();
        throw BrowserError("Failed to launch the browser: cannot create pipes");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, log_pipe[1], 2);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 3);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 4);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF));

    const std::string exe_str = exe.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe_str.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe_str.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(log_pipe[1]);
    in_pipe[0] = out_pipe[1] = log_pipe[1] = -1;
    if (rc != 0) {
        close_all();
        throw BrowserError("Failed to launch the browser " + exe_str + ": " + std::strerror(rc));
    }
    std::unique_ptr<BrowserProcess> proc(new BrowserProcess());
    proc->pid_ = pid;
    proc->on_line_ = std::move(on_line);
    if (::pipe2(proc->wake_, O_CLOEXEC) != 0) proc->wake_[0] = proc->wake_[1] = -1;
    to_browser = in_pipe[1];
    from_browser = out_pipe[0];
    const int log_fd = log_pipe[0];
    proc->drain_ = std::thread([p = proc.get(), log_fd] { p->_drain(log_fd); });
    return proc;
}

void BrowserProcess::_drain(NativeHandle out) {
    std::string partial;
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{out, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        const ssize_t n = ::read(out, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, nl);
            partial.erase(0, nl + 1);
            {
                std::lock_guard lk(lines_mu_);
                lines_.push_back(line);
                if (lines_.size() > KEPT_LINES) lines_.pop_front();
            }
            if (on_line_) on_line_(line);
        }
    }
    ::close(out);
}

bool BrowserProcess::wait_exit(Milliseconds limit) {
    if (reaped_) return true;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Look without reaping: while the exited browser is a zombie its pid
        // (and so its process group id) cannot be given to another process,
        // so its helpers can still be signalled safely. Only then is it reaped,
        // and a reaped pid is never signalled again.
        siginfo_t info{};
        const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r < 0 && errno == ECHILD) {
            reaped_ = true;
            return true;
        }
        if (r == 0 && info.si_pid == static_cast<pid_t>(pid_)) {
            ::killpg(static_cast<pid_t>(pid_), SIGKILL);
            int status = 0;
            while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void BrowserProcess::kill_all() {
    if (!reaped_) {
        // Not reaped yet, so the pid is still ours (a zombie at worst): the
        // whole group, the browser and its helper processes.
        ::killpg(static_cast<pid_t>(pid_), SIGKILL);
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        int status = 0;
        while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    if (wake_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const auto w = ::write(wake_[1], &b, 1);
    }
    if (drain_.joinable() && drain_.get_id() != std::this_thread::get_id()) drain_.join();
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

BrowserProcess::~BrowserProcess() { kill_all(); }

#endif

}  // namespace kestrovan::browser::detail

