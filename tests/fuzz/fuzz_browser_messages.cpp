// The browser layer's message dispatch: what arrives over the DevTools
// connection of an attached browser (replies with any id, events with any
// method, parameters and session id) reaches the reader thread's handlers and
// the model. Here the other end is not a browser but a small WebSocket server
// on loopback that answers the layer's handshake and then sends the input's
// messages (NUL-separated, as on the launch pipe) before its last answer; the
// layer must take every message without failing hard, then list its contexts
// and pages and disconnect.
// This file uses the layer's Asio and Beast classes (io_context, the TCP
// socket, any_io_executor): it takes the layer's Asio settings through its
// link to the layer (a mismatch made the layer's socket read as having no
// service, a null dereference, under the sanitizers).
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "browser/automation.h"
#include "browser/browser.h"
#include "browser/detail/nul_framer.h"
#include "browser/errors.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kestrovan::fuzz {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The answer a browser gives to the layer's handshake calls; {} otherwise.
nlohmann::json _canned_result(const std::string& method) {
    if (method == "Browser.getVersion") return {{"product", "HeadlessChrome/0.0"}, {"protocolVersion", "1.3"}};
    if (method == "Target.getBrowserContexts") return {{"defaultBrowserContextId", "ctx0"}, {"browserContextIds", {"ctx0"}}};
    if (method == "Target.createBrowserContext") return {{"browserContextId", "ctx-new"}};
    return nlohmann::json::object();
}

class FakeBrowserEnd {
public:
    FakeBrowserEnd() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    // Serves one connection: the handshake answers, then `script` right
    // before the answer to the call that ends the handshake, then {} answers
    // until the layer disconnects.
    void serve_one(const std::vector<std::string>& script) {
        websocket::stream<tcp::socket> ws(ioc_);
        acceptor_.accept(ws.next_layer());
        beast::error_code ec;
        ws.accept(ec);
        if (ec) return;
        ws.text(true);
        bool sent = false;
        for (;;) {
            beast::flat_buffer buffer;
            ws.read(buffer, ec);
            if (ec) break;
            const auto msg = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            if (!msg.is_object() || !msg.contains("id")) continue;
            const std::string method = msg.value("method", std::string());
            if (!sent && method == "Target.setAutoAttach") {
                sent = true;
                for (const auto& m : script) {
                    ws.write(asio::buffer(m), ec);
                    if (ec) return;
                }
            }
            nlohmann::json reply = {{"id", msg["id"]}, {"result", _canned_result(method)}};
            if (msg.contains("sessionId")) reply["sessionId"] = msg["sessionId"];
            ws.write(asio::buffer(reply.dump()), ec);
            if (ec) break;
        }
        ws.next_layer().close(ec);
    }

private:
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
};

}  // namespace

int browser_messages(const std::uint8_t* data, std::size_t size) {
    static FakeBrowserEnd* const end = new FakeBrowserEnd();
    std::vector<std::string> script;
    browser::detail::NulFramer framer;
    framer.feed(std::string_view(reinterpret_cast<const char*>(data), size),
                [&](std::string&& m) { script.push_back(std::move(m)); });

    std::thread server([&] { end->serve_one(script); });
    {
        browser::Automation automation;
        try {
            browser::ConnectOptions options;
            options.timeout = browser::Milliseconds(10000);
            options.accept_downloads = false;
            browser::Browser b =
                automation.connect_over_cdp("ws://127.0.0.1:" + std::to_string(end->port()) + "/devtools/browser/fuzz",
                                            options);
            b.pump_events();
            for (auto& context : b.contexts()) {
                for (auto& page : context.pages()) (void)page.url();
            }
            b.pump_events();
            b.close();
        } catch (const browser::BrowserError&) {
            // An error reply to a handshake call ends the attach: a clear error, not a crash.
        }
        automation.stop();
    }
    server.join();
    return 0;
}

}  // namespace kestrovan::fuzz
