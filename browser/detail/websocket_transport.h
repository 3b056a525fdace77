// The WebSocket channel used to attach to a browser started with
// --remote-debugging-port: Beast on a private io_context whose thread is the
// reader; writes are posted to it and sent one after another.
#pragma once

#include <memory>
#include <string>

#include "browser/detail/connection.h"
#include "browser/detail/transport.h"

namespace kestrovan::browser::detail {

// The browser's WebSocket address for an endpoint: a ws:// address is returned
// unchanged; for http://host:port the browser's /json/version is asked for its
// webSocketDebuggerUrl. Throws BrowserError.
std::string websocket_url_for(const std::string& endpoint, const Deadline& deadline);

class WebSocketTransport : public Transport {
public:
    // Connects and completes the handshake (no Origin header). Throws BrowserError.
    static std::unique_ptr<WebSocketTransport> connect(const std::string& ws_url, const Deadline& deadline);
    ~WebSocketTransport() override;

    void start(MessageFn on_message, CloseFn on_close) override;
    bool send(std::string_view message) override;
    void close() override;

    struct Impl;

private:
    explicit WebSocketTransport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrovan::browser::detail
