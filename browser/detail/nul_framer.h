// Splits the pipe's byte stream into messages: every message is JSON followed
// by one NUL byte. A read may hold part of a message or several messages.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrovan::browser::detail {

class NulFramer {
public:
    // Feeds a chunk; calls `on_message` once per completed message, in order.
    void feed(std::string_view chunk, const std::function<void(std::string&&)>& on_message);
    // Bytes of an unfinished message held back.
    std::size_t pending() const { return buffer_.size(); }

private:
    std::string buffer_;
};

}  // namespace kestrovan::browser::detail
