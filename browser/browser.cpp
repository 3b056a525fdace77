/*
 * Browser and BrowserContext are thin handles over a shared BrowserCore and, for contexts, a
 * ContextState. Reads of the core's tables (contexts, pages, handlers, closed flags) take the
 * connection lock. Protocol calls are made without that lock, because Connection::call waits on
 * the same mutex. Subscriptions store handlers in the core or context maps. Close handlers reach
 * the user by being posted to the connection's event queue, which runs them on the caller's thread
 * inside a waiting call or dispatch_events.
 */
#include "browser/browser.h"

#include <algorithm>

#include "browser/detail/core.h"
#include "browser/errors.h"

namespace kestrovan::browser {

using detail::Json;

std::vector<BrowserContext> Browser::contexts() const {
    auto lk = core_->conn().lock();
    std::vector<BrowserContext> out;
    // The default context is looked up on its own so it comes first whatever the map's order;
    // closed contexts are left out in both steps.
    auto def = core_->contexts.find(core_->default_context_id);
    if (def != core_->contexts.end() && !def->second->closed) out.push_back(BrowserContext(core_, def->second));
    for (const auto& [id, ctx] : core_->contexts) {
        if (id != core_->default_context_id && !ctx->closed) out.push_back(BrowserContext(core_, ctx));
    }
    return out;
}

BrowserContext Browser::new_context() {
    // One deadline is computed and shared by both protocol calls, so together they are bounded by
    // a single limit rather than one limit each.
    const auto dl = core_->deadline(std::nullopt);
    const auto reply = core_->conn().call("", "Target.createBrowserContext", {{"disposeOnDetach", true}}, dl);
    const auto id = reply.value("browserContextId", std::string());
    // Only when the core has a download folder does the new context get download behaviour set to
    // that folder; otherwise the browser's own behaviour stays.
    if (!core_->download_dir.empty()) {
        core_->conn().call("", "Browser.setDownloadBehavior",
                           {{"behavior", "allowAndName"},
                            {"browserContextId", id},
                            {"downloadPath", core_->download_dir.string()},
                            {"eventsEnabled", true}},
                           dl);
    }
    // The reply is handled first, then the lock is taken because context_locked requires the
    // connection mutex.
    auto lk = core_->conn().lock();
    return BrowserContext(core_, core_->context_locked(id));
}

std::string Browser::version() const { return core_->version(); }

bool Browser::is_connected() const {
    auto lk = core_->conn().lock();
    return !core_->disconnected;
}

void Browser::close() { core_->close(); }

void Browser::pump_events() { core_->conn().dispatch_events(); }

TableSizes Browser::table_sizes() const { return core_->table_sizes(); }

SubscriptionId Browser::on_disconnected(std::function<void()> handler) {
    const auto id = core_->next_subscription();
    auto lk = core_->conn().lock();
    core_->disconnect_handlers[id] = std::move(handler);
    return id;
}

void Browser::unsubscribe(SubscriptionId id) {
    auto lk = core_->conn().lock();
    core_->disconnect_handlers.erase(id);
}

std::vector<Page> BrowserContext::pages() const {
    auto lk = core_->conn().lock();
    std::vector<std::shared_ptr<detail::PageState>> found;
    for (const auto& [id, p] : core_->pages) {
        if (!p->closed && p->context_id == state_->id) found.push_back(p);
    }
    // Sorting on attach_order gives the order in which the pages appeared, independent of how the
    // pages table orders its ids.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a->attach_order < b->attach_order; });
    std::vector<Page> out;
    for (auto& p : found) out.push_back(Page(core_, std::move(p)));
    return out;
}

Page BrowserContext::new_page() {
    const auto dl = core_->deadline(std::nullopt);
    Json params = {{"url", "about:blank"}};
    if (!state_->is_default) params["browserContextId"] = state_->id;
    // Attached: a window of our own, opened behind the user's. A new tab in
    // the user's window would push the user's tab to the background, and the
    // browser dismisses a dialog whose tab is switched away from, or whose
    // window stops being the one in front.
    if (core_->attached()) {
        params["newWindow"] = true;
        params["background"] = true;
    }
    const auto reply = core_->conn().call("", "Target.createTarget", std::move(params), dl);
    const auto target = reply.value("targetId", std::string());
    // Attached: the tab is ours, so it is the one target we set up.
    if (core_->attached()) core_->attach_own_target(target, dl);
    auto& conn = core_->conn();
    auto lk = conn.lock();
    std::shared_ptr<detail::PageState> page;
    // The wait ends once the target is registered in the pages table and is either ready or
    // closed, or once the connection closes; queued user events run meanwhile.
    const bool ok = conn.wait_locked(
        lk,
        [&] {
            auto it = core_->pages.find(target);
            page = it == core_->pages.end() ? nullptr : it->second;
            return conn.closed_locked() || (page && (page->closed || page->ready()));
        },
        dl.at);
    // A missing or closed page is reported before a timeout is considered, so a page lost while
    // opening surfaces as a closed target.
    if (!page || page->closed) throw BrowserError(detail::target_closed_text("page closed while opening"));
    if (!ok) throw TimeoutError(dl.timeout_text() + " (waiting for the new page)");
    return Page(core_, page);
}

Browser BrowserContext::browser() const { return Browser(core_); }

bool BrowserContext::is_closed() const {
    auto lk = core_->conn().lock();
    return state_->closed;
}

void BrowserContext::close() {
    // The flags are copied under the lock and the lock is released before any protocol call, since
    // call blocks on the same mutex.
    bool created = false;
    bool closed = false;
    {
        auto lk = core_->conn().lock();
        closed = state_->closed;
        created = !state_->is_default;
    }
    if (!created) {
        // Also when the connection is already gone (a stopped or hung browser):
        // the process must still be ended, and closing twice does nothing.
        core_->close();
        return;
    }
    // A created context that is already closed needs no dispose call and fires no handlers a
    // second time.
    if (closed) return;
    try {
        core_->conn().call("", "Target.disposeBrowserContext", {{"browserContextId", state_->id}},
                           core_->deadline(std::nullopt));
    } catch (const BrowserError&) {
        auto lk = core_->conn().lock();
        if (!core_->conn().closed_locked()) throw;
    }
    {
        auto lk = core_->conn().lock();
        state_->closed = true;
        // The handlers are copied, so an on_close handler that unsubscribes does not alter the map
        // while it is being iterated. They are posted to the queue and then run at once by
        // dispatch_events on this thread.
        std::vector<std::function<void()>> handlers;
        for (auto& [id, h] : state_->close_handlers) handlers.push_back(h);
        core_->conn().post_locked([handlers] {
            for (const auto& h : handlers) h();
        });
    }
    core_->conn().dispatch_events();
}

Page BrowserContext::wait_for_page(const std::function<void()>& action, std::optional<Milliseconds> timeout) {
    const auto dl = core_->deadline(timeout);
    auto& conn = core_->conn();
    // The slot is registered before `action` runs, so a page opened by the action itself is not
    // missed.
    auto wait = std::make_shared<detail::Slot<detail::PageState>>();
    {
        auto lk = conn.lock();
        state_->page_waits.push_back(wait);
    }
    // The guard removes the slot on every exit path, including an exception from `action` or from
    // the wait.
    struct Unregister {
        detail::BrowserCore& core;
        detail::ContextState& ctx;
        const std::shared_ptr<detail::Slot<detail::PageState>>& wait;
        ~Unregister() {
            auto lk = core.conn().lock();
            std::erase(ctx.page_waits, wait);
        }
    } unregister{*core_, *state_, wait};
    if (action) action();
    auto lk = conn.lock();
    conn.wait_locked(lk, [&] { return wait->got != nullptr || conn.closed_locked(); }, dl.at);
    // A page that arrived wins over a closed connection or an elapsed deadline.
    if (wait->got) return Page(core_, wait->got);
    if (conn.closed_locked()) throw BrowserError(detail::target_closed_text(conn.close_reason_locked()));
    throw TimeoutError(dl.timeout_text() + "\nwaiting for a new page");
}

std::vector<Cookie> BrowserContext::cookies() const {
    Json params = Json::object();
    if (!state_->is_default) params["browserContextId"] = state_->id;
    const auto reply = core_->conn().call("", "Storage.getCookies", std::move(params), core_->deadline(std::nullopt));
    std::vector<Cookie> out;
    for (const auto& c : reply.value("cookies", Json::array())) {
        Cookie k;
        k.name = c.value("name", std::string());
        k.value = c.value("value", std::string());
        k.domain = c.value("domain", std::string());
        // A cookie with no path reports "/"; a session cookie reports expires as -1 whatever value
        // the browser sent.
        k.path = c.value("path", std::string("/"));
        k.expires = c.value("session", false) ? -1.0 : c.value("expires", -1.0);
        k.http_only = c.value("httpOnly", false);
        k.secure = c.value("secure", false);
        k.same_site = c.value("sameSite", std::string());
        out.push_back(std::move(k));
    }
    return out;
}

void BrowserContext::add_cookies(const nlohmann::json& records) {
    if (!records.is_array()) throw BrowserError("add_cookies: a list of cookie records is expected");
    Json cookies = Json::array();
    for (const auto& r : records) {
        if (!r.is_object() || !r.contains("name") || !r.contains("value")) {
            throw BrowserError("add_cookies: every cookie needs a name and a value");
        }
        if (!r.contains("url") && !r.contains("domain")) {
            throw BrowserError("add_cookies: cookie \"" + r.value("name", std::string()) + "\" needs a url or a domain");
        }
        Json c = {{"name", r["name"]}, {"value", r["value"]}};
        // Only these keys are copied, and a null value counts as absent. For example
        // {"name":"a","value":"b","domain":"x","expires":null} is sent without expires.
        for (const char* key : {"url", "domain", "path", "secure", "httpOnly", "sameSite", "expires"}) {
            if (r.contains(key) && !r[key].is_null()) c[key] = r[key];
        }
        // A domain-scoped cookie with neither path nor url gets path "/".
        if (c.contains("domain") && !c.contains("path") && !c.contains("url")) c["path"] = "/";
        // A negative expires is removed, so a Cookie with expires -1 is set as a session cookie.
        if (c.contains("expires") && c["expires"].is_number() && c["expires"].get<double>() < 0) c.erase("expires");
        cookies.push_back(std::move(c));
    }
    Json params = {{"cookies", std::move(cookies)}};
    // The default context is addressed by omitting browserContextId.
    if (!state_->is_default) params["browserContextId"] = state_->id;
    core_->conn().call("", "Storage.setCookies", std::move(params), core_->deadline(std::nullopt));
}

void BrowserContext::add_cookies(const std::vector<Cookie>& cookies) {
    Json records = Json::array();
    // Typed cookies are turned into records and pass through the same checks and defaults as JSON
    // input.
    for (const auto& c : cookies) records.push_back(c.to_json());
    add_cookies(records);
}

void BrowserContext::set_default_timeout(Milliseconds timeout) { core_->set_default_timeout(timeout); }

void BrowserContext::pump_events() { core_->conn().dispatch_events(); }

SubscriptionId BrowserContext::on_close(std::function<void(BrowserContext)> handler) {
    const auto id = core_->next_subscription();
    std::weak_ptr<detail::BrowserCore> wcore = core_;
    std::weak_ptr<detail::ContextState> wctx = state_;
    auto lk = core_->conn().lock();
    // Weak references let a registered handler outlive the core or context without keeping them
    // alive; once either is gone the handler does nothing.
    state_->close_handlers[id] = [wcore, wctx, h = std::move(handler)] {
        auto c = wcore.lock();
        auto s = wctx.lock();
        if (c && s) h(BrowserContext(c, s));
    };
    return id;
}

SubscriptionId BrowserContext::on_page(std::function<void(Page)> handler) {
    const auto id = core_->next_subscription();
    std::weak_ptr<detail::BrowserCore> wcore = core_;
    auto lk = core_->conn().lock();
    state_->page_handlers[id] = [wcore, h = std::move(handler)](std::shared_ptr<detail::PageState> p) {
        if (auto c = wcore.lock()) h(Page(c, std::move(p)));
    };
    return id;
}

void BrowserContext::unsubscribe(SubscriptionId id) {
    auto lk = core_->conn().lock();
    // The id is erased from both maps because the caller does not say which kind of subscription
    // it names.
    state_->close_handlers.erase(id);
    state_->page_handlers.erase(id);
}

}  // namespace kestrovan::browser
