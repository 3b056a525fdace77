// The reader thread's side of the core: turns protocol events into the model,
// sets up and resumes new targets, applies the dialog policy, and queues the
// user-visible events (page and context closed, new page, dialog).
#include "browser/detail/core.h"

#include <filesystem>

namespace kestrovan::browser::detail {

namespace {

std::string _frame_url(const Json& frame) {
    std::string url = frame.value("url", std::string());
    if (auto f = frame.find("urlFragment"); f != frame.end() && f->is_string()) url += f->get<std::string>();
    return url;
}

bool _ignored_request(const Json& params) {
    const auto type = params.value("type", std::string());
    if (type == "EventSource" || type == "WebSocket") return true;
    const auto& req = params.contains("request") ? params["request"] : Json::object();
    const auto url = req.value("url", std::string());
    const std::string fav = "/favicon.ico";
    return url.size() >= fav.size() && url.compare(url.size() - fav.size(), fav.size(), fav) == 0;
}

}  // namespace

void BrowserCore::_on_event(const std::string& method, const Json& params, const std::string& session) {
    if (reader_thread_ == std::thread::id()) reader_thread_ = std::this_thread::get_id();
    if (method == "Target.attachedToTarget") return _on_attached(params, session);
    if (method == "Target.detachedFromTarget") return _on_detached(params, session);
    if (!session.empty()) {
        auto it = sessions.find(session);
        if (it != sessions.end()) _on_page_event(it->second, method, params, session);
        return;
    }
    if (method == "Target.targetDestroyed") {
        auto it = pages.find(params.value("targetId", std::string()));
        if (it != pages.end()) _page_closed(it->second, "page has been closed");
    } else if (method == "Target.targetCrashed") {
        auto it = pages.find(params.value("targetId", std::string()));
        if (it != pages.end()) {
            it->second->crashed = true;
            conn_->fail_session_locked(it->second->session_id, "Target crashed");
        }
    } else if (method == "Target.targetInfoChanged") {
        const auto& info = params["targetInfo"];
        auto it = pages.find(info.value("targetId", std::string()));
        if (it != pages.end() && it->second->url.empty()) it->second->url = info.value("url", std::string());
    } else if (method == "Browser.downloadWillBegin") {
        _on_download_begin(params);
    } else if (method == "Browser.downloadProgress") {
        auto it = downloads.find(params.value("guid", std::string()));
        if (it != downloads.end()) {
            const auto state = params.value("state", std::string());
            if (state == "completed" || state == "canceled") it->second->state = state;
        }
    }
}

void BrowserCore::_on_attached(const Json& params, const std::string& parent_session) {
    const auto& info = params["targetInfo"];
    const auto type = info.value("type", std::string());
    const auto sid = params.value("sessionId", std::string());
    const auto target_id = info.value("targetId", std::string());
    if (type == "page" && parent_session.empty()) {
        auto page = std::make_shared<PageState>();
        page->target_id = target_id;
        page->session_id = sid;
        page->context_id = info.value("browserContextId", std::string());
        page->opener_id = info.value("openerId", std::string());
        page->url = info.value("url", std::string());
        page->main_frame_id = target_id;
        page->attach_order = ++attach_counter;
        pages[target_id] = page;
        sessions[sid] = page;
        context_locked(page->context_id);
        _setup_session(page, sid, true);
        return;
    }
    auto parent = sessions.find(parent_session);
    if (type == "iframe" && parent != sessions.end()) {
        auto page = parent->second;
        sessions[sid] = page;
        page->child_sessions.insert(sid);
        if (auto* f = page->frame(target_id)) {
            f->session_id = sid;
            f->main_ctx = f->utility_ctx = f->engine_ctx = 0;
            f->engine_object.clear();
        }
        _setup_session(page, sid, false);
        return;
    }
    // Workers, browser UI and other targets: let them run and leave them alone.
    if (params.value("waitingForDebugger", false)) conn_->queue_call_locked(sid, "Runtime.runIfWaitingForDebugger", {});
    conn_->queue_call_locked(parent_session, "Target.detachFromTarget", {{"sessionId", sid}});
}

void BrowserCore::_on_detached(const Json& params, const std::string& parent_session) {
    const auto sid = params.value("sessionId", std::string());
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

void BrowserCore::_setup_session(const std::shared_ptr<PageState>& page, const std::string& session, bool main) {
    std::weak_ptr<PageState> weak = page;
    auto done = [this, weak, main](const Json*, const std::string*) {
        auto p = weak.lock();
        if (!p || !main) return;
        --p->setup_pending;
        _check_ready(p);
    };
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
    track("Page.getFrameTree", Json::object(), [this, weak, session](const Json* r, const std::string*) {
        auto p = weak.lock();
        if (p && r && r->contains("frameTree")) _on_frame_tree(p, session, (*r)["frameTree"]);
    });
    track("Page.setLifecycleEventsEnabled", {{"enabled", true}});
    track("Runtime.enable", Json::object());
    track("Network.enable", Json::object());
    track("Page.addScriptToEvaluateOnNewDocument",
          {{"source", ""}, {"worldName", UTILITY_WORLD}, {"runImmediately", true}});
    track("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    track("Runtime.runIfWaitingForDebugger", Json::object());
}

void BrowserCore::_on_frame_tree(const std::shared_ptr<PageState>& page, const std::string& session, const Json& tree) {
    const auto& fj = tree["frame"];
    const auto id = fj.value("id", std::string());
    auto& f = page->frames[id];
    const bool known = !f.id.empty();
    f.id = id;
    // The root of an out-of-process frame's own tree may not name its parent;
    // keep the parent learnt from the parent's session then.
    if (fj.contains("parentId") || !known) f.parent_id = fj.value("parentId", f.parent_id);
    f.session_id = session;
    f.name = fj.value("name", std::string());
    if (!known || f.url.empty()) f.url = _frame_url(fj);
    if (f.loader_id.empty()) f.loader_id = fj.value("loaderId", std::string());
    const bool is_main = f.parent_id.empty() && session == page->session_id;
    if (is_main) {
        page->main_frame_id = id;
        if (f.url.empty() && !page->first_commit) page->initial_empty = true;
        if (!f.url.empty()) page->url = f.url;
    }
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
        auto seed = [weak, id, loader](const Json* r, const std::string*) {
            auto p = weak.lock();
            if (!p || !r) return;
            auto* fr = p->frame(id);
            if (!fr || fr->loader_id != loader || !r->contains("result")) return;
            const auto state = (*r)["result"].value("value", std::string());
            if (fr->lifecycle_loader.empty()) fr->lifecycle_loader = loader;
            if (fr->lifecycle_loader != loader) return;
            fr->lifecycle.insert("commit");
            if (state == "interactive" || state == "complete") fr->lifecycle.insert("DOMContentLoaded");
            if (state == "complete") fr->lifecycle.insert("load");
        };
        if (is_main) {
            conn_->queue_call_locked(session, "Runtime.evaluate", std::move(params), seed);
        }
    }
    if (tree.contains("childFrames")) {
        for (const auto& child : tree["childFrames"]) _on_frame_tree(page, session, child);
    }
}

void BrowserCore::_check_ready(const std::shared_ptr<PageState>& page) {
    if (page->announced || !page->ready()) return;
    page->announced = true;
    auto ctx = context_locked(page->context_id);
    ctx->ready_pages.push_back(page);
    if (!page->opener_id.empty()) {
        auto op = pages.find(page->opener_id);
        if (op != pages.end()) op->second->popups.push_back(page);
    }
    std::weak_ptr<ContextState> wctx = ctx;
    std::weak_ptr<PageState> wpage = page;
    std::weak_ptr<BrowserCore> wcore = weak_from_this();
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
    conn_->notify_locked();
}

void BrowserCore::_page_closed(const std::shared_ptr<PageState>& page, const std::string& why) {
    if (page->closed) return;
    page->closed = true;
    const std::string error = target_closed_text(why);
    conn_->fail_session_locked(page->session_id, error);
    for (const auto& s : page->child_sessions) {
        conn_->fail_session_locked(s, error);
        sessions.erase(s);
    }
    sessions.erase(page->session_id);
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
}

void BrowserCore::_on_closed(const std::string& reason) {
    if (disconnected) return;
    disconnected = true;
    for (auto& [id, page] : pages) _page_closed(page, reason);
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
    std::vector<std::string> children;
    for (const auto& [id, f] : page.frames) {
        if (f.parent_id == frame_id) children.push_back(id);
    }
    for (const auto& c : children) _remove_frame(page, c);
    page.frames.erase(frame_id);
}

void BrowserCore::_on_frame_navigated(PageState& page, const Json& frame, const std::string& session) {
    const auto id = frame.value("id", std::string());
    auto& f = page.frames[id];
    f.id = id;
    if (frame.contains("parentId") || session == page.session_id) f.parent_id = frame.value("parentId", std::string());
    f.session_id = session;
    f.url = _frame_url(frame);
    f.name = frame.value("name", std::string());
    f.loader_id = frame.value("loaderId", std::string());
    f.commit_seq = ++page.commit_counter;
    if (f.lifecycle_loader != f.loader_id) {
        f.lifecycle.clear();
        f.lifecycle_loader = f.loader_id;
    }
    f.lifecycle.insert("commit");
    // A new document starts without inline frames; those of the old one are gone.
    std::vector<std::string> children;
    for (const auto& [cid, child] : page.frames) {
        if (child.parent_id == id && cid != id) children.push_back(cid);
    }
    for (const auto& c : children) _remove_frame(page, c);
    // Requests of the previous document no longer count towards network idle.
    int inflight = 0;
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
    f.inflight = inflight;
    f.idle_since = Clock::now();
    if (f.parent_id.empty() && session == page.session_id) {
        page.url = f.url;
        page.main_frame_id = id;
    }
}

void BrowserCore::_on_context_created(const std::shared_ptr<PageState>& page, const Json& ctx,
                                      const std::string& session) {
    const auto& aux = ctx.contains("auxData") ? ctx["auxData"] : Json::object();
    const auto frame_id = aux.value("frameId", std::string());
    auto* f = page->frame(frame_id);
    if (!f || frame_id.empty()) return;
    const int id = ctx.value("id", 0);
    if (aux.value("isDefault", false)) {
        f->main_ctx = id;
        f->session_id = session;
        return;
    }
    if (ctx.value("name", std::string()) != UTILITY_WORLD) return;
    f->utility_ctx = id;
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
                const auto& ex = (*r)["exceptionDetails"];
                fr->engine_error = ex.contains("exception") ? ex["exception"].value("description", std::string())
                                                            : ex.value("text", std::string("exception"));
            } else {
                fr->engine_object = (*r)["result"].value("objectId", std::string());
                fr->engine_ctx = id;
            }
        });
}

void BrowserCore::_on_dialog(const std::shared_ptr<PageState>& page, const Json& params, const std::string& session) {
    DialogInfo info;
    info.type = params.value("type", std::string());
    info.message = params.value("message", std::string());
    info.default_prompt = params.value("defaultPrompt", std::string());
    info.accepted = page->dialog_policy.accept;
    Json reply = {{"accept", page->dialog_policy.accept}};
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

void BrowserCore::_on_download_begin(const Json& params) {
    auto d = std::make_shared<DownloadState>();
    d->guid = params.value("guid", std::string());
    d->url = params.value("url", std::string());
    d->suggested_filename = params.value("suggestedFilename", std::string());
    d->frame_id = params.value("frameId", std::string());
    d->file = (download_dir / d->guid).string();
    downloads[d->guid] = d;
    std::shared_ptr<PageState> owner;
    for (auto& [id, p] : pages) {
        if (p->frames.count(d->frame_id) || p->target_id == d->frame_id) {
            owner = p;
            break;
        }
    }
    // A download that opened its own tab belongs to the tab's openers as well.
    for (int depth = 0; owner && depth < 4; ++depth) {
        if (depth == 0) d->page = owner;
        owner->downloads.push_back(d);
        auto op = pages.find(owner->opener_id);
        owner = op == pages.end() ? nullptr : op->second;
    }
}

void BrowserCore::_on_page_event(const std::shared_ptr<PageState>& page, const std::string& method,
                                 const Json& params, const std::string& session) {
    PageState& p = *page;
    if (method == "Page.lifecycleEvent") {
        if (p.initial_empty && !p.first_commit) return;
        auto* f = p.frame(params.value("frameId", std::string()));
        if (!f) return;
        const auto loader = params.value("loaderId", std::string());
        const auto name = params.value("name", std::string());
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
        _on_frame_navigated(p, params["frame"], session);
        const bool main = !params["frame"].contains("parentId");
        if (main && session == p.session_id && !p.first_commit) {
            p.first_commit = true;
            _check_ready(page);
        }
    } else if (method == "Page.navigatedWithinDocument") {
        if (auto* f = p.frame(params.value("frameId", std::string()))) {
            f->url = params.value("url", std::string());
            if (f->id == p.main_frame_id) p.url = f->url;
        }
    } else if (method == "Page.frameAttached") {
        const auto id = params.value("frameId", std::string());
        auto& f = p.frames[id];
        f.id = id;
        f.parent_id = params.value("parentFrameId", std::string());
        if (f.session_id.empty()) f.session_id = session;
    } else if (method == "Page.frameDetached") {
        if (params.value("reason", std::string()) != "swap") _remove_frame(p, params.value("frameId", std::string()));
    } else if (method == "Page.javascriptDialogOpening") {
        _on_dialog(page, params, session);
    } else if (method == "Runtime.executionContextCreated") {
        _on_context_created(page, params["context"], session);
    } else if (method == "Runtime.executionContextDestroyed") {
        const int id = params.value("executionContextId", 0);
        for (auto& [fid, f] : p.frames) {
            if (f.session_id != session) continue;
            if (f.main_ctx == id) f.main_ctx = 0;
            if (f.utility_ctx == id) {
                f.utility_ctx = f.engine_ctx = 0;
                f.engine_object.clear();
            }
        }
    } else if (method == "Runtime.executionContextsCleared") {
        for (auto& [fid, f] : p.frames) {
            if (f.session_id != session) continue;
            f.main_ctx = f.utility_ctx = f.engine_ctx = 0;
            f.engine_object.clear();
        }
    } else if (method == "Network.requestWillBeSent") {
        const auto key = session + "|" + params.value("requestId", std::string());
        if (p.requests.count(key) || _ignored_request(params)) return;
        auto* f = p.frame(params.value("frameId", std::string()));
        if (!f) return;
        p.requests[key] = f->id;
        ++f->inflight;
    } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
        const auto key = session + "|" + params.value("requestId", std::string());
        auto it = p.requests.find(key);
        if (it == p.requests.end()) return;
        if (auto* f = p.frame(it->second); f && f->inflight > 0) {
            if (--f->inflight == 0) f->idle_since = Clock::now();
        }
        p.requests.erase(it);
    } else if (method == "Network.responseReceived") {
        if (params.value("type", std::string()) != "Document") return;
        if (auto* f = p.frame(params.value("frameId", std::string()))) {
            const auto& r = params["response"];
            if (f->responses.size() > 8) f->responses.erase(f->responses.begin());
            f->responses[params.value("loaderId", std::string())] =
                Response{r.value("status", 0), r.value("url", std::string())};
        }
    } else if (method == "Inspector.targetCrashed") {
        p.crashed = true;
        conn_->fail_session_locked(session, "Target crashed");
    } else if (method == "Target.attachedToTarget") {
        _on_attached(params, session);
    } else if (method == "Target.detachedFromTarget") {
        _on_detached(params, session);
    }
}

}  // namespace kestrovan::browser::detail
