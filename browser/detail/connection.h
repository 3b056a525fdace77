// One CDP connection: numbered calls with deadlines, replies routed by id,
// events handed to the model by the reader thread, and a queue of user events
// run on the caller's thread while it waits inside a layer call or pumps events.
//
// Locking: one mutex guards the connection and the model built on it. The reader
// thread takes it for every message; callers take it to read the model or to wait.
// Messages queued under the lock are written after it is released, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/detail/transport.h"
#include "browser/types.h"

namespace kestrovan::browser::detail {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// A point in time by which an operation must end, with the limit it came from
// (for the "Timeout {ms}ms exceeded" text).
struct Deadline {
    Clock::time_point at;
    Milliseconds total;
    static Deadline after(Milliseconds ms) { return {Clock::now() + ms, ms}; }
    bool passed() const { return Clock::now() >= at; }
    std::string timeout_text() const;  // "Timeout 30000ms exceeded."
};

class Connection {
public:
    // Internal reply handler, run on the reader thread with the lock held.
    // Exactly one of `result` and `error` is set.
    using ReplyFn = std::function<void(const Json* result, const std::string* error)>;
    using EventFn = std::function<void(const std::string& method, const Json& params, const std::string& session)>;
    using ClosedFn = std::function<void(const std::string& reason)>;

    explicit Connection(std::unique_ptr<Transport> transport);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts reading. Both functions run on the reader thread with the lock held.
    void start(EventFn on_event, ClosedFn on_closed);

    // Sends a call and waits for its reply, dispatching user events meanwhile.
    // Throws BrowserError ("Target closed" when the session or browser went away,
    // the protocol's message on an error reply) or TimeoutError.
    Json call(const std::string& session, std::string_view method, Json params, const Deadline& deadline);

    // Pipelined calls: send several, then wait for each reply in turn.
    std::int64_t send_call(const std::string& session, std::string_view method, Json params);
    Json wait_reply(std::int64_t id, std::string_view method, const Deadline& deadline);
    // Forgets a pipelined call whose reply is no longer wanted.
    void drop_call(std::int64_t id);

    // With the lock held: queues a call whose reply goes to `on_reply` (may be
    // empty). A call that runs in one document's execution context names it in
    // `context` (DOCUMENT_CONTEXT when only the document is known), so that it
    // ends with that context (fail_context_locked).
    void queue_call_locked(const std::string& session, std::string_view method, Json params, ReplyFn on_reply = {},
                           int context = 0);
    static constexpr int DOCUMENT_CONTEXT = -1;
    // Writes everything queued. Call without the lock.
    void flush();

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mu_); }
    // Waits with the lock held until `ready()` is true (returns true) or the
    // deadline passes (false). User events queued meanwhile run on this thread,
    // with the lock released.
    bool wait_locked(std::unique_lock<std::mutex>& lk, const std::function<bool()>& ready, Clock::time_point until);
    void notify_locked() { cv_.notify_all(); }

    // With the lock held: queues work for the user's thread (event handlers, logs).
    void post_locked(std::function<void()> fn);
    // Runs the queued user work now. Call without the lock.
    void dispatch_events();

    // With the lock held: fails every pending call of a session (page gone).
    void fail_session_locked(const std::string& session, const std::string& error);
    // With the lock held: fails the internal calls of `session` that run in
    // execution context `context`, or in any context or document of the
    // session when `context` is 0 (all of them cleared). The browser may never
    // answer a call whose document has gone, and an unanswered one would stay
    // in the table of pending calls for as long as the page lives.
    void fail_context_locked(const std::string& session, int context, const std::string& error);

    bool closed_locked() const { return closed_; }
    std::size_t pending_count_locked() const { return pending_.size(); }
    std::size_t queued_events_locked() const { return user_events_.size(); }
    // Logger for messages the reader thread drops (malformed or unexpected);
    // run on the caller's thread like every log line.
    void set_debug_log(std::function<void(std::string)> fn) { debug_log_ = std::move(fn); }
    const std::string& close_reason_locked() const { return close_reason_; }
    // Closes the transport and joins the reader thread; idempotent.
    void close();

private:
    struct Pending {
        std::string session;
        std::string method;
        ReplyFn on_reply;  // internal call when set
        int context = 0;   // the execution context it runs in (internal calls), 0 when none
        bool done = false;
        Json result;
        std::string error;
    };

    void _on_message(std::string&& text);
    void _on_transport_closed(const std::string& reason);
    std::int64_t _queue_locked(const std::string& session, std::string_view method, Json&& params, ReplyFn on_reply,
                               bool waited, int context = 0);

    std::unique_ptr<Transport> transport_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::mutex write_mu_;
    std::int64_t next_id_ = 1;
    std::unordered_map<std::int64_t, Pending> pending_;
    std::vector<std::string> outbox_;
    std::deque<std::function<void()>> user_events_;
    EventFn on_event_;
    ClosedFn on_closed_;
    bool closed_ = false;
    std::string close_reason_;
    bool transport_closed_ = false;
    std::function<void(std::string)> debug_log_;
    void _drop_locked(const std::string& why, const std::string& text);
};

// "Target closed" text used for every call that fails because its page, context
// or browser went away.
std::string target_closed_text(const std::string& detail);

}  // namespace kestrovan::browser::detail
