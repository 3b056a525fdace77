/*
 * Runs scripts and waits for load states in one frame over the browser connection. Each operation
 * holds the connection lock only to read the page's frame state and wait on it, then releases it
 * before sending a protocol call, so events keep updating that state while the call runs. Engine
 * calls and main-world evaluation loop when the execution context vanished: they remember the
 * stale engine object or context id and wait for a newer one. Load-state waits re-evaluate on
 * every state change, and on a timer for networkidle. oopif_offset adds up iframe positions across
 * process boundaries.
 */
#include "browser/detail/frame_ops.h"

#include <regex>

#include "browser/errors.h"

namespace kestrovan::browser::detail {

namespace {
constexpr auto NETWORK_IDLE_QUIET = std::chrono::milliseconds(500);

// Session and engine object id as seen at one moment; the object is usable only while that
// document lives.
struct EngineHandle {
    std::string session;
    std::string object;
};

// Waits until the frame has an engine object other than previous, so a retry never reuses the
// object whose context was lost. The predicate also ends the wait on a closed page, a detached
// frame or an engine load error. These are checked before the timeout, so they are reported even
// when the deadline passed at the same moment.
EngineHandle _wait_engine(const FrameRef& fr, const std::string& previous, const Deadline& dl) {
    auto& conn = fr.core->conn();
    auto lk = conn.lock();
    fr.core->wait_page_ready(lk, *fr.page, dl);
    FrameState* f = nullptr;
    const bool ok = conn.wait_locked(
        lk,
        [&] {
            if (fr.page->closed) return true;
            f = fr.page->frame(fr.frame_id);
            if (!f) return true;
            return !f->engine_error.empty() || (!f->engine_object.empty() && f->engine_object != previous);
        },
        dl.at);
    if (fr.page->closed) throw BrowserError(page_gone_text(*fr.page));
    if (!f) throw BrowserError("Frame was detached");
    if (!f->engine_error.empty()) throw BrowserError("Selector engine failed to load: " + f->engine_error);
    if (!ok) throw TimeoutError(dl.timeout_text() + " (waiting for the frame's document)");
    return {f->session_id, f->engine_object};
}

// Each element of args is wrapped as {"value": a} for the protocol. Timeouts are rethrown at once.
// A lost context, whether reported as a call error or as the script's exception, sends the loop
// back to wait for a newer engine object until the deadline.
Json _call_on_engine(const FrameRef& fr, std::string_view function, const Json& args, const Deadline& dl,
                     bool by_value, std::string* session_out) {
    std::string previous;
    for (;;) {
        const auto engine = _wait_engine(fr, previous, dl);
        Json arguments = Json::array();
        for (const auto& a : args) arguments.push_back({{"value", a}});
        Json reply;
        try {
            reply = fr.core->conn().call(engine.session, "Runtime.callFunctionOn",
                                         {{"functionDeclaration", function},
                                          {"objectId", engine.object},
                                          {"arguments", std::move(arguments)},
                                          {"returnByValue", by_value},
                                          {"awaitPromise", true}},
                                         dl);
        } catch (const TimeoutError&) {
            throw;
        } catch (const BrowserError& e) {
            if (is_context_lost(e.what())) {
                previous = engine.object;
                continue;
            }
            throw;
        }
        if (reply.contains("exceptionDetails")) {
            const auto text = exception_text(reply["exceptionDetails"]);
            if (is_context_lost(text)) {
                previous = engine.object;
                continue;
            }
            throw BrowserError(text);
        }
        // Set only on success, so a throw leaves *session_out as it was.
        if (session_out) *session_out = engine.session;
        // When not returning by value, the whole RemoteObject is returned, including its objectId.
        if (!by_value) return reply["result"];
        const auto& result = reply["result"];
        auto v = result.find("value");
        // A result without "value", for example undefined, gives null Json.
        return v == result.end() ? Json() : *v;
    }
}

}  // namespace

// Matching is by substring, so each marker is found inside a longer protocol message.
bool is_context_lost(std::string_view error) {
    static constexpr std::string_view MARKERS[] = {
        "Cannot find context with specified id", "Execution context was destroyed", "Cannot find object with id",
        "Inspected target navigated or closed", "Cannot find default execution context"};
    for (auto m : MARKERS) {
        if (error.find(m) != std::string_view::npos) return true;
    }
    return false;
}

// Prefers the exception's description, then "Uncaught " followed by its value as JSON, then the
// details' text, and finally a fixed text.
std::string exception_text(const Json& details) {
    if (details.contains("exception")) {
        const auto& ex = details["exception"];
        if (ex.contains("description")) return ex["description"].get<std::string>();
        if (ex.contains("value")) return "Uncaught " + ex["value"].dump();
    }
    return details.value("text", std::string("Uncaught exception"));
}

// Matches text that begins, after spaces and an optional "async", with "function", with a
// parenthesized parameter list and "=>", or with one identifier and "=>". For example "(a) => a *
// 2" and "x => x" match, while "document.title" does not.
bool looks_like_function(std::string_view script) {
    static const std::regex FN(R"(^\s*(async\s+)?(function\b|\([^)]*\)\s*=>|[A-Za-z_$][\w$]*\s*=>))");
    return std::regex_search(script.begin(), script.end(), FN);
}

Json call_engine(const FrameRef& frame, std::string_view function, const Json& args, const Deadline& deadline) {
    return _call_on_engine(frame, function, args, deadline, true, nullptr);
}

RemoteObject call_engine_remote(const FrameRef& frame, std::string_view function, const Json& args,
                                const Deadline& deadline) {
    RemoteObject out;
    out.object = _call_on_engine(frame, function, args, deadline, false, &out.session);
    return out;
}

// The call is queued under the lock and flushed after the lock is released. No reply is awaited,
// so a failed release is not reported.
void release_object(const FrameRef& frame, const std::string& session, const std::string& object_id) {
    if (object_id.empty()) return;
    auto& conn = frame.core->conn();
    {
        auto lk = conn.lock();
        conn.queue_call_locked(session, "Runtime.releaseObject", {{"objectId", object_id}});
    }
    conn.flush();
}

// Works like _call_on_engine, but in the page's own context, addressed by its id; previous starts
// at 0, which the wait reads as "no context yet". A function receives arg as its only argument,
// while an expression ignores arg. userGesture marks the run as started by the user.
Json evaluate_main_world(const FrameRef& fr, std::string_view script, const Json& arg, const Deadline& dl) {
    auto& conn = fr.core->conn();
    const bool is_function = looks_like_function(script);
    int previous = 0;
    for (;;) {
        std::string session;
        int ctx = 0;
        {
            auto lk = conn.lock();
            fr.core->wait_page_ready(lk, *fr.page, dl);
            FrameState* f = nullptr;
            const bool ok = conn.wait_locked(
                lk,
                [&] {
                    if (fr.page->closed) return true;
                    f = fr.page->frame(fr.frame_id);
                    // A detached frame also ends the wait, so that it can be reported below.
                    return !f || (f->main_ctx != 0 && f->main_ctx != previous);
                },
                dl.at);
            if (fr.page->closed) throw BrowserError(page_gone_text(*fr.page));
            if (!f) throw BrowserError("Frame was detached");
            if (!ok) throw TimeoutError(dl.timeout_text() + " (waiting for the frame's document)");
            session = f->session_id;
            ctx = f->main_ctx;
        }
        Json reply;
        try {
            if (is_function) {
                reply = conn.call(session, "Runtime.callFunctionOn",
                                  {{"functionDeclaration", script},
                                   {"executionContextId", ctx},
                                   {"arguments", Json::array({Json{{"value", arg}}})},
                                   {"returnByValue", true},
                                   {"awaitPromise", true},
                                   {"userGesture", true}},
                                  dl);
            } else {
                reply = conn.call(session, "Runtime.evaluate",
                                  {{"expression", script},
                                   {"contextId", ctx},
                                   {"returnByValue", true},
                                   {"awaitPromise", true},
                                   {"userGesture", true}},
                                  dl);
            }
        } catch (const TimeoutError&) {
            throw;
        } catch (const BrowserError& e) {
            // Only a context that was gone before the script ran is retried.
            if (std::string_view(e.what()).find("Cannot find context with specified id") != std::string_view::npos) {
                previous = ctx;
                continue;
            }
            throw;
        }
        // Script exceptions are thrown as they are, with no retry.
        if (reply.contains("exceptionDetails")) throw BrowserError(exception_text(reply["exceptionDetails"]));
        const auto& result = reply["result"];
        auto v = result.find("value");
        return v == result.end() ? Json() : *v;
    }
}

// Called with the connection lock held, from wait_load_state's predicate. commit counts as reached
// once the frame has a loader id or a commit lifecycle event.
bool load_state_reached(PageState& page, FrameState& f, LoadState state, Clock::time_point& recheck) {
    switch (state) {
        case LoadState::commit:
            return !f.loader_id.empty() || f.lifecycle.count("commit") > 0;
        case LoadState::domcontentloaded:
            return f.lifecycle.count("DOMContentLoaded") > 0;
        case LoadState::load:
            return f.lifecycle.count("load") > 0;
        case LoadState::networkidle: {
            // networkidle requires the document to have at least committed.
            if (f.lifecycle.count("commit") == 0 && f.lifecycle.count("DOMContentLoaded") == 0) return false;
            // Walks depth-first over the frame and all its descendants. Any request in flight
            // fails the check at once; otherwise the latest idle_since among them is kept.
            Clock::time_point latest = f.idle_since;
            std::vector<std::string> todo = {f.id};
            while (!todo.empty()) {
                const auto id = todo.back();
                todo.pop_back();
                auto it = page.frames.find(id);
                if (it == page.frames.end()) continue;
                if (it->second.inflight > 0) return false;
                latest = std::max(latest, it->second.idle_since);
                for (const auto& [cid, child] : page.frames) {
                    if (child.parent_id == id) todo.push_back(cid);
                }
            }
            // Idle is reached 500 ms after the last frame went quiet. For example, quiet since
            // t=2.0 s gives true from t=2.5 s; before that, recheck is set to t=2.5 s so the
            // caller wakes then even without a new event.
            const auto when = latest + NETWORK_IDLE_QUIET;
            if (Clock::now() >= when) return true;
            recheck = when;
            return false;
        }
    }
    // Reached only for a LoadState outside the listed values.
    return false;
}

void wait_load_state(const FrameRef& fr, LoadState state, const Deadline& dl) {
    auto& conn = fr.core->conn();
    auto lk = conn.lock();
    fr.core->wait_page_ready(lk, *fr.page, dl);
    Clock::time_point recheck = Clock::time_point::max();
    auto settled = [&] {
        if (fr.page->closed) return true;
        auto* f = fr.page->frame(fr.frame_id);
        if (!f) return true;
        // Reset on every evaluation, so a recheck time left by an earlier pass does not cut a
        // later wait short.
        recheck = Clock::time_point::max();
        return load_state_reached(*fr.page, *f, state, recheck);
    };
    for (;;) {
        if (settled()) break;
        if (Clock::now() >= dl.at) {
            throw TimeoutError(dl.timeout_text() + "\nwaiting for load state \"" + std::string(to_string(state)) +
                               "\"");
        }
        // Wakes at the deadline or at the networkidle recheck time, whichever comes first, and the
        // loop then evaluates again.
        const auto until = std::min(dl.at, recheck);
        conn.wait_locked(lk, settled, until);
    }
    // The predicate also stops on a closed page or a detached frame; those cases are told apart
    // here, after the loop.
    if (fr.page->closed) throw BrowserError(page_gone_text(*fr.page));
    if (!fr.page->frame(fr.frame_id)) throw BrowserError("Frame was detached");
}

// Each pass climbs one process boundary, at most 8. From the frame it finds the topmost ancestor
// still in the same session, which is the local root. It then asks the parent's session for the
// box of the iframe element that owns that root and adds that box's content position. For example,
// an iframe at (100, 50) holding another at (10, 20) gives (110, 70). Reaching a frame in the
// page's own session ends the climb.
std::pair<double, double> oopif_offset(const FrameRef& fr, const Deadline& dl) {
    auto& conn = fr.core->conn();
    double ox = 0, oy = 0;
    std::string frame_id;
    {
        auto lk = conn.lock();
        auto* f = fr.page->frame(fr.frame_id);
        if (!f) throw BrowserError("Frame was detached");
        frame_id = f->id;
    }
    for (int depth = 0; depth < 8; ++depth) {
        std::string root_id, parent_session;
        {
            auto lk = conn.lock();
            // The topmost ancestor living in the same process is the local root.
            auto* f = fr.page->frame(frame_id);
            if (!f) throw BrowserError("Frame was detached");
            const std::string session = f->session_id;
            if (session == fr.page->session_id) break;
            FrameState* cur = f;
            while (!cur->parent_id.empty()) {
                auto* parent = fr.page->frame(cur->parent_id);
                if (!parent || parent->session_id != session) break;
                cur = parent;
            }
            root_id = cur->id;
            if (cur->parent_id.empty()) break;
            auto* parent = fr.page->frame(cur->parent_id);
            if (!parent) break;
            parent_session = parent->session_id;
            frame_id = parent->id;
        }
        // Called without the lock; frame_id already points at the parent for the next pass.
        const auto owner = conn.call(parent_session, "DOM.getFrameOwner", {{"frameId", root_id}}, dl);
        const auto box = conn.call(parent_session, "DOM.getBoxModel",
                                   {{"backendNodeId", owner.value("backendNodeId", 0)}}, dl);
        const auto& content = box["model"]["content"];
        // content is a quad of x, y pairs whose first pair is its top-left corner.
        ox += content[0].get<double>();
        oy += content[1].get<double>();
    }
    return {ox, oy};
}

}  // namespace kestrovan::browser::detail
