/*
 * Multiplexes protocol calls and events over one Transport. Calls get increasing ids, are recorded
 * in pending_ and queued as text in outbox_ under mu_; flush writes them under write_mu_. The
 * transport's receive callback parses each message: an answer completes a waited entry, which
 * wait_reply collects, or runs the entry's ReplyFn, and an event goes to on_event_. Callers block
 * in wait_locked on cv_ and meanwhile run queued user events, so handlers run on the caller's
 * thread. When the transport closes, every pending call fails with a "Target closed" error and
 * on_closed_ is called.
 */
#include "browser/detail/connection.h"

#include "browser/errors.h"

namespace kestrovan::browser::detail {

std::string Deadline::timeout_text() const {
    // For a total of 30000 this yields "Timeout 30000ms exceeded.".
    return "Timeout " + std::to_string(total.count()) + "ms exceeded.";
}

std::string target_closed_text(const std::string& detail) {
    // An empty detail gives plain "Target closed".
    return detail.empty() ? std::string("Target closed") : "Target closed: " + detail;
}

Connection::Connection(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

Connection::~Connection() { close(); }

void Connection::start(EventFn on_event, ClosedFn on_closed) {
    on_event_ = std::move(on_event);
    on_closed_ = std::move(on_closed);
    // Both handlers are stored before the transport starts, so the first message already finds
    // on_event_ set.
    transport_->start([this](std::string&& m) { _on_message(std::move(m)); },
                      [this](const std::string& reason) { _on_transport_closed(reason); });
}

std::int64_t Connection::_queue_locked(const std::string& session, std::string_view method, Json&& params,
                                       ReplyFn on_reply, bool waited, int context) {
    const std::int64_t id = next_id_++;
    Json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) msg["sessionId"] = session;
    // Once closed, a callback call is failed at once under the lock. A waited call gets an entry
    // already done with the close error, for wait_reply to throw. A call with neither is dropped.
    if (closed_) {
        // Nothing can answer any more: fail at once.
        if (on_reply) {
            const std::string err = target_closed_text(close_reason_);
            on_reply(nullptr, &err);
        } else if (waited) {
            Pending p;
            p.session = session;
            p.method = std::string(method);
            p.done = true;
            p.error = target_closed_text(close_reason_);
            pending_.emplace(id, std::move(p));
        }
        return id;
    }
    // A call with neither a callback nor a waiter is not recorded, so its answer is later logged
    // as an answer to no call of ours.
    if (on_reply || waited) {
        Pending p;
        p.session = session;
        p.method = std::string(method);
        p.on_reply = std::move(on_reply);
        // A context of 0 marks an entry as tied to no context; fail_context_locked never removes
        // such entries.
        if (p.on_reply) p.context = context;
        pending_.emplace(id, std::move(p));
    }
    // With error_handler_t::replace, invalid UTF-8 in a parameter is replaced rather than making
    // dump throw.
    outbox_.push_back(msg.dump(-1, ' ', false, Json::error_handler_t::replace));
    return id;
}

void Connection::queue_call_locked(const std::string& session, std::string_view method, Json params, ReplyFn on_reply,
                                   int context) {
    _queue_locked(session, method, std::move(params), std::move(on_reply), false, context);
}

void Connection::flush() {
    // write_mu_ is held for the whole batch so batches from different threads go out in order; mu_
    // is held only to take the outbox, so answers can still be processed while writing.
    std::lock_guard wlock(write_mu_);
    std::vector<std::string> out;
    {
        std::lock_guard lk(mu_);
        out.swap(outbox_);
    }
    for (const auto& m : out) {
        if (!transport_->send(m)) {
            // The browser no longer takes what we write (gone, or stopped and its
            // pipe full past the write deadline): nothing will answer, so every
            // call fails now instead of waiting out its own limit.
            bool ours = false;
            {
                std::lock_guard lk(mu_);
                // Only the first failure reports the close; after close() or an earlier transport
                // close nothing is reported again.
                ours = !closed_ && !transport_closed_;
            }
            if (ours) _on_transport_closed("the browser does not read its connection any more");
            // The rest of the batch is abandoned once one write fails.
            break;
        }
    }
}

std::int64_t Connection::send_call(const std::string& session, std::string_view method, Json params) {
    std::int64_t id = 0;
    {
        std::lock_guard lk(mu_);
        id = _queue_locked(session, method, std::move(params), {}, true);
    }
    flush();
    return id;
}

void Connection::drop_call(std::int64_t id) {
    std::lock_guard lk(mu_);
    pending_.erase(id);
}

Json Connection::wait_reply(std::int64_t id, std::string_view method, const Deadline& deadline) {
    auto lk = lock();
    Pending* p = nullptr;
    const bool ok = wait_locked(
        lk,
        [&] {
            auto it = pending_.find(id);
            // A missing entry ends the wait; it is then reported as a timeout below.
            if (it == pending_.end()) return true;
            p = &it->second;
            return p->done;
        },
        deadline.at);
    auto it = pending_.find(id);
    if (!ok || it == pending_.end()) {
        // The entry is removed on timeout, so an answer arriving later is logged as unmatched
        // instead of filling a dead entry.
        pending_.erase(id);
        throw TimeoutError(deadline.timeout_text() + " (waiting for " + std::string(method) + ")");
    }
    Pending done = std::move(it->second);
    pending_.erase(it);
    // Protocol errors and the close error both surface here as BrowserError.
    if (!done.error.empty()) throw BrowserError(done.error);
    return std::move(done.result);
}

Json Connection::call(const std::string& session, std::string_view method, Json params, const Deadline& deadline) {
    const auto id = send_call(session, method, std::move(params));
    return wait_reply(id, method, deadline);
}

bool Connection::wait_locked(std::unique_lock<std::mutex>& lk, const std::function<bool()>& ready,
                             Clock::time_point until) {
    for (;;) {
        // Once the browser is gone every wait is answered at once; the close
        // handlers queued meanwhile still run here first, so whoever listens
        // for the close hears of it inside the call that met it, not at some
        // later event pump.
        if (ready() && !(closed_ && !user_events_.empty())) return true;
        if (!user_events_.empty()) {
            auto fn = std::move(user_events_.front());
            user_events_.pop_front();
            lk.unlock();
            // The lock is released around the handler so it may make calls of its own on this
            // connection.
            try {
                fn();
            } catch (...) {
                // A failing user handler must not break the call that happened to run it.
            }
            lk.lock();
            continue;
        }
        // At the deadline the predicate is checked one last time, so a result that arrived just in
        // time still counts.
        if (Clock::now() >= until) return ready();
        cv_.wait_until(lk, until);
    }
}

void Connection::post_locked(std::function<void()> fn) {
    user_events_.push_back(std::move(fn));
    // Waking waiters lets a blocked caller run the new event straight away.
    cv_.notify_all();
}

void Connection::dispatch_events() {
    auto lk = lock();
    // Events posted by a handler during this loop run in the same pass; exceptions from handlers
    // are swallowed.
    while (!user_events_.empty()) {
        auto fn = std::move(user_events_.front());
        user_events_.pop_front();
        lk.unlock();
        try {
            fn();
        } catch (...) {
        }
        lk.lock();
    }
}

void Connection::fail_session_locked(const std::string& session, const std::string& error) {
    std::vector<ReplyFn> callbacks;
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Entries of other sessions and entries already answered are left alone.
        if (it->second.session != session || it->second.done) {
            ++it;
            continue;
        }
        if (it->second.on_reply) {
            callbacks.push_back(std::move(it->second.on_reply));
            it = pending_.erase(it);
        } else {
            it->second.done = true;
            it->second.error = error;
            ++it;
        }
    }
    // Callbacks run while the caller still holds mu_, so a callback must not lock mu_ itself.
    // Waited entries stay, marked done, for their waiters to read.
    for (auto& cb : callbacks) cb(nullptr, &error);
    cv_.notify_all();
}

void Connection::fail_context_locked(const std::string& session, int context, const std::string& error) {
    std::vector<ReplyFn> callbacks;
    for (auto it = pending_.begin(); it != pending_.end();) {
        const Pending& p = it->second;
        // Only callback entries with a non-zero context on this session are failed; a context
        // argument of 0 fails all such entries of the session, any other value only those with
        // that context.
        const bool gone = p.on_reply && p.context != 0 && p.session == session &&
                          (context == 0 || p.context == context);
        if (!gone) {
            ++it;
            continue;
        }
        callbacks.push_back(std::move(it->second.on_reply));
        it = pending_.erase(it);
    }
    for (auto& cb : callbacks) cb(nullptr, &error);
}

namespace {

// The text of a protocol error object; any shape is accepted.
std::pair<std::string, int> _error_parts(const Json& e) {
    std::string message = "protocol error";
    int code = 0;
    if (e.is_object()) {
        if (auto m = e.find("message"); m != e.end() && m->is_string()) message = m->get<std::string>();
        if (auto c = e.find("code"); c != e.end() && c->is_number_integer()) code = c->get<int>();
    } else if (e.is_string()) {
        message = e.get<std::string>();
    }
    return {message, code};
}

}  // namespace

void Connection::_drop_locked(const std::string& why, const std::string& text) {
    // At most 200 characters of the message are shown, followed by "..." when it was longer.
    static constexpr std::size_t SHOWN = 200;
    // Without a debug log callback dropped messages are discarded silently.
    if (!debug_log_) return;
    std::string line = "Ignored a message from the browser (" + why + "): " + text.substr(0, SHOWN);
    if (text.size() > SHOWN) line += "...";
    // The log line is queued as a user event, so it is written on a caller's thread rather than
    // the receive thread.
    user_events_.push_back([fn = debug_log_, l = std::move(line)] { fn(l); });
}

void Connection::_on_message(std::string&& text) {
    // Parsing does not throw; malformed text yields a discarded value that is checked below.
    Json msg = Json::parse(text, nullptr, false);
    {
        std::lock_guard lk(mu_);
        if (msg.is_discarded() || !msg.is_object()) {
            _drop_locked("not a JSON object", text);
            return;
        }
        try {
            auto id_it = msg.find("id");
            if (id_it != msg.end()) {
                // An id that is not an integer is treated like an unknown id.
                auto it = id_it->is_number_integer() ? pending_.find(id_it->get<std::int64_t>()) : pending_.end();
                if (it == pending_.end()) {
                    _drop_locked("an answer to no call of ours", text);
                } else {
                    Pending& p = it->second;
                    std::string error;
                    if (auto e = msg.find("error"); e != msg.end()) {
                        const auto [message, code] = _error_parts(*e);
                        // -32001: the session is gone with its target.
                        if (code == -32001 || message.find("Session with given id not found") != std::string::npos ||
                            message.find("No target with given id") != std::string::npos) {
                            error = target_closed_text(message);
                        } else {
                            error = "Protocol error (" + p.method + "): " + message;
                            if (e->is_object()) {
                                if (auto d = e->find("data"); d != e->end() && d->is_string()) {
                                    error += " " + d->get<std::string>();
                                }
                            }
                        }
                    }
                    // An answer without result completes with an empty object; a result that is
                    // not an object becomes an error.
                    Json result = Json::object();
                    if (error.empty()) {
                        auto r = msg.find("result");
                        if (r != msg.end() && r->is_object()) {
                            result = std::move(*r);
                        } else if (r != msg.end()) {
                            error = "Protocol error (" + p.method + "): the answer is not an object";
                        }
                    }
                    // The entry is removed before its callback runs, and the callback runs with
                    // mu_ held.
                    if (p.on_reply) {
                        auto cb = std::move(p.on_reply);
                        pending_.erase(it);
                        // An internal handler that trips over a malformed answer
                        // must not end the reader thread.
                        try {
                            if (error.empty()) {
                                cb(&result, nullptr);
                            } else {
                                cb(nullptr, &error);
                            }
                        } catch (const std::exception& ex) {
                            _drop_locked(std::string("unexpected answer: ") + ex.what(), text);
                        }
                    } else {
                        // A waited entry keeps either result or error; the waiter is woken by the
                        // notify after this block.
                        p.done = true;
                        if (error.empty()) {
                            p.result = std::move(result);
                        } else {
                            p.error = std::move(error);
                        }
                    }
                }
            } else if (auto m = msg.find("method"); m != msg.end() && m->is_string() && on_event_) {
                static const Json EMPTY = Json::object();
                auto params = msg.find("params");
                auto session = msg.find("sessionId");
                if (params != msg.end() && !params->is_object()) {
                    _drop_locked("event parameters are not an object", text);
                } else {
                    try {
                        on_event_(m->get_ref<const std::string&>(), params != msg.end() ? *params : EMPTY,
                                  session != msg.end() && session->is_string() ? session->get_ref<const std::string&>()
                                                                               : std::string());
                    } catch (const std::exception& ex) {
                        _drop_locked(std::string("unexpected event: ") + ex.what(), text);
                    }
                }
            } else {
                _drop_locked("neither an answer nor an event", text);
            }
        } catch (const std::exception& ex) {
            _drop_locked(ex.what(), text);
        }
        cv_.notify_all();
    }
    // Flushing after the lock is released sends any calls that handlers queued while processing
    // this message.
    flush();
}

void Connection::_on_transport_closed(const std::string& reason) {
    std::lock_guard lk(mu_);
    // Only the first close takes effect; later reports are ignored.
    if (closed_) return;
    closed_ = true;
    close_reason_ = reason;
    const std::string error = target_closed_text(reason);
    std::vector<ReplyFn> callbacks;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.on_reply) {
            callbacks.push_back(std::move(it->second.on_reply));
            it = pending_.erase(it);
        } else {
            // Waited entries already answered keep their result; unanswered ones are marked done
            // with the close error so wait_reply throws it.
            if (!it->second.done) {
                it->second.done = true;
                it->second.error = error;
            }
            ++it;
        }
    }
    // Queued but unsent messages are discarded, since nothing can answer them.
    outbox_.clear();
    for (auto& cb : callbacks) cb(nullptr, &error);
    // on_closed_ runs with mu_ held, after the pending calls have been failed.
    if (on_closed_) on_closed_(reason);
    cv_.notify_all();
}

void Connection::close() {
    {
        std::lock_guard lk(mu_);
        // transport_closed_ makes close idempotent and also tells flush not to report a write
        // failure as a close.
        if (transport_closed_) return;
        transport_closed_ = true;
    }
    if (transport_) transport_->close();
}

}  // namespace kestrovan::browser::detail
