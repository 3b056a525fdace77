// The launch pipe (--remote-debugging-pipe): we write NUL-terminated JSON to the
// browser's input and read its output, through the platform layer's pipe ends.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "browser/detail/transport.h"
#include "platform/pipe.h"

namespace kestrovan::browser::detail {

class PipeTransport : public Transport {
public:
    // Takes ownership of both ends: `to_browser` is written, `from_browser` read.
    PipeTransport(platform::NativeHandle to_browser, platform::NativeHandle from_browser);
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

    platform::PipeWriter to_browser_;
    platform::PipeReader from_browser_;
    std::mutex write_mu_;
    std::chrono::milliseconds write_timeout_{10000};
    std::atomic<bool> closing_{false};
    std::thread reader_;
};

}  // namespace kestrovan::browser::detail
