/*
 * A reader thread reads the browser's output in chunks of up to 256 KiB, the NulFramer cuts those
 * chunks into messages for on_message, and on_close gets one reason when reading stops. send
 * appends the NUL under write_mu_. close cancels both ends, closes the write end, joins the reader
 * and then closes the read end.
 */
#include "browser/detail/pipe_transport.h"

#include <vector>

#include "browser/detail/nul_framer.h"

namespace kestrovan::browser::detail {

namespace {
constexpr std::size_t READ_CHUNK = 256 * 1024;
}  // namespace

PipeTransport::PipeTransport(platform::NativeHandle to_browser, platform::NativeHandle from_browser)
    : to_browser_(to_browser), from_browser_(from_browser) {}

PipeTransport::~PipeTransport() { close(); }

void PipeTransport::start(MessageFn on_message, CloseFn on_close) {
    reader_ = std::thread([this, m = std::move(on_message), c = std::move(on_close)]() mutable {
        _read_loop(std::move(m), std::move(c));
    });
}

bool PipeTransport::send(std::string_view message) {
    std::lock_guard lock(write_mu_);
    // Once closing has begun, send refuses without touching the pipe.
    if (closing_) return false;
    std::string framed;
    framed.reserve(message.size() + 1);
    framed.append(message);
    framed.push_back('\0');
    return to_browser_.write_all(framed, write_timeout_);
}

void PipeTransport::_read_loop(MessageFn on_message, CloseFn on_close) {
    NulFramer framer;
    std::vector<char> buf(READ_CHUNK);
    std::string reason = "the browser closed the pipe";
    for (;;) {
        const long n = from_browser_.read(buf.data(), buf.size());
        if (n < 0) {
            reason = "pipe read failed";
            break;
        }
        if (n == 0) {
            // A zero-byte read after cancel means close() ended the loop, not the browser.
            if (from_browser_.cancelled()) reason = "connection closed";
            break;
        }
        framer.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), on_message);
    }
    on_close(reason);
}

void PipeTransport::close() {
    // Stop first: a writer waiting for room in a full pipe holds the write lock.
    const bool first = !closing_.exchange(true);
    if (first) {
        to_browser_.cancel();
        from_browser_.cancel();
    }
    {
        std::lock_guard lock(write_mu_);
        if (first) to_browser_.close();
    }
    // The join is skipped on the reader thread itself, e.g. when close is called from on_close.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    // The read end is closed only once no reader thread is left. When close runs on the reader
    // thread, reader_ is still joinable, so the read end is not closed here.
    if (first && !reader_.joinable()) from_browser_.close();
}

}  // namespace kestrovan::browser::detail
