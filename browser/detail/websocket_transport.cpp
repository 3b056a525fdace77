/*
 * Finds and opens the browser's debugging WebSocket and runs it on a single io_context thread.
 * websocket_url_for turns an http endpoint into the ws address by asking /json/version, and it
 * refuses any address that is not loopback on the asked port. connect does the blocking TCP
 * connect and handshake within the deadline. After start, that thread owns the stream: each read
 * starts the next, sends are posted to it and written from a queue one at a time, and report_close
 * delivers the end once. close posts a socket shutdown and joins the thread.
 */
#include "browser/detail/websocket_transport.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "browser/errors.h"

namespace kestrovan::browser::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

struct UrlParts {
    std::string scheme, host, port, target;
};

UrlParts _split_url(const std::string& url) {
    UrlParts u;
    const auto scheme_end = url.find("://");
    // Text without "://" is refused before anything else.
    if (scheme_end == std::string::npos) throw BrowserError("Invalid endpoint address: " + url);
    u.scheme = url.substr(0, scheme_end);
    const auto rest = url.substr(scheme_end + 3);
    const auto slash = rest.find('/');
    const auto authority = rest.substr(0, slash);
    u.target = slash == std::string::npos ? "/" : rest.substr(slash);
    const auto colon = authority.rfind(':');
    // A colon counts as the port separator only when no ']' follows it. So "[::1]:9222" yields
    // port 9222, while "[::1]" stays whole and gets the scheme's default port.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        u.host = authority.substr(0, colon);
        u.port = authority.substr(colon + 1);
    } else {
        u.host = authority;
        u.port = (u.scheme == "https" || u.scheme == "wss") ? "443" : "80";
    }
    // Strips the brackets of an IPv6 literal so the host compares equal to "::1" and resolves.
    if (u.host.size() > 2 && u.host.front() == '[') u.host = u.host.substr(1, u.host.size() - 2);
    return u;
}

std::chrono::steady_clock::duration _left(const Deadline& d) {
    const auto left = d.at - Clock::now();
    // A deadline already past becomes 1 ms, so the stream still gets a positive expiry and fails
    // quickly.
    return left.count() > 0 ? left : std::chrono::steady_clock::duration(std::chrono::milliseconds(1));
}

// Only these two literal addresses pass; a name such as localhost is refused.
bool _loopback(const std::string& host) { return host == "127.0.0.1" || host == "::1"; }

// The debugging connection gives full control of the browser: it is made only
// to this machine, on the port asked.
void _require_local(const UrlParts& asked, const UrlParts& got, const std::string& got_text) {
    if (!_loopback(got.host)) {
        throw BrowserError("Refused to attach: the browser's debugging address " + got_text +
                           " is not on this machine (only 127.0.0.1 or ::1 are accepted)");
    }
    // Ports are compared as text, so "09222" does not match "9222".
    if (got.port != asked.port) {
        throw BrowserError("Refused to attach: the browser's debugging address " + got_text + " is not on port " +
                           asked.port + ", the port asked");
    }
}

}  // namespace

std::string websocket_url_for(const std::string& endpoint, const Deadline& deadline) {
    const auto u = _split_url(endpoint);
    // A ws or wss address is returned unchanged after the local check, and no request is made.
    if (u.scheme == "ws" || u.scheme == "wss") {
        _require_local(u, u, endpoint);
        return endpoint;
    }
    if (u.scheme != "http") throw BrowserError("Unsupported endpoint address: " + endpoint);
    // Checked before any connection, so a non-local http endpoint is never contacted.
    _require_local(u, u, endpoint);
    try {
        asio::io_context ioc;
        tcp::resolver resolver(ioc);
        beast::tcp_stream stream(ioc);
        // One expiry covers the connect, the write and the read of the version request.
        stream.expires_after(_left(deadline));
        stream.connect(resolver.resolve(u.host, u.port));
        http::request<http::empty_body> req{http::verb::get, "/json/version", 11};
        req.set(http::field::host, u.host + ":" + u.port);
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        beast::error_code ec;
        // Shutdown errors are ignored through ec, since the answer has already been read.
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        if (res.result_int() != 200) {
            throw BrowserError("GET /json/version answered " + std::to_string(res.result_int()));
        }
        // The parse does not throw; bad JSON comes back discarded and gives the same missing-field
        // error.
        const auto doc = Json::parse(res.body(), nullptr, false);
        if (doc.is_discarded() || !doc.contains("webSocketDebuggerUrl")) {
            throw BrowserError("/json/version has no webSocketDebuggerUrl");
        }
        const auto& ws = doc["webSocketDebuggerUrl"];
        if (!ws.is_string()) throw BrowserError("/json/version has no webSocketDebuggerUrl");
        const std::string ws_url = ws.get<std::string>();
        // The address the browser reports is checked again: it must be loopback on the same port
        // as the asked http endpoint.
        _require_local(u, _split_url(ws_url), ws_url);
        return ws_url;
    } catch (const beast::system_error& e) {
        throw BrowserError("Cannot reach " + endpoint + ": " + e.code().message());
    }
}

// mu guards only `open`, which callers' threads read; the stream, buffer and queue are used on the
// io thread.
struct WebSocketTransport::Impl {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    beast::flat_buffer buffer;
    std::deque<std::string> queue;  // touched only on the io thread
    std::mutex mu;
    bool open = true;
    std::atomic<bool> closed_reported{false};
    std::thread thread;
    MessageFn on_message;
    CloseFn on_close;

    void report_close(const std::string& reason) {
        // The exchange makes on_close run at most once, whether a failed read or the end of run()
        // gets there first.
        if (closed_reported.exchange(true)) return;
        {
            std::lock_guard lk(mu);
            // `open` is cleared before on_close so that sends made from on_close or afterwards
            // return false.
            open = false;
        }
        if (on_close) on_close(reason);
    }

    void read_next() {
        // Each completed read schedules the next, so one read is always pending and ioc.run()
        // keeps going until a read fails.
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                report_close(ec == websocket::error::closed ? "the browser closed the connection"
                                                            : "connection lost: " + ec.message());
                return;
            }
            std::string text = beast::buffers_to_string(buffer.data());
            // The buffer is emptied after copying so the next message starts at its front.
            buffer.consume(buffer.size());
            on_message(std::move(text));
            read_next();
        });
    }

    void write_next() {
        // The front string stays queued until its write completes, which keeps the buffer alive. A
        // write starts only when the queue goes from empty to one or from the completion handler,
        // so only one write is ever in flight.
        ws.async_write(asio::buffer(queue.front()), [this](beast::error_code ec, std::size_t) {
            if (ec) {
                // A failed write drops every queued message; the end of the connection is left to
                // the read side.
                queue.clear();
                return;
            }
            queue.pop_front();
            if (!queue.empty()) write_next();
        });
    }
};

WebSocketTransport::WebSocketTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketTransport::~WebSocketTransport() { close(); }

std::unique_ptr<WebSocketTransport> WebSocketTransport::connect(const std::string& ws_url, const Deadline& deadline) {
    const auto u = _split_url(ws_url);
    // Only plain ws is accepted here.
    if (u.scheme != "ws") throw BrowserError("Unsupported WebSocket address: " + ws_url);
    auto impl = std::make_unique<Impl>();
    try {
        tcp::resolver resolver(impl->ioc);
        auto& layer = beast::get_lowest_layer(impl->ws);
        // The deadline covers the TCP connect and the handshake; expires_never afterwards removes
        // the timeout from the open connection.
        layer.expires_after(_left(deadline));
        layer.connect(resolver.resolve(u.host, u.port));
        // Screenshots and page contents arrive as single large messages.
        impl->ws.read_message_max(512ull * 1024 * 1024);
        // Removes the Origin header from the handshake and sets a fixed user agent.
        impl->ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
            req.erase(http::field::origin);
            req.set(http::field::user_agent, "kestrovan-browser");
        }));
        impl->ws.handshake(u.host + ":" + u.port, u.target);
        layer.expires_never();
    } catch (const beast::system_error& e) {
        throw BrowserError("WebSocket connection to " + ws_url + " failed: " + e.code().message());
    }
    return std::unique_ptr<WebSocketTransport>(new WebSocketTransport(std::move(impl)));
}

void WebSocketTransport::start(MessageFn on_message, CloseFn on_close) {
    impl_->on_message = std::move(on_message);
    impl_->on_close = std::move(on_close);
    Impl* impl = impl_.get();
    // The thread starts the read chain and runs the io_context until nothing is left. report_close
    // after run covers a stop that no read reported.
    impl->thread = std::thread([impl] {
        impl->read_next();
        impl->ioc.run();
        impl->report_close("connection closed");
    });
}

// True means only that the message was posted to the io thread, not that it was written.
bool WebSocketTransport::send(std::string_view message) {
    {
        std::lock_guard lk(impl_->mu);
        if (!impl_->open) return false;
    }
    Impl* impl = impl_.get();
    // The message is copied into the handler, since the caller's view may not outlive send.
    asio::post(impl->ioc, [impl, m = std::string(message)]() mutable {
        impl->queue.push_back(std::move(m));
        if (impl->queue.size() == 1) impl->write_next();
    });
    return true;
}

void WebSocketTransport::close() {
    // Returns at once when there is no Impl.
    if (!impl_) return;
    {
        std::lock_guard lk(impl_->mu);
        impl_->open = false;
    }
    Impl* impl = impl_.get();
    if (impl->thread.joinable()) {
        // Shutdown and close run on the io thread, which owns the socket; closing it fails the
        // pending read, which reports the close and lets run() return.
        asio::post(impl->ioc, [impl] {
            beast::error_code ec;
            beast::get_lowest_layer(impl->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(impl->ws).socket().close(ec);
        });
        // The join is skipped when close runs on the io thread itself, e.g. from on_close.
        if (impl->thread.get_id() != std::this_thread::get_id()) impl->thread.join();
    }
}

}  // namespace kestrovan::browser::detail
