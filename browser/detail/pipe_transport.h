// The launch pipe (--remote-debugging-pipe): we write NUL-terminated JSON to the
// browser's input and read its output. POSIX file descriptors, or Windows handles.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "browser/detail/transport.h"

namespace kestrovan::browser::detail {

#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

class PipeTransport : public Transport {
public:
    // Takes ownership of both ends: `to_browser` is written, `from_browser` read.
    PipeTransport(NativeHandle to_browser, NativeHandle from_browser);
    // A write the browser does not take within `limit` fails (and so ends the
    // connection): a stopped browser with a full pipe never blocks a caller.
    void set_write_timeout(std::chrono::milliseconds limit) { write_timeout_ = limit; }
    ~PipeTransport() override;
    PipeTransport(const PipeTransport&) = delete;
    PipeTransport& operator=(const PipeTransport&) = delete;

    void start(MessageFn on_message, CloseFn on_close) override;
    bool send(std::string_view message) override;
    void close() override;

private:
    void _read_loop(MessageFn on_message, CloseFn on_close);
    bool _write_all(const char* data, std::size_t size);

    NativeHandle to_browser_;
    NativeHandle from_browser_;
#ifndef _WIN32
    int wake_[2] = {-1, -1};
#endif
    std::mutex write_mu_;
    std::chrono::milliseconds write_timeout_{10000};
    std::atomic<bool> closing_{false};
    std::atomic<bool> reader_done_{false};
    std::thread reader_;
};

}  // namespace kestrovan::browser::detail
