// A message channel to the browser: the launch pipe or a WebSocket. One reader
// thread per transport delivers whole messages and, once, the end of the channel.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrovan::browser::detail {

class Transport {
public:
    using MessageFn = std::function<void(std::string&& message)>;
    using CloseFn = std::function<void(const std::string& reason)>;

    virtual ~Transport() = default;
    // Starts the reader thread. `on_message` and then, exactly once, `on_close`
    // are called on it.
    virtual void start(MessageFn on_message, CloseFn on_close) = 0;
    // Sends one message; safe from any thread. False when the channel is gone.
    virtual bool send(std::string_view message) = 0;
    // Closes the channel and joins the reader thread. Never call it on the reader thread.
    virtual void close() = 0;
};

}  // namespace kestrovan::browser::detail
