/*
 * Drives one browser page: navigation and reload, frame lookup, key input, screenshots, popup and
 * download waits, and dialog and close subscriptions. Per-page data lives in a shared PageState
 * that the connection's event handling updates under the connection lock. Most methods take that
 * lock just long enough to wait for the page to be ready and copy the session or frame id, release
 * it for the protocol call, then re-lock and block in wait_locked on a predicate over PageState
 * until the awaited change, a closed page or the deadline. Locator builders, content and evaluate
 * delegate to the main frame, whose id is the empty string.
 */
#include "browser/page.h"

#include <algorithm>

#include "browser/browser.h"
#include "browser/detail/file_util.h"
#include "browser/detail/frame_ops.h"
#include "browser/detail/input.h"
#include "browser/detail/scripts.h"
#include "browser/errors.h"

namespace kestrovan::browser {

using detail::Json;

namespace {

// Waits for the navigation with `loader` to reach `state`; fails when another
// document committed in the frame first.
void _wait_navigation(detail::BrowserCore& core, detail::PageState& page, const std::string& frame_id,
                      const std::string& loader, std::uint64_t start_seq, LoadState state,
                      const detail::Deadline& dl, const std::string& url) {
    // The lock is held for the whole wait, and wait_locked releases it while blocking so that
    // events can update the frame.
    auto& conn = core.conn();
    auto lk = conn.lock();
    std::string other;
    detail::Clock::time_point recheck = detail::Clock::time_point::max();
    // A different loader only ends the wait when it committed after start_seq; an older document
    // still in the frame does not count. recheck is reset on every check so that
    // load_state_reached can ask for an earlier wake-up, which lets time-based load states be
    // tested again even when no event arrives.
    auto settled = [&] {
        if (page.closed) return true;
        auto* f = page.frame(frame_id);
        if (!f) return true;
        if (f->loader_id != loader) {
            if (f->commit_seq > start_seq) {
                other = f->url;
                return true;
            }
            return false;
        }
        recheck = detail::Clock::time_point::max();
        return detail::load_state_reached(page, *f, state, recheck);
    };
    for (;;) {
        if (settled()) break;
        if (detail::Clock::now() >= dl.at) {
            throw TimeoutError(dl.timeout_text() + "\nnavigating to \"" + url + "\", waiting until \"" +
                               std::string(to_string(state)) + "\"");
        }
        conn.wait_locked(lk, settled, std::min(dl.at, recheck));
    }
    // The reasons are tested in order: closed page, detached frame, then interruption by the
    // document whose url was saved in `other`.
    if (page.closed) throw BrowserError(detail::page_gone_text(page, "page has been closed during navigation"));
    if (!page.frame(frame_id)) throw BrowserError("Navigating frame was detached");
    if (!other.empty()) {
        throw BrowserError("Navigation to \"" + url + "\" is interrupted by another navigation to \"" + other + "\"");
    }
}

std::optional<Response> _response_for(detail::BrowserCore& core, detail::PageState& page, const std::string& frame_id,
                                      const std::string& loader) {
    auto lk = core.conn().lock();
    auto* f = page.frame(frame_id);
    if (!f) return std::nullopt;
    // Responses are stored per loader id. A missing frame or no stored response for this loader
    // gives nullopt rather than an error.
    auto it = f->responses.find(loader);
    if (it == f->responses.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::string Page::url() const {
    auto lk = core_->conn().lock();
    auto* f = state_->frame("");
    // The main frame's url wins. The page-level url is used when no main frame is known yet or its
    // url is empty.
    return f && !f->url.empty() ? f->url : state_->url;
}

bool Page::is_closed() const {
    auto lk = core_->conn().lock();
    return state_->closed;
}

std::string Page::content(std::optional<Milliseconds> timeout) const { return main_frame().content(timeout); }

std::string Page::title(std::optional<Milliseconds> timeout) const {
    const auto v = detail::call_engine({core_, state_, ""}, detail::scripts::TITLE, Json::array(),
                                       core_->deadline(timeout));
    // A non-string result, such as null, becomes an empty title.
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<Response> Page::goto_url(const std::string& url, const GotoOptions& options) {
    const auto dl = core_->deadline(options.timeout);
    auto& conn = core_->conn();
    std::string session, frame_id;
    std::uint64_t start_seq = 0;
    {
        auto lk = conn.lock();
        core_->wait_page_ready(lk, *state_, dl);
        session = state_->session_id;
        frame_id = state_->main_frame_id;
        // commit_counter is read before Page.navigate, so only documents committed after this call
        // can be taken as interrupting it.
        start_seq = state_->commit_counter;
    }
    Json reply;
    try {
        reply = conn.call(session, "Page.navigate", {{"url", url}, {"frameId", frame_id}}, dl);
    } catch (const TimeoutError&) {
        throw TimeoutError(dl.timeout_text() + "\nnavigating to \"" + url + "\", waiting until \"" +
                           std::string(to_string(options.wait_until)) + "\"");
    }
    // A download is checked before errorText and returns nullopt without waiting for any load
    // state.
    const bool is_download = reply.value("isDownload", false);
    const auto error = reply.value("errorText", std::string());
    if (is_download) {
        core_->pause_after_action();
        return std::nullopt;
    }
    if (!error.empty()) throw BrowserError(error + " at " + url);
    const auto loader = reply.value("loaderId", std::string());
    if (loader.empty()) {
        core_->pause_after_action();
        return std::nullopt;  // same-document navigation
    }
    _wait_navigation(*core_, *state_, frame_id, loader, start_seq, options.wait_until, dl, url);
    core_->pause_after_action();
    return _response_for(*core_, *state_, frame_id, loader);
}

std::optional<Response> Page::reload(const GotoOptions& options) {
    const auto dl = core_->deadline(options.timeout);
    auto& conn = core_->conn();
    std::string session, frame_id, old_loader;
    std::uint64_t start_seq = 0;
    {
        auto lk = conn.lock();
        core_->wait_page_ready(lk, *state_, dl);
        session = state_->session_id;
        frame_id = state_->main_frame_id;
        start_seq = state_->commit_counter;
        // Page.reload's reply carries no loader id, so the wait below takes the loader of the
        // first document committed after start_seq.
        if (auto* f = state_->frame(frame_id)) old_loader = f->loader_id;
    }
    conn.call(session, "Page.reload", Json::object(), dl);
    std::string loader;
    {
        auto lk = conn.lock();
        const bool ok = conn.wait_locked(
            lk,
            [&] {
                auto* f = state_->frame(frame_id);
                // A missing frame ends the wait with an empty loader. _wait_navigation then finds
                // the frame gone and throws that the navigating frame was detached.
                if (state_->closed || !f) return true;
                if (f->commit_seq > start_seq) loader = f->loader_id;
                return !loader.empty();
            },
            dl.at);
        if (state_->closed) throw BrowserError(detail::page_gone_text(*state_));
        if (!ok) throw TimeoutError(dl.timeout_text() + "\nwaiting for the reload to start");
    }
    // url() takes the lock itself, which works because the block above has already released it.
    _wait_navigation(*core_, *state_, frame_id, loader, start_seq, options.wait_until, dl, url());
    core_->pause_after_action();
    return _response_for(*core_, *state_, frame_id, loader);
}

void Page::wait_for_load_state(LoadState state, std::optional<Milliseconds> timeout) const {
    main_frame().wait_for_load_state(state, timeout);
}

void Page::wait_for_timeout(Milliseconds ms) const { core_->sleep(ms); }

Locator Page::locator(std::string_view selector) const { return main_frame().locator(selector); }
Locator Page::get_by_role(std::string_view role, std::optional<TextMatch> name, bool include_hidden) const {
    return main_frame().get_by_role(role, std::move(name), include_hidden);
}
Locator Page::get_by_label(const TextMatch& text) const { return main_frame().get_by_label(text); }
Locator Page::get_by_placeholder(const TextMatch& text) const { return main_frame().get_by_placeholder(text); }
Locator Page::get_by_text(const TextMatch& text) const { return main_frame().get_by_text(text); }
Locator Page::get_by_alt_text(const TextMatch& text) const { return main_frame().get_by_alt_text(text); }

nlohmann::json Page::evaluate(std::string_view script, const nlohmann::json& arg,
                              std::optional<Milliseconds> timeout) const {
    return main_frame().evaluate(script, arg, timeout);
}

Frame Page::main_frame() const { return Frame(core_, state_, ""); }

std::vector<Frame> Page::frames() const {
    // The main frame always comes first. The others follow the iteration order of state_->frames,
    // and the main frame's own id is skipped so it is not listed twice.
    std::vector<Frame> out{main_frame()};
    auto lk = core_->conn().lock();
    for (const auto& [id, f] : state_->frames) {
        if (id != state_->main_frame_id) out.push_back(Frame(core_, state_, id));
    }
    return out;
}

std::optional<Frame> Page::first_child_frame() const {
    const auto dl = core_->deadline(std::nullopt);
    const detail::FrameRef fr{core_, state_, ""};
    // The script returns a remote object. An empty objectId means the main frame has no iframe
    // element.
    auto remote = detail::call_engine_remote(fr, detail::scripts::FIRST_IFRAME, Json::array(), dl);
    const auto object = remote.object.value("objectId", std::string());
    if (object.empty()) return std::nullopt;
    const auto node = core_->conn().call(remote.session, "DOM.describeNode", {{"objectId", object}}, dl);
    // The remote object is released once its frameId has been read from describeNode.
    detail::release_object(fr, remote.session, object);
    const auto frame_id = node["node"].value("frameId", std::string());
    if (frame_id.empty()) return std::nullopt;
    auto& conn = core_->conn();
    auto lk = conn.lock();
    // The frame is known from its attach event, which precedes any script seeing it.
    conn.wait_locked(lk, [&] { return state_->closed || state_->frame(frame_id) != nullptr; },
                     detail::Clock::now() + Milliseconds(1000));
    if (!state_->frame(frame_id)) return std::nullopt;
    return Frame(core_, state_, frame_id);
}

void Page::press(std::string_view key, std::optional<Milliseconds> timeout) {
    const auto dl = core_->deadline(timeout);
    std::string session;
    {
        auto lk = core_->conn().lock();
        core_->wait_page_ready(lk, *state_, dl);
        session = state_->session_id;
    }
    // The key goes to whatever has focus in the page; nothing is focused first.
    detail::press_key(*core_, session, key, dl);
    core_->pause_after_action();
}

void Page::bring_to_front() {
    const auto dl = core_->deadline(std::nullopt);
    std::string session;
    {
        auto lk = core_->conn().lock();
        core_->wait_page_ready(lk, *state_, dl);
        session = state_->session_id;
    }
    core_->conn().call(session, "Page.bringToFront", Json::object(), dl);
}

void Page::close() {
    const auto dl = core_->deadline(std::nullopt);
    auto& conn = core_->conn();
    std::string target;
    {
        auto lk = conn.lock();
        // Closing an already closed page returns at once.
        if (state_->closed) return;
        target = state_->target_id;
    }
    try {
        conn.call("", "Target.closeTarget", {{"targetId", target}}, dl);
    } catch (const BrowserError&) {
        auto lk = conn.lock();
        // A failing closeTarget is ignored only when the page or the whole connection closed
        // meanwhile. Any other failure is rethrown.
        if (!state_->closed && !conn.closed_locked()) throw;
    }
    auto lk = conn.lock();
    // The result of the wait is not checked, so reaching the deadline returns without an error.
    conn.wait_locked(lk, [&] { return state_->closed || conn.closed_locked(); }, dl.at);
}

BrowserContext Page::context() const {
    auto lk = core_->conn().lock();
    // The context is looked up by the page's context_id while the lock is held.
    return BrowserContext(core_, core_->context_locked(state_->context_id));
}

namespace {

// Registers a wait on `list` for as long as it lives.
template <class T>
class WaitSlot {
public:
    // The slot is put on the list before any action runs and is removed in the destructor, also
    // when the action throws, so events only fill slots whose wait is still alive. Copying is
    // disabled so that each slot is added and removed once.
    WaitSlot(detail::Connection& conn, std::vector<std::shared_ptr<detail::Slot<T>>>& list)
        : conn_(conn), list_(list), slot_(std::make_shared<detail::Slot<T>>()) {
        auto lk = conn_.lock();
        list_.push_back(slot_);
    }
    ~WaitSlot() {
        auto lk = conn_.lock();
        std::erase(list_, slot_);
    }
    WaitSlot(const WaitSlot&) = delete;
    WaitSlot& operator=(const WaitSlot&) = delete;
    detail::Slot<T>& operator*() { return *slot_; }
    detail::Slot<T>* operator->() { return slot_.get(); }

private:
    detail::Connection& conn_;
    std::vector<std::shared_ptr<detail::Slot<T>>>& list_;
    std::shared_ptr<detail::Slot<T>> slot_;
};

}  // namespace

Page Page::wait_for_popup(const std::function<void()>& action, std::optional<Milliseconds> timeout) {
    const auto dl = core_->deadline(timeout);
    auto& conn = core_->conn();
    WaitSlot<detail::PageState> wait(conn, state_->popup_waits);
    // The action runs without the lock, after the slot is in place, so a popup it opens right away
    // is still caught.
    if (action) action();
    auto lk = conn.lock();
    conn.wait_locked(lk, [&] { return wait->got != nullptr || conn.closed_locked(); }, dl.at);
    // A popup that arrived wins over a closed connection, and a closed connection wins over the
    // timeout.
    if (wait->got) return Page(core_, wait->got);
    if (conn.closed_locked()) throw BrowserError(detail::target_closed_text(conn.close_reason_locked()));
    throw TimeoutError(dl.timeout_text() + "\nwaiting for a popup of the page");
}

Download Page::expect_download(const std::function<void()>& action, std::optional<Milliseconds> timeout,
                               const std::function<bool()>& keep_waiting) {
    const auto dl = core_->deadline(timeout);
    auto& conn = core_->conn();
    WaitSlot<detail::DownloadState> wait(conn, state_->download_waits);
    // Attached to the user's browser, downloads come to us only while this
    // wait runs; the browser's own behaviour is back as soon as it ends.
    core_->open_download_window(dl);
    struct Close {
        detail::BrowserCore& core;
        ~Close() { core.close_download_window(); }
    } close_window{*core_};
    if (action) action();
    auto lk = conn.lock();
    const auto arrived = [&] { return wait->got != nullptr || conn.closed_locked(); };
    if (keep_waiting) {
        // Waits in short slices so that the caller can give up (a stop asked
        // by the user) long before the limit.
        constexpr Milliseconds SLICE{200};
        // wait_locked returns false when a slice ends with nothing arrived. The loop stops once
        // something arrives or the deadline passes.
        while (!conn.wait_locked(lk, arrived, std::min(dl.at, detail::Clock::now() + SLICE)) && !dl.passed()) {
            // keep_waiting runs with the lock released so that event handling can go on while it
            // runs. A refusal only throws if nothing arrived in the meantime.
            lk.unlock();
            const bool go_on = keep_waiting();
            lk.lock();
            if (!go_on && !arrived()) throw BrowserError("Download wait abandoned by the caller");
        }
    } else {
        conn.wait_locked(lk, arrived, dl.at);
    }
    if (wait->got) {
        // The window is held for the download that arrived before the guard closes it.
        core_->hold_download_window_locked(*wait->got);
        return Download(core_, wait->got);
    }
    if (conn.closed_locked()) throw BrowserError(detail::target_closed_text(conn.close_reason_locked()));
    throw TimeoutError(dl.timeout_text() + "\nwaiting for a download");
}

void Page::screenshot(const std::filesystem::path& path, bool full_page, std::optional<Milliseconds> timeout) {
    const auto dl = core_->deadline(timeout);
    std::string session;
    {
        auto lk = core_->conn().lock();
        core_->wait_page_ready(lk, *state_, dl);
        session = state_->session_id;
    }
    auto& conn = core_->conn();
    Json params = {{"format", "png"}};
    if (full_page) {
        const auto metrics = conn.call(session, "Page.getLayoutMetrics", Json::object(), dl);
        // cssContentSize is preferred when present. A size below 1 in either dimension leaves out
        // the clip, so the shot covers only the viewport. For example, 1280 by 4000 becomes a clip
        // at 0,0 of 1280 by 4000 at scale 1.
        const auto& size = metrics.contains("cssContentSize") ? metrics["cssContentSize"] : metrics["contentSize"];
        const double w = size.value("width", 0.0);
        const double h = size.value("height", 0.0);
        if (w >= 1 && h >= 1) {
            params["captureBeyondViewport"] = true;
            params["clip"] = {{"x", 0}, {"y", 0}, {"width", w}, {"height", h}, {"scale", 1}};
        }
    }
    const auto shot = conn.call(session, "Page.captureScreenshot", std::move(params), dl);
    // A missing "data" field decodes from an empty string, and the file at `path` is replaced
    // either way.
    detail::write_file_replacing(path, detail::base64_decode(shot.value("data", std::string())));
}

void Page::set_dialog_policy(const DialogPolicy& policy) {
    auto lk = core_->conn().lock();
    state_->dialog_policy = policy;
}

SubscriptionId Page::on_dialog(std::function<void(const DialogInfo&)> handler) {
    // The id is taken before the lock, and the handler is stored under it in the page's dialog
    // map.
    const auto id = core_->next_subscription();
    auto lk = core_->conn().lock();
    state_->dialog_handlers[id] = std::move(handler);
    return id;
}

SubscriptionId Page::on_close(std::function<void(Page)> handler) {
    const auto id = core_->next_subscription();
    std::weak_ptr<detail::BrowserCore> wcore = core_;
    std::weak_ptr<detail::PageState> wpage = state_;
    auto lk = core_->conn().lock();
    // The stored handler holds only weak pointers, so it keeps neither the core nor the page
    // alive. It calls the user's handler only while both still exist.
    state_->close_handlers[id] = [wcore, wpage, h = std::move(handler)] {
        auto c = wcore.lock();
        auto p = wpage.lock();
        if (c && p) h(Page(c, p));
    };
    return id;
}

void Page::unsubscribe(SubscriptionId id) {
    auto lk = core_->conn().lock();
    // Dialog and close ids come from the same next_subscription call, so one id is erased from
    // both maps. An id in neither map changes nothing.
    state_->dialog_handlers.erase(id);
    state_->close_handlers.erase(id);
}

}  // namespace kestrovan::browser
