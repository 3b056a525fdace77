// What the browser sends cannot break the layer: malformed or unexpected
// messages go through the real connection and message handlers with no
// browser behind them (a scripted transport answers every call), and the
// reader thread keeps working afterwards. Also: attaching only to this machine.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "browser/automation.h"
#include "browser/detail/core.h"
#include "browser/detail/transport.h"
#include "browser/errors.h"
#include "tests/support/test_support.h"

namespace kestrovan::browser {
namespace {

using namespace std::chrono_literals;
using detail::Json;

// A transport whose "browser" answers every call with an empty result and
// delivers whatever the test pushes, on a reader thread of its own.
class ScriptedTransport : public detail::Transport {
public:
    ~ScriptedTransport() override { close(); }
    void start(MessageFn on_message, CloseFn on_close) override {
        on_message_ = std::move(on_message);
        on_close_ = std::move(on_close);
        reader_ = std::thread([this] { _loop(); });
    }
    bool send(std::string_view message) override {
        const auto msg = Json::parse(message, nullptr, false);
        if (msg.is_object() && msg.contains("method") && unanswered.count(msg.value("method", ""))) return true;
        if (msg.is_object() && msg.contains("id")) {
            Json reply = {{"id", msg["id"]}, {"result", Json::object()}};
            if (msg.contains("sessionId")) reply["sessionId"] = msg["sessionId"];
            push(reply.dump());
        }
        return true;
    }
    void close() override {
        {
            std::lock_guard lk(mu_);
            if (closed_) return;
            closed_ = true;
        }
        cv_.notify_all();
        if (reader_.joinable()) reader_.join();
    }
    // Calls of these methods get no answer (a browser that dropped them).
    std::set<std::string> unanswered;

    void push(std::string message) {
        {
            std::lock_guard lk(mu_);
            inbox_.push_back(std::move(message));
        }
        cv_.notify_all();
    }

private:
    void _loop() {
        for (;;) {
            std::string next;
            {
                std::unique_lock lk(mu_);
                cv_.wait(lk, [&] { return closed_ || !inbox_.empty(); });
                if (inbox_.empty()) break;
                next = std::move(inbox_.front());
                inbox_.pop_front();
            }
            on_message_(std::move(next));
        }
        on_close_("closed by the test");
    }

    MessageFn on_message_;
    CloseFn on_close_;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> inbox_;
    bool closed_ = false;
};

// Messages of every shape the handlers read, each broken in a way a browser
// (or anything else on the other end) could send.
const std::vector<std::string> MALFORMED = {
    "",
    "not json",
    "[1,2,3]",
    "42",
    R"({"id":"7","result":{}})",
    R"({"id":999999,"result":{}})",
    R"({"id":1.5})",
    R"({"method":17})",
    R"({"method":"Target.attachedToTarget","params":[]})",
    R"({"method":"Target.attachedToTarget","params":{"targetInfo":"page","sessionId":5}})",
    R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1"}})",
    R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1","targetInfo":{"type":"page","targetId":7}}})",
    R"({"method":"Target.attachedToTarget","params":{"sessionId":"S2","targetInfo":{"type":"iframe","targetId":"F"}},"sessionId":"nope"})",
    R"({"method":"Target.detachedFromTarget","params":{"sessionId":null}})",
    R"({"method":"Target.targetDestroyed","params":{"targetId":["x"]}})",
    R"({"method":"Target.targetCrashed","params":{}})",
    R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page","openerId":3}}})",
    R"({"method":"Target.targetInfoChanged","params":{"targetInfo":null}})",
    R"({"method":"Target.targetInfoChanged","params":{}})",
    R"({"method":"Browser.downloadWillBegin","params":{"guid":12,"frameId":null}})",
    R"({"method":"Browser.downloadWillBegin","params":{}})",
    R"({"method":"Browser.downloadProgress","params":{"guid":"g","state":5,"receivedBytes":"many"}})",
    // Events of a known page (session "GOOD", set up below) with broken parameters.
    R"({"method":"Page.frameNavigated","params":{},"sessionId":"GOOD"})",
    R"({"method":"Page.frameNavigated","params":{"frame":"main"},"sessionId":"GOOD"})",
    R"({"method":"Page.frameNavigated","params":{"frame":{"id":4,"url":[]}},"sessionId":"GOOD"})",
    R"({"method":"Page.frameNavigated","params":{"frame":{"id":"T1","url":7,"loaderId":{}}},"sessionId":"GOOD"})",
    R"({"method":"Page.lifecycleEvent","params":{"frameId":["T1"],"name":3},"sessionId":"GOOD"})",
    R"({"method":"Page.navigatedWithinDocument","params":{"frameId":"T1","url":false},"sessionId":"GOOD"})",
    R"({"method":"Page.frameAttached","params":{"frameId":{},"parentFrameId":1},"sessionId":"GOOD"})",
    R"({"method":"Page.frameDetached","params":{"frameId":null,"reason":0},"sessionId":"GOOD"})",
    R"({"method":"Page.javascriptDialogOpening","params":{"type":1,"message":{}},"sessionId":"GOOD"})",
    R"({"method":"Runtime.executionContextCreated","params":{},"sessionId":"GOOD"})",
    R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":"x","auxData":"y"}},"sessionId":"GOOD"})",
    R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":"x","auxData":{"frameId":"T1","isDefault":"yes"}}},"sessionId":"GOOD"})",
    R"({"method":"Runtime.executionContextDestroyed","params":{"executionContextId":"1"},"sessionId":"GOOD"})",
    R"({"method":"Network.requestWillBeSent","params":{"requestId":1,"request":"x","frameId":"T1"},"sessionId":"GOOD"})",
    R"({"method":"Network.loadingFinished","params":{"requestId":[]},"sessionId":"GOOD"})",
    R"({"method":"Network.responseReceived","params":{"type":"Document","frameId":"T1","response":"x"},"sessionId":"GOOD"})",
    R"({"method":"Network.responseReceived","params":{"type":"Document","frameId":"T1","response":{"status":"200"}},"sessionId":"GOOD"})",
    R"({"method":"Inspector.targetCrashed","params":null,"sessionId":"GOOD"})",
};

TEST(Protocol, MalformedMessagesAreIgnoredAndTheConnectionKeepsWorking) {
    auto transport = std::make_unique<ScriptedTransport>();
    auto* script = transport.get();
    std::vector<std::string> log;
    auto core = detail::BrowserCore::over_transport(std::move(transport), false,
                                                    [&](std::string_view level, std::string_view message) {
                                                        log.push_back(std::string(level) + " " + std::string(message));
                                                    });
    // One well-formed page first, so the page handlers are reached.
    script->push(R"({"method":"Target.attachedToTarget","params":{"sessionId":"GOOD","waitingForDebugger":true,)"
                 R"("targetInfo":{"type":"page","targetId":"T1","browserContextId":"C","url":"about:blank"}}})");
    for (const auto& m : MALFORMED) script->push(m);
    // The reader thread is alive and still routes answers: a call gets its reply.
    const auto reply = core->conn().call("", "Test.ping", Json::object(), detail::Deadline::after(10000ms));
    EXPECT_TRUE(reply.is_object());
    core->conn().dispatch_events();
    const auto sizes = core->table_sizes();
    EXPECT_EQ(sizes.pages, 1u);  // the good page; none of the broken attaches made one
    const bool dropped = std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("DEBUG Ignored a message from the browser", 0) == 0;
    });
    EXPECT_TRUE(dropped) << "malformed messages are logged at debug level";
    // A well-formed event after all that is still understood.
    script->push(R"({"method":"Target.targetDestroyed","params":{"targetId":"T1"}})");
    core->conn().call("", "Test.ping", Json::object(), detail::Deadline::after(10000ms));
    EXPECT_EQ(core->table_sizes().pages, 0u);
    core->close();
}

// The selector engine is installed in each new document by a call the layer
// makes on its own. A browser may never answer it when the document goes away
// first; the call must still leave the table of pending calls, or a long run
// grows it with every page it loads.
TEST(Protocol, CallsInADocumentThatWentAwayLeaveThePendingTable) {
    const std::vector<std::pair<std::string, std::string>> endings = {
        {"its context destroyed",
         R"({"method":"Runtime.executionContextDestroyed","params":{"executionContextId":ID},"sessionId":"GOOD"})"},
        {"every context cleared", R"({"method":"Runtime.executionContextsCleared","params":{},"sessionId":"GOOD"})"},
    };
    auto transport = std::make_unique<ScriptedTransport>();
    auto* script = transport.get();
    script->unanswered = {"Runtime.evaluate"};
    auto core = detail::BrowserCore::over_transport(std::move(transport), false);
    // Twice: answers to calls the layer made while handling what came before
    // the first ping arrive after that ping's answer.
    auto ping = [&] {
        for (int i = 0; i < 2; ++i) core->conn().call("", "Test.ping", Json::object(), detail::Deadline::after(10000ms));
    };
    script->push(R"({"method":"Target.attachedToTarget","params":{"sessionId":"GOOD","waitingForDebugger":true,)"
                 R"("targetInfo":{"type":"page","targetId":"T1","browserContextId":"C","url":"about:blank"}}})");
    script->push(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"T1","loaderId":"L1",)"
                 R"("url":"http://127.0.0.1/a"}},"sessionId":"GOOD"})");
    ping();
    ASSERT_EQ(core->table_sizes().pending_calls, 0u);
    int context = 10;
    for (const auto& [what, ending] : endings) {
        ++context;
        const std::string id = std::to_string(context);
        script->push(R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":)" + id +
                     R"(,"name":")" + std::string(detail::UTILITY_WORLD) +
                     R"(","auxData":{"frameId":"T1","isDefault":false}}},"sessionId":"GOOD"})");
        ping();
        EXPECT_EQ(core->table_sizes().pending_calls, 1u) << what << ": the engine's install is under way";
        std::string event = ending;
        if (const auto at = event.find("ID"); at != std::string::npos) event.replace(at, 2, id);
        script->push(event);
        ping();
        EXPECT_EQ(core->table_sizes().pending_calls, 0u) << what;
    }
    core->close();
}

// /json/version answers with a debugging address of the test's choosing.
class FakeVersionEndpoint {
public:
    explicit FakeVersionEndpoint(std::function<std::string(int port)> ws_url) : ws_url_(std::move(ws_url)) {
        server_.Get("/json/version", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(Json{{"Browser", "Chrome/1"}, {"webSocketDebuggerUrl", ws_url_(port_)}}.dump(),
                            "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        test::wait_for([this] { return server_.is_running(); }, 5000ms);
    }
    ~FakeVersionEndpoint() {
        server_.stop();
        thread_.join();
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::function<std::string(int)> ws_url_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

TEST(Attach, OnlyToThisMachineAndThePortAsked) {
    struct Case {
        const char* what;
        std::function<std::string(int)> ws_url;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"another machine", [](int port) { return "ws://10.20.30.40:" + std::to_string(port) + "/devtools/browser/x"; },
         "is not on this machine"},
        {"a name", [](int port) { return "ws://browser.example:" + std::to_string(port) + "/devtools/browser/x"; },
         "is not on this machine"},
        {"another port", [](int port) { return "ws://127.0.0.1:" + std::to_string(port + 1) + "/devtools/browser/x"; },
         "is not on port"},
    };
    for (const auto& c : cases) {
        FakeVersionEndpoint fake(c.ws_url);
        Automation automation;
        ConnectOptions options;
        options.timeout = 5000ms;
        try {
            automation.connect_over_cdp(fake.endpoint(), options);
            ADD_FAILURE() << c.what << ": attached";
        } catch (const BrowserError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("Refused to attach"), std::string::npos) << e.what();
        }
    }
    Automation automation;
    EXPECT_THROW(automation.connect_over_cdp("http://192.0.2.1:9223"), BrowserError);
    EXPECT_THROW(automation.connect_over_cdp("ws://192.0.2.1:9223/devtools/browser/x"), BrowserError);
}

}  // namespace
}  // namespace kestrovan::browser
