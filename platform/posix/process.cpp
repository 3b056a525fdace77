/*
 * Starts child processes with posix_spawn and tracks each through PosixChild, which reaps it once
 * and keeps its exit code. spawn_process gives the child /dev/null or the caller's output on
 * descriptors 0 to 2, and on request two pipe ends at 3 and 4. It also makes the child lead its
 * own process group with default signal handling. With helpers_end_with_child set, wait_for
 * detects the exit without reaping, so the group is killed while its id is still reserved. The
 * remaining functions block and await stop signals and do plain descriptor input and output.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment, passed unchanged to every child.
extern char** environ;

namespace kestrovan::platform {

namespace fs = std::filesystem;

namespace {

// A normal exit gives its status. Death by a signal gives 128 plus the signal number, so SIGKILL
// (9) gives 137. Anything else gives -1.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

class PosixChild final : public ChildProcess {
public:
    PosixChild(pid_t pid, bool helpers_end_with_child) : pid_(pid), end_group_(helpers_end_with_child) {}

    long id() const override { return static_cast<long>(pid_); }

    // Polls every 10 ms rather than blocking, so a zero timeout checks once. Absent means still
    // running at the deadline or an unexpected wait error.
    std::optional<int> wait_for(std::chrono::milliseconds timeout) override {
        if (reaped_) return exit_code_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (end_group_) {
                // Look without reaping: while the exited child is a zombie its
                // number (and so its group's) cannot pass to another process,
                // so the helpers left in its group are ended safely first.
                siginfo_t info{};
                const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
                // ECHILD means the pid is not, or no longer, our child, so -1 is reported.
                if (r < 0 && errno == ECHILD) return mark_gone();
                if (r == 0 && info.si_pid == pid_) {
                    ::kill(-pid_, SIGKILL);
                    reap_blocking();
                    return exit_code_;
                }
                if (r < 0 && errno != EINTR) return std::nullopt;
            } else {
                int status = 0;
                // With WNOHANG, 0 means still running; r == pid_ means the child was reaped by
                // this call.
                const pid_t r = ::waitpid(pid_, &status, WNOHANG);
                if (r == pid_) {
                    reaped_ = true;
                    exit_code_ = exit_code_of(status);
                    return exit_code_;
                }
                if (r < 0 && errno == ECHILD) return mark_gone();
                if (r < 0 && errno != EINTR) return std::nullopt;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Signals the group first, then the child directly in case the group signal missed it. SIGKILL
    // cannot be caught, so the blocking reap returns once the child dies.
    bool kill() override {
        if (reaped_) return true;
        // Not reaped yet, so the number is still ours (a zombie at worst): the
        // child leads its own process group, and its helpers end with it.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        return reap_blocking();
    }

private:
    // Retries only on EINTR. False only when the wait fails with something other than ECHILD;
    // every failed wait leaves exit_code_ at -1.
    bool reap_blocking() {
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        reaped_ = true;  // reaped now, or by someone else before: never signalled again
        if (r != pid_) {
            const bool gone = errno == ECHILD;
            exit_code_ = -1;
            return gone;
        }
        exit_code_ = exit_code_of(status);
        return true;
    }

    // Reaped elsewhere (or never ours): its exit code is unknown.
    std::optional<int> mark_gone() {
        reaped_ = true;
        exit_code_ = -1;
        return exit_code_;
    }

    pid_t pid_;
    bool end_group_;
    bool reaped_ = false;
    std::optional<int> exit_code_;
};

// Descriptors 0 to 4 are the child's standard and pipe descriptors; ours are
// moved above them so one dup2 can never overwrite another.
int high_descriptor(int fd) {
    // For example, a pipe end that got descriptor 3 is copied to the lowest free number from 5 up,
    // with close-on-exec, and 3 is closed. A failed copy yields -1 after the original is closed.
    if (fd < 0 || fd > 4) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 5);
    ::close(fd);
    return moved;
}

// Both ends are close-on-exec, so the child sees them only through the dup2 actions. On failure,
// any end already open stays in fds for close_all.
bool make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    fds[0] = high_descriptor(fds[0]);
    fds[1] = high_descriptor(fds[1]);
    return fds[0] >= 0 && fds[1] >= 0;
}

bool has_slash(const fs::path& p) { return p.native().find('/') != std::string::npos; }

}  // namespace

std::unique_ptr<ChildProcess> spawn_process(const SpawnRequest& request, PipeEnds* pipes, std::string* error) {
    auto fail = [&](const std::string& what) -> std::unique_ptr<ChildProcess> {
        if (error) *error = what;
        return nullptr;
    };
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
            if (fd >= 0) ::close(fd);
        }
    };
    // If to_child succeeds and from_child fails, close_all still releases to_child's ends.
    if (request.with_pipes && (!make_pipe(to_child) || !make_pipe(from_child))) {
        const std::string why = std::strerror(errno);
        close_all();
        return fail("não foi possível criar os canais: " + why);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (request.output >= 0) {
        // dup2 gives the child copies without close-on-exec; the caller's own descriptor is
        // untouched.
        posix_spawn_file_actions_adddup2(&actions, static_cast<int>(request.output), 1);
        posix_spawn_file_actions_adddup2(&actions, static_cast<int>(request.output), 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (request.with_pipes) {
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 3);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 4);
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // The child starts with nothing blocked and with SIGPIPE, SIGINT and SIGTERM at their
    // defaults, whatever this process blocked or ignored. Process group 0 makes the child lead a
    // new group whose id is its pid, which kill(-pid_) relies on.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF));

    const std::string program = request.program.string();
    std::vector<std::string> strings;
    strings.reserve(request.arguments.size() + 1);
    strings.push_back(program);
    strings.insert(strings.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    // argv points into strings, which stays unchanged until the spawn call returns; the final null
    // ends the vector.
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // A name without a slash is searched in PATH. Any slash, as in bin/tool, makes it a path
    // relative to the current folder.
    const int rc = has_slash(request.program)
                       ? ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                       : ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child's ends are closed whether or not the spawn succeeded. A write end left open here
    // would keep the parent from ever reading end of stream.
    if (request.with_pipes) {
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_child[0] = from_child[1] = -1;
    }
    if (rc != 0) {
        close_all();
        return fail("não foi possível iniciar " + program + ": " + std::strerror(rc));
    }
    if (request.with_pipes) {
        if (pipes) {
            pipes->to_child = to_child[1];
            pipes->from_child = from_child[0];
        } else {
            // With no PipeEnds to take them, the parent's ends are closed too, so the child reads
            // end of stream on 3.
            close_all();
        }
    }
    return std::make_unique<PosixChild>(pid, request.helpers_end_with_child);
}

bool start_detached(const fs::path& program, const std::vector<std::string>& arguments, std::string* error) {
    SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    // No output and no pipes, so all three standard streams go to /dev/null.
    auto child = spawn_process(request, nullptr, error);
    if (!child) return false;
    // Reaped in the background so it never lingers as a zombie.
    std::thread([c = std::move(child)] { c->wait_for(std::chrono::hours(24 * 365)); }).detach();
    return true;
}

void write_standard_error(std::string_view text) {
    // One write call: a short or failed write is not retried.
    [[maybe_unused]] const auto n = ::write(2, text.data(), text.size());
}

namespace {
sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}
}  // namespace

// Threads inherit the mask, so calling this before starting any thread leaves sigwait as the only
// receiver of SIGINT and SIGTERM.
void block_stop_signals() {
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void wait_for_stop_signal() {
    const sigset_t signals = stop_signals();
    int received = 0;
    // sigwait returns nonzero only on error, so the loop repeats until a stop signal is actually
    // taken.
    while (sigwait(&signals, &received) != 0) {
    }
}

long read_some(NativeHandle handle, char* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(static_cast<int>(handle), buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

bool write_all(NativeHandle handle, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // A short write advances p, and the loop writes the rest.
        const ssize_t n = ::write(static_cast<int>(handle), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void close_handle(NativeHandle handle) {
    // NO_HANDLE and any other negative value are ignored.
    if (handle >= 0) ::close(static_cast<int>(handle));
}

NativeHandle open_output_file(const fs::path& path) {
    // Mode 0644 is reduced by the umask, and an existing file is truncated; failure gives -1,
    // which equals NO_HANDLE. Close-on-exec means a child receives it only through
    // SpawnRequest::output.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace kestrovan::platform
