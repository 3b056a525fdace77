// The reader thread's side of the core: turns protocol events into the model,
// sets up and resumes new targets, applies the dialog policy, and queues the
// user-visible events (page and context closed, new page, dialog).
#include "browser/detail/core.h"

#include <filesystem>

#include "browser/detail/file_util.h"

namespace kestrovan::browser::detail {

namespace {

std::string _frame_url(const Json& frame) {
    return text_field(frame, "url") + text_field(frame, "urlFragment");
}

// Requests that never count toward network idle: EventSource and WebSocket streams, and any
// request whose URL ends in "/favicon.ico". The size check keeps compare from starting before the
// URL's first character.
bool _ignored_request(const Json& params) {
    const auto type = text_field(params, "type");
    if (type == "EventSource" || type == "WebSocket") return true;
    const auto url = text_field(field(params, "request"), "url");
    const std::string fav = "/favicon.ico";
    return url.size() >= fav.size() && url.compare(url.size() - fav.size(), fav.size(), fav) == 0;
}

}  // namespace

// Runs on the reader thread for every event, with the lock held. It records that thread's id on
// the first call, handles attach and detach at any level, routes session events to the page that
// owns the session, and handles browser-level target and download events itself; other methods are
// ignored.
void BrowserCore::_on_event(const std::string& method, const Json& params, const std::string& session) {
    if (reader_thread_ == std::thread::id()) reader_thread_ = std::this_thread::get_id();
    if (method == "Target.attachedToTarget") return _on_attached(params, session);
    if (method == "Target.detachedFromTarget") return _on_detached(params, session);
    // An event on a session not in the table (already detached, or never ours) is dropped and
    // never reaches the browser-level branches below.
    if (!session.empty()) {
        auto it = sessions.find(session);
        // A copy: handling the event may erase the entry.
        if (it != sessions.end()) _on_page_event(std::shared_ptr<PageState>(it->second), method, params, session);
        return;
    }
    // Browser-level events carry no session; a target id missing from pages belongs to a target
    // the layer never set up and is ignored.
    if (method == "Target.targetDestroyed") {
        auto it = pages.find(text_field(params, "targetId"));
        if (it != pages.end()) _page_closed(it->second, "page has been closed");
    } else if (method == "Target.targetCrashed") {
        auto it = pages.find(text_field(params, "targetId"));
        if (it != pages.end()) _page_crashed(it->second);
    } else if (method == "Target.targetCreated") {
        _on_target_created(params);
    } else if (method == "Target.targetInfoChanged") {
        const auto& info = field(params, "targetInfo");
        auto it = pages.find(text_field(info, "targetId"));
        // Fills the URL only while it is still unknown; once the frame tree or a navigation has
        // set it, later info changes do not overwrite it.
        if (it != pages.end() && it->second->url.empty()) it->second->url = text_field(info, "url");
    } else if (method == "Browser.downloadWillBegin") {
        _on_download_begin(params);
    } else if (method == "Browser.downloadProgress") {
        _on_download_progress(params);
    }
}

// Keeps two kinds of target: a top-level page attached at browser level (no parent session) gets
// its own PageState, and an iframe attached through a known page session shares its page's state.
// Every other target is resumed if paused and detached. A missing session or target id ignores the
// event.
void BrowserCore::_on_attached(const Json& params, const std::string& parent_session) {
    const auto& info = field(params, "targetInfo");
    const auto type = text_field(info, "type");
    const auto sid = text_field(params, "sessionId");
    const auto target_id = text_field(info, "targetId");
    if (sid.empty() || target_id.empty()) return;
    if (type == "page" && parent_session.empty()) {
        // A second attach for a known target or session is ignored, so a page is never set up
        // twice.
        if (pages.count(target_id) || sessions.count(sid)) return;
        auto page = std::make_shared<PageState>();
        page->target_id = target_id;
        page->session_id = sid;
        page->context_id = text_field(info, "browserContextId");
        page->opener_id = text_field(info, "openerId");
        page->url = text_field(info, "url");
        // The main frame's id starts as the target id; the frame tree reply later confirms or
        // replaces it.
        page->main_frame_id = target_id;
        // Pages are numbered in attach order (1, 2, 3, ...) from the shared attach_counter.
        page->attach_order = ++attach_counter;
        pages[target_id] = page;
        sessions[sid] = page;
        // Creates the page's context entry when it does not exist yet.
        context_locked(page->context_id);
        _setup_session(page, sid, true);
        return;
    }
    auto parent = sessions.find(parent_session);
    // The iframe's session maps to the same PageState as its parent, and child_sessions lists it
    // so that closing the page also fails and erases it.
    if (type == "iframe" && parent != sessions.end()) {
        auto page = parent->second;
        sessions[sid] = page;
        page->child_sessions.insert(sid);
        // A frame already known from the parent's tree moves to the new session; its contexts and
        // engine object belonged to the old session, so they are reset to none.
        if (auto* f = page->frame(target_id)) {
            f->session_id = sid;
            f->main_ctx = f->utility_ctx = f->engine_ctx = 0;
            f->engine_object.clear();
        }
        _setup_session(page, sid, false);
        return;
    }
    // Workers, browser UI and other targets: let them run and leave them alone.
    const auto& waiting = field(params, "waitingForDebugger");
    // A target paused at start would stay frozen after detaching, so it is resumed first when the
    // event says it is waiting.
    if (waiting.is_boolean() && waiting.get<bool>()) conn_->queue_call_locked(sid, "Runtime.runIfWaitingForDebugger", {});
    conn_->queue_call_locked(parent_session, "Target.detachFromTarget", {{"sessionId", sid}});
}

// Detaching the page's own main session at browser level closes the whole page; detaching any
// other known session (an iframe's) only drops it and fails its pending calls with a
// frame-detached error.
void BrowserCore::_on_detached(const Json& params, const std::string& parent_session) {
    const auto sid = text_field(params, "sessionId");
    auto it = sessions.find(sid);
    if (it == sessions.end()) return;
    auto page = it->second;
    if (page->session_id == sid && parent_session.empty()) {
        _page_closed(page, "page has been closed");
        return;
    }
    sessions.erase(it);
    page->child_sessions.erase(sid);
    conn_->fail_session_locked(sid, target_closed_text("frame has been detached"));
}

// Queues the setup calls for a new session. On the main session each call raises setup_pending and
// its answer, reply or error alike, lowers it and rechecks readiness, so the page can be announced
// only after all eight answers; a frame session sends the same calls without counting. Replies
// hold the page weakly, so a page freed meanwhile is skipped.
void BrowserCore::_setup_session(const std::shared_ptr<PageState>& page, const std::string& session, bool main) {
    std::weak_ptr<PageState> weak = page;
    auto done = [this, weak, main](const Json*, const std::string*) {
        auto p = weak.lock();
        if (!p || !main) return;
        --p->setup_pending;
        _check_ready(p);
    };
    // Wraps each call so that an optional extra handler sees the answer before `done` counts it.
    auto track = [&](std::string_view method, Json params, Connection::ReplyFn extra = {}) {
        if (main) ++page->setup_pending;
        conn_->queue_call_locked(session, method, std::move(params),
                                 [done, extra](const Json* r, const std::string* e) {
                                     if (extra) extra(r, e);
                                     done(r, e);
                                 });
    };
    // Everything is sent at once and the target resumed last: waiting for any
    // answer before resuming would stall a paused popup and its opener.
    track("Page.enable", Json::object());
    // The tree is merged only when the reply has a root frame; a failed call still counts toward
    // setup through `done`.
    track("Page.getFrameTree", Json::object(), [this, weak, session](const Json* r, const std::string*) {
        auto p = weak.lock();
        if (p && r && field(*r, "frameTree").contains("frame")) _on_frame_tree(p, session, field(*r, "frameTree"));
    });
    track("Page.setLifecycleEventsEnabled", {{"enabled", true}});
    track("Runtime.enable", Json::object());
    track("Network.enable", Json::object());
    // Adds the utility world to every new document of this session with an empty script;
    // runImmediately applies it to the current document as well.
    track("Page.addScriptToEvaluateOnNewDocument",
          {{"source", ""}, {"worldName", UTILITY_WORLD}, {"runImmediately", true}});
    // Child targets of this session are auto-attached paused and flattened onto this connection,
    // so they reach _on_attached with this session as their parent.
    track("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    track("Runtime.runIfWaitingForDebugger", Json::object());
}

// Merges one node of a frame tree reply into page->frames and recurses into its children. It fills
// only what events that arrived first have not set (URL, loader), asks for a utility world where
// none is known, and for the main frame seeds lifecycle state from document.readyState.
void BrowserCore::_on_frame_tree(const std::shared_ptr<PageState>& page, const std::string& session, const Json& tree) {
    const auto& fj = field(tree, "frame");
    const auto id = text_field(fj, "id");
    if (id.empty()) return;
    // operator[] creates an empty entry for a new id; an empty f.id is how a frame not seen before
    // is told apart.
    auto& f = page->frames[id];
    const bool known = !f.id.empty();
    f.id = id;
    // The root of an out-of-process frame's own tree may not name its parent;
    // keep the parent learnt from the parent's session then.
    if (fj.contains("parentId") || !known) f.parent_id = fj.value("parentId", f.parent_id);
    f.session_id = session;
    f.name = text_field(fj, "name");
    // A URL set by a navigation that arrived before this reply is newer and is kept.
    if (!known || f.url.empty()) f.url = _frame_url(fj);
    if (f.loader_id.empty()) f.loader_id = text_field(fj, "loaderId");
    // The main frame is the parentless frame of the page's own session; the root of an iframe
    // session's tree may be parentless too but fails the session test.
    const bool is_main = f.parent_id.empty() && session == page->session_id;
    if (is_main) {
        page->main_frame_id = id;
        // A main frame with no URL before the first commit marks the page as on its initial empty
        // document, which holds back lifecycle events and readiness until a real commit.
        if (f.url.empty() && !page->first_commit) page->initial_empty = true;
        // Attached, a popup is attached once it exists, often still on its
        // initial blank document: it is reported when its own document commits.
        if (attached_ && !page->opener_id.empty() && f.url == "about:blank" && !page->first_commit) {
            page->initial_empty = true;
        }
        if (!f.url.empty()) page->url = f.url;
    }
    // Asks for a utility world only while none is known; its context arrives later as an
    // executionContextCreated event handled by _on_context_created.
    if (f.utility_ctx == 0) {
        conn_->queue_call_locked(session, "Page.createIsolatedWorld",
                                 {{"frameId", id}, {"worldName", UTILITY_WORLD}, {"grantUniveralAccess", true}});
    }
    // Lifecycle events are not replayed reliably for documents that loaded before
    // we attached, so the document's own state seeds them.
    if (!page->initial_empty && f.lifecycle.empty()) {
        std::weak_ptr<PageState> weak = page;
        const std::string loader = f.loader_id;
        Json params = {{"expression", "document.readyState"}, {"returnByValue", true}};
        // Applied only if the frame still has the loader it had when asked, since a navigation
        // meanwhile makes the answer stale. readyState "loading" adds only commit, "interactive"
        // adds commit and DOMContentLoaded, "complete" adds load as well.
        auto seed = [weak, id, loader](const Json* r, const std::string*) {
            auto p = weak.lock();
            if (!p || !r) return;
            auto* fr = p->frame(id);
            if (!fr || fr->loader_id != loader || !r->contains("result")) return;
            const auto state = text_field(field(*r, "result"), "value");
            if (fr->lifecycle_loader.empty()) fr->lifecycle_loader = loader;
            if (fr->lifecycle_loader != loader) return;
            fr->lifecycle.insert("commit");
            if (state == "interactive" || state == "complete") fr->lifecycle.insert("DOMContentLoaded");
            if (state == "complete") fr->lifecycle.insert("load");
        };
        // Only the main frame's document is queried, in its document context; other frames rely on
        // lifecycle events.
        if (is_main) {
            conn_->queue_call_locked(session, "Runtime.evaluate", std::move(params), seed,
                                     Connection::DOCUMENT_CONTEXT);
        }
    }
    // Children are walked depth-first, each merged under the same session.
    if (const auto& children = field(tree, "childFrames"); children.is_array()) {
        for (const auto& child : children) _on_frame_tree(page, session, child);
    }
}

// Announces a page once: the first time it is ready and not yet announced, it raises the context's
// ready count, fills the first unfilled new-page wait of its context and the first unfilled popup
// wait of its opener, then posts the context's new-page handlers.
void BrowserCore::_check_ready(const std::shared_ptr<PageState>& page) {
    if (page->announced || !page->ready()) return;
    page->announced = true;
    auto ctx = context_locked(page->context_id);
    ++ctx->ready_count;
    // Only one waiter of each kind takes the page; filled waits are skipped, so two waiters take
    // two successive pages.
    for (auto& w : ctx->page_waits) {
        if (!w->got) {
            w->got = page;
            break;
        }
    }
    if (!page->opener_id.empty()) {
        auto op = pages.find(page->opener_id);
        if (op != pages.end()) {
            for (auto& w : op->second->popup_waits) {
                if (!w->got) {
                    w->got = page;
                    break;
                }
            }
        }
    }
    std::weak_ptr<ContextState> wctx = ctx;
    std::weak_ptr<PageState> wpage = page;
    std::weak_ptr<BrowserCore> wcore = weak_from_this();
    // The posted task runs later on the caller's thread. It holds core, context and page weakly
    // and does nothing if any is gone, and copies the handlers under the lock but calls them
    // without it, so a handler may subscribe or unsubscribe.
    conn_->post_locked([wcore, wctx, wpage] {
        auto core = wcore.lock();
        auto c = wctx.lock();
        auto p = wpage.lock();
        if (!core || !c || !p) return;
        std::vector<std::function<void(std::shared_ptr<PageState>)>> handlers;
        {
            auto lk = core->conn().lock();
            for (auto& [id, h] : c->page_handlers) handlers.push_back(h);
        }
        for (auto& h : handlers) h(p);
    });
    // Wakes threads waiting on the model so they see the filled slots.
    conn_->notify_locked();
}

// Marks the page crashed once, before closing it, so page_gone_text in _page_closed gives the
// crash error rather than the reason passed.
void BrowserCore::_page_crashed(const std::shared_ptr<PageState>& page_ref) {
    const std::shared_ptr<PageState> page = page_ref;  // outlives its table entry
    if (page->crashed) return;
    page->crashed = true;
    log_locked("DEBUG", "The renderer of " + page->url + " crashed");
    // Every call on it fails now, and every later one at once: a crashed tab
    // answers nothing.
    _page_closed(page, "page crashed");
}

// Closes a page once: fails every pending call on its main and child sessions with one error,
// drops those sessions, its table entry and its requests, and posts its close handlers. Any later
// close of the same page returns early, so a crash followed by a detach reports once.
void BrowserCore::_page_closed(const std::shared_ptr<PageState>& page_ref, const std::string& why) {
    // A copy: `page_ref` may be the very table entry erased below.
    const std::shared_ptr<PageState> page = page_ref;
    if (page->closed) return;
    page->closed = true;
    const std::string error = page_gone_text(*page, why);
    conn_->fail_session_locked(page->session_id, error);
    for (const auto& s : page->child_sessions) {
        conn_->fail_session_locked(s, error);
        sessions.erase(s);
    }
    page->child_sessions.clear();
    sessions.erase(page->session_id);
    // Forget the page: handles keep what they need, and a long run must not
    // grow the tables with every tab and popup it ever opened.
    if (auto it = pages.find(page->target_id); it != pages.end() && it->second == page) pages.erase(it);
    page->requests.clear();
    std::weak_ptr<PageState> wpage = page;
    std::weak_ptr<BrowserCore> wcore = weak_from_this();
    conn_->post_locked([wcore, wpage] {
        auto core = wcore.lock();
        auto p = wpage.lock();
        if (!core || !p) return;
        std::vector<std::function<void()>> handlers;
        {
            auto lk = core->conn().lock();
            for (auto& [id, h] : p->close_handlers) handlers.push_back(h);
        }
        for (auto& h : handlers) h();
    });
    conn_->notify_locked();
}

void BrowserCore::_on_target_created(const Json& params) {
    // Attached: a tab opened by one of our pages (a popup) is ours too; the
    // user's own new tabs are left alone. Launched browsers attach to every
    // target through auto-attach instead.
    if (!attached_) return;
    const auto& info = field(params, "targetInfo");
    if (text_field(info, "type") != "page") return;
    const auto opener = text_field(info, "openerId");
    const auto target = text_field(info, "targetId");
    // Skipped: targets without an opener or id, and targets already set up.
    if (opener.empty() || target.empty() || pages.count(target)) return;
    auto op = pages.find(opener);
    // Only popups of an open page of ours are attached; the result comes back as a browser-level
    // Target.attachedToTarget and is set up there.
    if (op == pages.end() || op->second->closed) return;
    conn_->queue_call_locked("", "Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
}

// Runs once when the connection ends: closes every page with the reason, marks every open context
// closed and posts its close handlers, then posts the disconnect handlers, so page events are
// queued before context events and both before disconnect.
void BrowserCore::_on_closed(const std::string& reason) {
    if (disconnected) return;
    disconnected = true;
    // Pages are copied first because _page_closed erases from pages while they are walked.
    std::vector<std::shared_ptr<PageState>> open;
    for (auto& [id, page] : pages) open.push_back(page);
    for (auto& page : open) _page_closed(page, reason);
    std::weak_ptr<BrowserCore> wcore = weak_from_this();
    for (auto& [id, ctx] : contexts) {
        if (ctx->closed) continue;
        ctx->closed = true;
        std::weak_ptr<ContextState> wctx = ctx;
        conn_->post_locked([wcore, wctx] {
            auto core = wcore.lock();
            auto c = wctx.lock();
            if (!core || !c) return;
            std::vector<std::function<void()>> handlers;
            {
                auto lk = core->conn().lock();
                for (auto& [hid, h] : c->close_handlers) handlers.push_back(h);
            }
            for (auto& h : handlers) h();
        });
    }
    conn_->post_locked([wcore] {
        auto core = wcore.lock();
        if (!core) return;
        std::vector<std::function<void()>> handlers;
        {
            auto lk = core->conn().lock();
            for (auto& [hid, h] : core->disconnect_handlers) handlers.push_back(h);
        }
        for (auto& h : handlers) h();
    });
    conn_->notify_locked();
}

void BrowserCore::_remove_frame(PageState& page, const std::string& frame_id) {
    // The frame and its descendants, gathered first: parent links come from
    // the browser and may even form a loop.
    if (frame_id.empty()) return;
    std::set<std::string> doomed{frame_id};
    std::vector<std::string> todo{frame_id};
    // Worklist walk: doomed.insert fails for an id already taken, so a loop in parent links ends.
    // With A the parent of B and B of C, removing A gathers A, B and C.
    while (!todo.empty()) {
        const std::string parent = std::move(todo.back());
        todo.pop_back();
        for (const auto& [id, f] : page.frames) {
            if (f.parent_id == parent && doomed.insert(id).second) todo.push_back(id);
        }
    }
    for (const auto& id : doomed) page.frames.erase(id);
}

// Records a committed navigation: updates the frame's parent, URL, name and loader, numbers the
// commit, restarts lifecycle on a new loader, removes the old document's child frames and recounts
// in-flight requests.
void BrowserCore::_on_frame_navigated(PageState& page, const Json& frame, const std::string& session) {
    const auto id = text_field(frame, "id");
    auto& f = page.frames[id];
    f.id = id;
    // The parent is reset only when the event names one or the frame is on the main session; an
    // iframe root in its own session keeps the parent learnt from the parent's session.
    if (frame.contains("parentId") || session == page.session_id) f.parent_id = text_field(frame, "parentId");
    f.session_id = session;
    f.url = _frame_url(frame);
    f.name = text_field(frame, "name");
    f.loader_id = text_field(frame, "loaderId");
    // commit_seq orders commits across all frames of the page by one per-page counter.
    f.commit_seq = ++page.commit_counter;
    // A new loader means a new document, so its lifecycle restarts holding only "commit".
    if (f.lifecycle_loader != f.loader_id) {
        f.lifecycle.clear();
        f.lifecycle_loader = f.loader_id;
    }
    f.lifecycle.insert("commit");
    // A new document starts without inline frames; those of the old one are gone.
    std::vector<std::string> children;
    for (const auto& [cid, child] : page.frames) {
        // cid != id keeps a frame listed as its own parent from removing itself.
        if (child.parent_id == id && cid != id) children.push_back(cid);
    }
    for (const auto& c : children) _remove_frame(page, c);
    // Requests of the previous document no longer count towards network idle.
    int inflight = 0;
    // Keys are "session|requestId" mapped to a frame id. Of this frame's requests, one whose
    // request id equals the new loader id is kept and counted; every other is erased.
    for (auto it = page.requests.begin(); it != page.requests.end();) {
        if (it->second != id) {
            ++it;
            continue;
        }
        const auto bar = it->first.find('|');
        if (it->first.compare(bar + 1, std::string::npos, f.loader_id) == 0) {
            ++inflight;
            ++it;
        } else {
            it = page.requests.erase(it);
        }
    }
    // The count is replaced by what was kept and idle time restarts now, even when nothing is in
    // flight.
    f.inflight = inflight;
    f.idle_since = Clock::now();
    if (f.parent_id.empty() && session == page.session_id) {
        page.url = f.url;
        page.main_frame_id = id;
    }
}

// A frame's default context becomes main_ctx; a context named UTILITY_WORLD becomes utility_ctx
// and receives the selector engine at once; any other context is ignored, as are contexts of
// unknown frames.
void BrowserCore::_on_context_created(const std::shared_ptr<PageState>& page, const Json& ctx,
                                      const std::string& session) {
    const auto& aux = field(ctx, "auxData");
    const auto frame_id = text_field(aux, "frameId");
    auto* f = page->frame(frame_id);
    if (!f || frame_id.empty()) return;
    // A missing id reads as 0, the value used for no context.
    const int id = ctx.value("id", 0);
    if (aux.value("isDefault", false)) {
        f->main_ctx = id;
        f->session_id = session;
        return;
    }
    if (text_field(ctx, "name") != UTILITY_WORLD) return;
    f->utility_ctx = id;
    // A new utility world invalidates the engine of the old one until the evaluation below
    // answers.
    f->engine_ctx = 0;
    f->engine_object.clear();
    f->engine_error.clear();
    // Install the engine at once so it is ready before anyone asks for it.
    std::weak_ptr<PageState> weak = page;
    conn_->queue_call_locked(
        session, "Runtime.evaluate",
        {{"expression", std::string(selector_engine_source())}, {"contextId", id}, {"returnByValue", false}},
        [weak, frame_id, id](const Json* r, const std::string* err) {
            auto p = weak.lock();
            if (!p) return;
            auto* fr = p->frame(frame_id);
            if (!fr || fr->utility_ctx != id) return;
            if (err) {
                fr->engine_error = *err;
            } else if (r->contains("exceptionDetails")) {
                const auto& ex = field(*r, "exceptionDetails");
                fr->engine_error = ex.contains("exception") ? text_field(field(ex, "exception"), "description")
                                                            : text_field(ex, "text");
                if (fr->engine_error.empty()) fr->engine_error = "exception";
            } else {
                fr->engine_object = text_field(field(*r, "result"), "objectId");
                fr->engine_ctx = fr->engine_object.empty() ? 0 : id;
            }
        },
        id);
}

// Answers a JavaScript dialog at once by the page's policy, logs it, then posts the dialog
// handlers with a copy of the info; the handlers only observe, since the answer is already queued.
void BrowserCore::_on_dialog(const std::shared_ptr<PageState>& page, const Json& params, const std::string& session) {
    DialogInfo info;
    info.type = text_field(params, "type");
    info.message = text_field(params, "message");
    info.default_prompt = text_field(params, "defaultPrompt");
    info.accepted = page->dialog_policy.accept;
    Json reply = {{"accept", page->dialog_policy.accept}};
    // For a prompt, an empty policy text enters the page's default: defaultPrompt "42" with no
    // policy text replies "42".
    if (info.type == "prompt") {
        reply["promptText"] =
            page->dialog_policy.prompt_text.empty() ? info.default_prompt : page->dialog_policy.prompt_text;
    }
    conn_->queue_call_locked(session, "Page.handleJavaScriptDialog", std::move(reply));
    log_locked("DEBUG", "Dialog (" + info.type + ") " + (info.accepted ? "accepted" : "dismissed"));
    std::weak_ptr<PageState> wpage = page;
    std::weak_ptr<BrowserCore> wcore = weak_from_this();
    conn_->post_locked([wcore, wpage, info] {
        auto core = wcore.lock();
        auto p = wpage.lock();
        if (!core || !p) return;
        std::vector<std::function<void(const DialogInfo&)>> handlers;
        {
            auto lk = core->conn().lock();
            for (auto& [id, h] : p->dialog_handlers) handlers.push_back(h);
        }
        for (auto& h : handlers) h(info);
    });
}

// Starts following a download. Its owner is the first open page holding the frame or whose target
// id equals it. Launched, a download without owner finds no wait below and is cancelled; attached,
// it is treated as the user's.
void BrowserCore::_on_download_begin(const Json& params) {
    const auto guid = text_field(params, "guid");
    // A repeat begin event for a known guid is ignored.
    if (guid.empty() || downloads.count(guid)) return;
    const auto frame_id = text_field(params, "frameId");
    std::shared_ptr<PageState> owner;
    for (auto& [id, p] : pages) {
        if (!p->closed && (p->frames.count(frame_id) || p->target_id == frame_id)) {
            owner = p;
            break;
        }
    }
    auto d = std::make_shared<DownloadState>();
    d->guid = guid;
    d->url = text_field(params, "url");
    d->suggested_filename = text_field(params, "suggestedFilename");
    d->frame_id = frame_id;
    d->file = routed_download_file(download_dir, guid).string();
    d->page = owner;
    if (!owner) {
        // Not from a page of ours. Attached, it is the user's own download.
        // The browser places a download only some time after it began, so one
        // that begins outside our routing may still be placed in our folder
        // if the routing comes on meanwhile: every one is followed to its end,
        // and if it ended in our folder it is handed to the user's download
        // folder. One the browser saved where it always does is left alone.
        if (attached_) {
            // Followed only when a routed file path could be formed for it.
            if (!d->file.empty()) {
                d->foreign = true;
                downloads[guid] = d;
                log_locked("DEBUG", "A download of the user's began (" + d->suggested_filename + ")");
            }
            return;
        }
    }
    // The first caller of expect_download on the page, or on a page that
    // opened it (a download that opened its own tab), takes it.
    std::shared_ptr<Slot<DownloadState>> wait;
    // Walks from the owner up its opener chain and takes the first unfilled download wait; the
    // walk ends at a page with no known opener or one naming itself.
    for (auto p = owner; p && !wait;) {
        for (auto& w : p->download_waits) {
            if (!w->got) {
                wait = w;
                break;
            }
        }
        auto op = pages.find(p->opener_id);
        p = op == pages.end() || op->second == p ? nullptr : op->second;
    }
    if (!wait) {
        // Nothing waits for it: it would only fill the temporary folder.
        log_locked("DEBUG", "Cancelled a download nothing waits for: " + d->suggested_filename);
        // Attached, even a cancelled download is recorded among our own.
        if (attached_) own_downloads_.insert(guid);
        conn_->queue_call_locked("", "Browser.cancelDownload", {{"guid", guid}});
        return;
    }
    // The wait takes the download, the table follows it by guid until it ends, and waiters are
    // woken.
    wait->got = d;
    downloads[guid] = d;
    if (attached_) own_downloads_.insert(guid);
    conn_->notify_locked();
}

void BrowserCore::_on_download_progress(const Json& params) {
    const auto guid = text_field(params, "guid");
    auto it = downloads.find(guid);
    if (it == downloads.end()) {
        // Attached: a download of the user's that began before its events
        // reached us. If the browser placed it in our folder, it goes back to
        // the user (under its identifier: its name was never told to us).
        const std::string file = routed_download_file(download_dir, guid).string();
        // Only a completed event whose routed file exists makes a foreign download; with no
        // suggested name it is moved under its guid.
        if (attached_ && !file.empty() && text_field(params, "state") == "completed") {
            auto d = std::make_shared<DownloadState>();
            d->guid = guid;
            d->file = file;
            d->state = "completed";
            d->foreign = true;
            std::error_code ec;
            if (std::filesystem::exists(d->file, ec)) _take_foreign_download(d);
        }
        return;
    }
    auto d = it->second;
    const auto& received = field(params, "receivedBytes");
    // Received bytes only grow: last_progress moves only when they do, and a repeat or smaller
    // value leaves both alone. Total is taken only when positive.
    if (received.is_number() && received.get<double>() > d->received) {
        d->received = received.get<double>();
        d->last_progress = Clock::now();
    }
    const auto& total = field(params, "totalBytes");
    if (total.is_number() && total.get<double>() > 0) d->total = total.get<double>();
    const auto state = text_field(params, "state");
    if (state != "completed" && state != "canceled") return;
    // A download already finished is not finished again, so repeated final events do nothing.
    if (d->state != "inProgress") return;
    d->state = state;
    d->last_progress = Clock::now();
    // Finished: the handle keeps what save_as needs; the table forgets it.
    downloads.erase(it);
    // A download that holds the routing window gives it back now; the last release queues the
    // browser's own download behaviour.
    if (d->holds_window) {
        d->holds_window = false;
        _release_download_window_locked();
    }
    if (d->foreign) _take_foreign_download(d);
    conn_->notify_locked();
}

// Moves a completed foreign download from our folder into the user's download folder under an
// unused name, its suggested name or else its guid, and marks it taken.
void BrowserCore::_take_foreign_download(const std::shared_ptr<DownloadState>& d) {
    if (d->state != "completed") return;
    std::error_code ec;
    // Saved where the browser always saves: nothing of ours to hand back.
    if (!std::filesystem::exists(d->file, ec)) return;
    const auto target = unused_name_in(user_download_folder(), d->suggested_filename.empty() ? d->guid
                                                                                           : d->suggested_filename);
    if (!move_file(d->file, target, ec)) {
        log_locked("WARNING", "The user's download " + d->suggested_filename + " stays in " + d->file +
                                  ": cannot move it to " + target.string() + " (" + ec.message() + ")");
        // Kept where it is: the folder is not removed while it holds it.
        keep_download_dir_ = true;
        return;
    }
    d->taken = true;
    log_locked("INFO", "The user's download " + d->suggested_filename + " was saved as " + target.string());
}

// Handles the events of one page's sessions, main or iframe, with the lock held; each branch
// updates the frame model, contexts or requests.
void BrowserCore::_on_page_event(const std::shared_ptr<PageState>& page, const std::string& method,
                                 const Json& params, const std::string& session) {
    PageState& p = *page;
    if (method == "Page.lifecycleEvent") {
        // Before the first real commit of a page that began empty, lifecycle events belong to the
        // initial blank document and are dropped.
        if (p.initial_empty && !p.first_commit) return;
        auto* f = p.frame(text_field(params, "frameId"));
        if (!f) return;
        const auto loader = text_field(params, "loaderId");
        const auto name = text_field(params, "name");
        // "init" starts a document, and a new loader clears the set. Other names are kept only for
        // the loader lifecycle follows, or adopt a loader when none is known; another loader's
        // events are dropped.
        if (name == "init") {
            if (f->lifecycle_loader != loader) {
                f->lifecycle.clear();
                f->lifecycle_loader = loader;
            }
        } else if (f->lifecycle_loader.empty() || f->lifecycle_loader == loader) {
            f->lifecycle_loader = loader;
            f->lifecycle.insert(name);
        }
    } else if (method == "Page.frameNavigated") {
        const auto& frame = field(params, "frame");
        if (text_field(frame, "id").empty()) return;
        _on_frame_navigated(p, frame, session);
        // A navigation without parentId is a main frame; the first such on the page's own session
        // is its first commit, which can complete readiness.
        const bool main = !frame.contains("parentId");
        if (main && session == p.session_id && !p.first_commit) {
            p.first_commit = true;
            _check_ready(page);
        }
    } else if (method == "Page.navigatedWithinDocument") {
        if (auto* f = p.frame(text_field(params, "frameId"))) {
            f->url = text_field(params, "url");
            // A same-document navigation changes only the URL; lifecycle and requests stay.
            if (f->id == p.main_frame_id) p.url = f->url;
        }
    } else if (method == "Page.frameAttached") {
        const auto id = text_field(params, "frameId");
        if (id.empty()) return;
        auto& f = p.frames[id];
        f.id = id;
        f.parent_id = text_field(params, "parentFrameId");
        // A session set earlier, such as the frame's own iframe session, is kept.
        if (f.session_id.empty()) f.session_id = session;
    } else if (method == "Page.frameDetached") {
        // A "swap" detach means the frame moves to another process and stays; any other reason
        // removes it with its descendants.
        if (text_field(params, "reason") != "swap") _remove_frame(p, text_field(params, "frameId"));
    } else if (method == "Page.javascriptDialogOpening") {
        _on_dialog(page, params, session);
    } else if (method == "Runtime.executionContextCreated") {
        _on_context_created(page, field(params, "context"), session);
    } else if (method == "Runtime.executionContextDestroyed") {
        const auto& ctx_id = field(params, "executionContextId");
        // A missing or non-integer id reads as 0, for which no calls are failed.
        const int id = ctx_id.is_number_integer() ? ctx_id.get<int>() : 0;
        for (auto& [fid, f] : p.frames) {
            if (f.session_id != session) continue;
            if (f.main_ctx == id) f.main_ctx = 0;
            if (f.utility_ctx == id) {
                f.utility_ctx = f.engine_ctx = 0;
                f.engine_object.clear();
            }
        }
        // Calls still running in it end with it, answered or not (after the
        // frames forgot it, so that their handlers see it gone).
        if (id != 0) conn_->fail_context_locked(session, id, "Execution context was destroyed");
    } else if (method == "Runtime.executionContextsCleared") {
        // Resets every context of this session's frames to 0, then calls fail_context_locked with
        // 0 for the session.
        for (auto& [fid, f] : p.frames) {
            if (f.session_id != session) continue;
            f.main_ctx = f.utility_ctx = f.engine_ctx = 0;
            f.engine_object.clear();
        }
        conn_->fail_context_locked(session, 0, "Execution context was destroyed");
    } else if (method == "Network.requestWillBeSent") {
        // Keys include the session because request ids of different sessions may coincide; a
        // repeated id, as a redirect reuses one, is not counted twice.
        const auto key = session + "|" + text_field(params, "requestId");
        if (p.requests.count(key) || _ignored_request(params)) return;
        auto* f = p.frame(text_field(params, "frameId"));
        if (!f) return;
        p.requests[key] = f->id;
        ++f->inflight;
    } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
        const auto key = session + "|" + text_field(params, "requestId");
        auto it = p.requests.find(key);
        if (it == p.requests.end()) return;
        // The count never goes below zero; reaching zero stamps idle_since, from which network
        // idle is measured.
        if (auto* f = p.frame(it->second); f && f->inflight > 0) {
            if (--f->inflight == 0) f->idle_since = Clock::now();
        }
        p.requests.erase(it);
    } else if (method == "Network.responseReceived") {
        // Only document responses are kept, by loader id; when more than eight are stored, the
        // first by key order is erased before adding.
        if (text_field(params, "type") != "Document") return;
        if (auto* f = p.frame(text_field(params, "frameId"))) {
            const auto& r = field(params, "response");
            if (f->responses.size() > 8) f->responses.erase(f->responses.begin());
            f->responses[text_field(params, "loaderId")] =
                Response{r.value("status", 0), text_field(r, "url")};
        }
    } else if (method == "Inspector.targetCrashed") {
        // Only a crash of the page's main session ends the page; an iframe session's crash is
        // ignored.
        if (session == p.session_id) _page_crashed(page);
    } else if (method == "Target.attachedToTarget") {
        // Attach and detach through a page session: iframes and other child targets of this page.
        _on_attached(params, session);
    } else if (method == "Target.detachedFromTarget") {
        _on_detached(params, session);
    }
}

}  // namespace kestrovan::browser::detail
