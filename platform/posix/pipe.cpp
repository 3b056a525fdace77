#include "platform/pipe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace kestrovan::platform {

namespace {

// Descriptors 0 to 4 are what a child gets as its standard and pipe
// descriptors; ours stay above them so no dup2 in a spawn overwrites another.
int high_descriptor(int fd) {
    if (fd < 0 || fd > 4) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 5);
    ::close(fd);
    return moved;
}

bool close_on_exec_pipe(int fds[2]) {
    fds[0] = fds[1] = -1;
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    fds[0] = high_descriptor(fds[0]);
    fds[1] = high_descriptor(fds[1]);
    if (fds[0] >= 0 && fds[1] >= 0) return true;
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    fds[0] = fds[1] = -1;
    return false;
}

// A pipe whose write end another thread writes to wake a poll() up.
class Wake {
public:
    Wake() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Wake() {
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    int fd() const { return fds_[0]; }
    void raise() {
        if (fds_[1] < 0) return;
        const char b = 1;
        [[maybe_unused]] const auto w = ::write(fds_[1], &b, 1);
    }

private:
    int fds_[2] = {-1, -1};
};

// Writing to a pipe whose reader died raises SIGPIPE, which would end the whole
// program. The signal is blocked on this thread for the write, and a pending one
// is consumed before the mask is restored, so the write just fails with EPIPE.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    ~SigpipeGuard() {
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, SIGPIPE);
                const timespec zero{0, 0};
                while (sigtimedwait(&only, nullptr, &zero) == -1 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_{};
    bool was_pending_ = false;
};

}  // namespace

bool create_pipe(NativeHandle& read_end, NativeHandle& write_end, std::string* error) {
    int fds[2];
    if (!close_on_exec_pipe(fds)) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    read_end = fds[0];
    write_end = fds[1];
    return true;
}

struct PipeReader::State {
    int fd;
    Wake wake;
    std::atomic<bool> cancelled{false};
};

PipeReader::PipeReader(NativeHandle handle) : state_(std::make_unique<State>()) {
    state_->fd = static_cast<int>(handle);
}

PipeReader::~PipeReader() { close(); }

long PipeReader::read(char* buffer, std::size_t size) {
    State& s = *state_;
    for (;;) {
        if (s.cancelled || s.fd < 0) return 0;
        pollfd fds[2] = {{s.fd, POLLIN, 0}, {s.wake.fd(), POLLIN, 0}};
        const int r = ::poll(fds, s.wake.fd() >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (fds[1].revents != 0 || s.cancelled) return 0;
        const ssize_t n = ::read(s.fd, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR || errno == EAGAIN) continue;
        return -1;
    }
}

void PipeReader::cancel() {
    if (!state_->cancelled.exchange(true)) state_->wake.raise();
}

bool PipeReader::cancelled() const { return state_->cancelled; }

void PipeReader::close() {
    if (state_->fd >= 0) ::close(state_->fd);
    state_->fd = -1;
}

struct PipeWriter::State {
    int fd;
    Wake wake;
    std::atomic<bool> cancelled{false};
};

PipeWriter::PipeWriter(NativeHandle handle) : state_(std::make_unique<State>()) {
    state_->fd = static_cast<int>(handle);
    // Our end only: a write waits in poll() with a deadline instead of in write().
    if (state_->fd >= 0) {
        const int flags = ::fcntl(state_->fd, F_GETFL);
        if (flags >= 0) ::fcntl(state_->fd, F_SETFL, flags | O_NONBLOCK);
    }
}

PipeWriter::~PipeWriter() { close(); }

bool PipeWriter::write_all(std::string_view data, std::chrono::milliseconds limit) {
    State& s = *state_;
    if (s.fd < 0) return false;
    SigpipeGuard guard;
    const auto until = std::chrono::steady_clock::now() + limit;
    const char* p = data.data();
    std::size_t size = data.size();
    while (size > 0) {
        if (s.cancelled) return false;
        const ssize_t n = ::write(s.fd, p, size);
        if (n >= 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // The pipe is full: the child is not reading. Wait for room, for a
        // cancel, or for the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{s.fd, POLLOUT, 0}, {s.wake.fd(), POLLIN, 0}};
        const int r = ::poll(fds, s.wake.fd() >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (r < 0 && errno != EINTR) return false;
        if (r > 0 && fds[1].revents != 0) return false;
        if (r > 0 && (fds[0].revents & (POLLERR | POLLHUP)) != 0) return false;
    }
    return true;
}

void PipeWriter::cancel() {
    if (!state_->cancelled.exchange(true)) state_->wake.raise();
}

void PipeWriter::close() {
    if (state_->fd >= 0) ::close(state_->fd);
    state_->fd = -1;
}

}  // namespace kestrovan::platform
