#include "platform/pipe.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win/wide.h"

namespace kestrovan::platform {

namespace {

// Anonymous pipes only do synchronous input and output, so a blocked ReadFile
// or WriteFile is ended from another thread with CancelSynchronousIo on the
// blocked thread. The calls run between begin() and end(); cancel_blocked()
// cancels, under the same lock, only while one runs, so it never cancels
// another call of that thread. The cancel is repeated until the call has
// left: one that lands just before the call starts finds nothing to cancel.
class BlockedCall {
public:
    ~BlockedCall() {
        if (thread_) CloseHandle(thread_);
    }
    // False when a cancel came first: the call must not start.
    bool begin() {
        std::lock_guard lock(mu_);
        if (cancelled_) return false;
        if (thread_) CloseHandle(thread_);
        thread_ = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_, THREAD_TERMINATE,
                        FALSE, 0);
        running_ = true;
        return true;
    }
    void end() {
        std::lock_guard lock(mu_);
        running_ = false;
    }
    bool cancelled() const {
        std::lock_guard lock(mu_);
        return cancelled_;
    }
    // Ends the running call (if any) and every later one.
    void cancel() {
        {
            std::lock_guard lock(mu_);
            cancelled_ = true;
        }
        cancel_running();
    }
    // Ends the running call (if any) without stopping later ones, as long as
    // `still` says so; true when one was running.
    bool cancel_running(const std::function<bool()>& still = [] { return true; }) {
        bool any = false;
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (!running_ || !still()) return any;
                any = true;
                if (thread_) CancelSynchronousIo(thread_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    mutable std::mutex mu_;
    HANDLE thread_ = nullptr;
    bool running_ = false;
    bool cancelled_ = false;
};

}  // namespace

bool create_pipe(NativeHandle& read_end, NativeHandle& write_end, std::string* error) {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) {
        if (error) *error = win::error_text(GetLastError());
        return false;
    }
    read_end = win::from_handle(r);
    write_end = win::from_handle(w);
    return true;
}

struct PipeReader::State {
    HANDLE handle;
    BlockedCall call;
};

PipeReader::PipeReader(NativeHandle handle) : state_(std::make_unique<State>()) {
    state_->handle = win::to_handle(handle);
}

PipeReader::~PipeReader() { close(); }

long PipeReader::read(char* buffer, std::size_t size) {
    State& s = *state_;
    if (!s.handle || s.handle == INVALID_HANDLE_VALUE) return 0;
    if (!s.call.begin()) return 0;
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    const BOOL ok = ReadFile(s.handle, buffer, want, &got, nullptr);
    const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    s.call.end();
    if (ok) return static_cast<long>(got);
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF || code == ERROR_OPERATION_ABORTED ||
        s.call.cancelled()) {
        return 0;
    }
    return -1;
}

void PipeReader::cancel() { state_->call.cancel(); }

bool PipeReader::cancelled() const { return state_->call.cancelled(); }

void PipeReader::close() {
    if (state_->handle && state_->handle != INVALID_HANDLE_VALUE) CloseHandle(state_->handle);
    state_->handle = nullptr;
}

struct PipeWriter::State {
    HANDLE handle;
    BlockedCall call;
    // The deadline of the write under way, watched by a thread of its own
    // (started with the first write) that cancels a write past it.
    std::mutex mu;
    std::condition_variable changed;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::uint64_t deadline_write = 0;
    std::atomic<std::uint64_t> current_write{0};  // 0 between writes
    std::uint64_t writes = 0;
    bool stopping = false;
    std::thread watchdog;

    void watch() {
        std::unique_lock lock(mu);
        while (!stopping) {
            if (!deadline) {
                changed.wait(lock);
                continue;
            }
            const auto until = *deadline;
            const std::uint64_t write = deadline_write;
            if (changed.wait_until(lock, until) == std::cv_status::timeout && deadline == until &&
                deadline_write == write) {
                deadline.reset();
                lock.unlock();
                // Only that write: a later one has its own deadline.
                call.cancel_running([this, write] { return current_write == write; });
                lock.lock();
            }
        }
    }
};

PipeWriter::PipeWriter(NativeHandle handle) : state_(std::make_unique<State>()) {
    state_->handle = win::to_handle(handle);
}

PipeWriter::~PipeWriter() {
    cancel();
    {
        std::lock_guard lock(state_->mu);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (state_->watchdog.joinable()) state_->watchdog.join();
    close();
}

bool PipeWriter::write_all(std::string_view data, std::chrono::milliseconds limit) {
    State& s = *state_;
    if (!s.handle || s.handle == INVALID_HANDLE_VALUE) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    {
        std::lock_guard lock(s.mu);
        if (!s.watchdog.joinable()) s.watchdog = std::thread([&s] { s.watch(); });
        s.deadline = until;
        s.deadline_write = ++s.writes;
        s.current_write = s.deadline_write;
    }
    s.changed.notify_all();
    const char* p = data.data();
    std::size_t left = data.size();
    bool ok = true;
    while (ok && left > 0) {
        if (std::chrono::steady_clock::now() >= until || !s.call.begin()) {
            ok = false;
            break;
        }
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 20));
        ok = WriteFile(s.handle, p, chunk, &written, nullptr) != 0;
        s.call.end();
        p += written;
        left -= written;
    }
    {
        std::lock_guard lock(s.mu);
        s.deadline.reset();
        s.current_write = 0;
    }
    s.changed.notify_all();
    return ok && left == 0;
}

void PipeWriter::cancel() { state_->call.cancel(); }

void PipeWriter::close() {
    if (state_->handle && state_->handle != INVALID_HANDLE_VALUE) CloseHandle(state_->handle);
    state_->handle = nullptr;
}

}  // namespace kestrovan::platform
