/*
 * Collects bytes across reads and hands out each NUL-terminated message in order; the tail after
 * the last NUL waits in buffer_ for the next feed.
 */
#include "browser/detail/nul_framer.h"

namespace kestrovan::browser::detail {

void NulFramer::feed(std::string_view chunk, const std::function<void(std::string&&)>& on_message) {
    while (!chunk.empty()) {
        const auto nul = chunk.find('\0');
        if (nul == std::string_view::npos) {
            buffer_.append(chunk);
            return;
        }
        // With nothing buffered, the message is copied straight from the chunk; the swap leaves
        // buffer_ empty for the next message.
        if (buffer_.empty()) {
            on_message(std::string(chunk.substr(0, nul)));
        } else {
            buffer_.append(chunk.substr(0, nul));
            std::string message;
            message.swap(buffer_);
            on_message(std::move(message));
        }
        chunk.remove_prefix(nul + 1);
    }
}

}  // namespace kestrovan::browser::detail
