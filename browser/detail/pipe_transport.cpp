#include "browser/detail/pipe_transport.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "browser/detail/nul_framer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace kestrovan::browser::detail {

namespace {
constexpr std::size_t READ_CHUNK = 256 * 1024;

#ifndef _WIN32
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
#endif
}  // namespace

PipeTransport::PipeTransport(NativeHandle to_browser, NativeHandle from_browser)
    : to_browser_(to_browser), from_browser_(from_browser) {
#ifndef _WIN32
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        wake_[0] = wake_[1] = -1;
    }
    // Our end only: writes wait in poll() with a deadline instead of in write().
    if (to_browser_ >= 0) {
        const int flags = ::fcntl(to_browser_, F_GETFL);
        if (flags >= 0) ::fcntl(to_browser_, F_SETFL, flags | O_NONBLOCK);
    }
#endif
}

PipeTransport::~PipeTransport() { close(); }

void PipeTransport::start(MessageFn on_message, CloseFn on_close) {
    reader_ = std::thread([this, m = std::move(on_message), c = std::move(on_close)]() mutable {
        _read_loop(std::move(m), std::move(c));
    });
}

bool PipeTransport::send(std::string_view message) {
    std::lock_guard lock(write_mu_);
    if (closing_) return false;
    std::string framed;
    framed.reserve(message.size() + 1);
    framed.append(message);
    framed.push_back('\0');
    return _write_all(framed.data(), framed.size());
}

#ifdef _WIN32

bool PipeTransport::_write_all(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(size > (1u << 20) ? (1u << 20) : size);
        if (!WriteFile(static_cast<HANDLE>(to_browser_), data, chunk, &written, nullptr)) return false;
        data += written;
        size -= written;
    }
    return true;
}

void PipeTransport::_read_loop(MessageFn on_message, CloseFn on_close) {
    NulFramer framer;
    std::vector<char> buf(READ_CHUNK);
    std::string reason = "pipe closed";
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(from_browser_), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) ||
            got == 0) {
            break;
        }
        framer.feed(std::string_view(buf.data(), got), on_message);
    }
    on_close(reason);
    reader_done_ = true;
}

void PipeTransport::close() {
    {
        std::lock_guard lock(write_mu_);
        if (closing_.exchange(true)) {
            if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
            return;
        }
        if (to_browser_) CloseHandle(static_cast<HANDLE>(to_browser_));
        to_browser_ = nullptr;
    }
    if (reader_.joinable()) {
        // The read may not have started when the first cancel lands: cancel
        // again until the reader has ended.
        while (!reader_done_) {
            CancelSynchronousIo(reader_.native_handle());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader_.join();
    }
    if (from_browser_) CloseHandle(static_cast<HANDLE>(from_browser_));
    from_browser_ = nullptr;
}

#else

bool PipeTransport::_write_all(const char* data, std::size_t size) {
    SigpipeGuard guard;
    const auto until = std::chrono::steady_clock::now() + write_timeout_;
    while (size > 0) {
        if (closing_) return false;
        const ssize_t n = ::write(to_browser_, data, size);
        if (n >= 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // The pipe is full: the browser is not reading. Wait for room, for our
        // own close, or for the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{to_browser_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        const int r = ::poll(fds, wake_[0] >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (r < 0 && errno != EINTR) return false;
        if (r > 0 && fds[1].revents != 0) return false;
        if (r > 0 && (fds[0].revents & (POLLERR | POLLHUP)) != 0) return false;
    }
    return true;
}

void PipeTransport::_read_loop(MessageFn on_message, CloseFn on_close) {
    NulFramer framer;
    std::vector<char> buf(READ_CHUNK);
    std::string reason = "the browser closed the pipe";
    for (;;) {
        pollfd fds[2] = {{from_browser_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            reason = "pipe poll failed";
            break;
        }
        if (fds[1].revents != 0) {
            reason = "connection closed";
            break;
        }
        const ssize_t n = ::read(from_browser_, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            reason = "pipe read failed";
            break;
        }
        if (n == 0) break;
        framer.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), on_message);
    }
    on_close(reason);
}

void PipeTransport::close() {
    // Wake first: a writer waiting for room in a full pipe holds the write lock.
    const bool first = !closing_.exchange(true);
    if (first && wake_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const auto w = ::write(wake_[1], &b, 1);
    }
    {
        std::lock_guard lock(write_mu_);
        if (first && to_browser_ >= 0) {
            ::close(to_browser_);
            to_browser_ = -1;
        }
    }
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    if (first) {
        if (from_browser_ >= 0) ::close(from_browser_);
        from_browser_ = -1;
        for (int& fd : wake_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
}

#endif

}  // namespace kestrovan::browser::detail
