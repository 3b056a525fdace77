/*
 * Builds, runs and tears down one browser session over a CDP Connection: by launching a local
 * browser on a pipe, by attaching to a running one over a WebSocket, or on a given transport.
 * launch and connect create the Connection, wire its reader-thread callbacks to the core, then run
 * a handshake that reads the version and the browser contexts and sets the download behaviour. A
 * counted "download window" routes downloads into a temporary folder while it is held, and gives
 * the browser its default behaviour back when the count returns to zero. close either asks a
 * launched browser to end or restores an attached one's download behaviour, then closes the
 * connection and removes temporary folders. Shared tables are read and written under the
 * connection's lock.
 */
#include "browser/detail/core.h"


#include "browser/detail/pipe_transport.h"
#include "browser/detail/websocket_transport.h"
#include "browser/errors.h"
#include "browser/executables.h"

#include "platform/files.h"

namespace kestrovan::browser::injected {
extern const std::string_view selector_engine_js;
}

namespace kestrovan::browser::detail {

namespace fs = std::filesystem;

// Returns the injected selector engine script unchanged.
std::string_view selector_engine_source() { return injected::selector_engine_js; }

namespace {

// Turns a filesystem failure into a BrowserError; any other exception passes through unchanged.
fs::path _make_temp_dir(const std::string& prefix) {
    try {
        return platform::make_unique_folder(prefix);
    } catch (const fs::filesystem_error&) {
        throw BrowserError("Cannot create a temporary folder");
    }
}

// Looks for output that says another browser holds the profile; one matching line is enough.
bool _profile_in_use(const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
        if (l.find("ProcessSingleton") != std::string::npos ||
            l.find("Opening in existing browser session") != std::string::npos ||
            l.find("profile appears to be in use") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string _tail_text(const std::vector<std::string>& lines) {
    std::string out;
    const std::size_t from = lines.size() > 12 ? lines.size() - 12 : 0;
    for (std::size_t i = from; i < lines.size(); ++i) out += "\n  " + lines[i];
    return out;
}

}  // namespace

// The connection is closed first, which joins the reader thread, so no callback that captured this
// can run while the process is killed and the files are removed.
BrowserCore::~BrowserCore() {
    closing_ = true;
    if (conn_) conn_->close();
    if (process_) process_->kill_all();
    _cleanup_files();
}

void BrowserCore::_cleanup_files() {
    std::error_code ec;
    bool keep = false;
    {
        // A core that failed before its connection existed has no lock to take; the default
        // unique_lock owns nothing.
        auto lk = conn_ ? conn_->lock() : std::unique_lock<std::mutex>();
        // Only an attached core can keep the folder; for a launched browser it is always removed.
        keep = keep_download_dir_;
        // Anything in the folder that is not a download of ours is the
        // user's (a download of theirs the browser placed there, finished or
        // not): the folder is then kept.
        if (attached_ && !keep && !download_dir.empty()) {
            const auto ids = _download_ids_in_folder();
            // Cannot tell what is in it: never delete the user's.
            if (!ids) keep = true;
            // The file name up to its first dot is the download id. With own_downloads_ {"a"} and
            // files "a" and "b.crdownload", id "b" is not ours, so the folder is kept.
            for (const auto& id : ids.value_or(std::set<std::string>())) keep = keep || !own_downloads_.count(id);
        }
    }
    if (keep) {
        // A download of the user's is (or stays) in it: never deleted.
        log("WARNING", "The folder " + download_dir.string() + " holds a download of the user's and is kept");
    } else if (!download_dir.empty()) {
        // Removal errors are ignored, so a folder that cannot be removed is left behind silently.
        fs::remove_all(download_dir, ec);
    }
    // Set for a profile made here, or for the user's folder when remove_user_data_dir was asked
    // for.
    if (!temp_profile_.empty()) fs::remove_all(temp_profile_, ec);
}

// Calls the logger directly on the current thread, so it must not be used with the lock held.
void BrowserCore::log(std::string_view level, const std::string& message) const {
    if (logger_) logger_(level, message);
}

// The logger runs later on the user's thread, from the connection's event queue, with the lock
// released. The closure copies logger_ and does not touch the core. Requires conn_ to exist.
void BrowserCore::log_locked(std::string_view level, std::string message) {
    if (!logger_) return;
    conn_->post_locked([lg = logger_, lv = std::string(level), m = std::move(message)] { lg(lv, m); });
}

void BrowserCore::sleep(Milliseconds ms) {
    auto lk = conn_->lock();
    // The predicate is never true, so this always waits the full time while still running queued
    // user events.
    conn_->wait_locked(lk, [] { return false; }, Clock::now() + ms);
}

void BrowserCore::pause_after_action() {
    // A slow_mo_ of zero or less means no pause.
    if (slow_mo_.count() > 0) sleep(slow_mo_);
}

std::shared_ptr<ContextState> BrowserCore::context_locked(const std::string& id) {
    // operator[] inserts an empty slot on first lookup, which is then filled; is_default is
    // computed only at creation.
    auto& slot = contexts[id];
    if (!slot) {
        slot = std::make_shared<ContextState>();
        slot->id = id;
        slot->is_default = id == default_context_id;
    }
    return slot;
}

void BrowserCore::wait_page_ready(std::unique_lock<std::mutex>& lk, PageState& page, const Deadline& deadline) {
    // Checked before waiting so that a crashed page fails at once. After the wait, crash wins over
    // close, and close wins over timeout.
    if (page.crashed) throw BrowserError(crashed_text());
    const bool ok =
        conn_->wait_locked(lk, [&] { return page.closed || page.crashed || page.ready(); }, deadline.at);
    if (page.crashed) throw BrowserError(crashed_text());
    if (page.closed) throw BrowserError(target_closed_text("page has been closed"));
    if (!ok) throw TimeoutError(deadline.timeout_text() + " (waiting for the page to be ready)");
}

std::string crashed_text() {
    return "Target crashed: the page's renderer has crashed; this page can no longer be used (open a new one)";
}

void BrowserCore::attach_own_target(const std::string& target_id, const Deadline& deadline) {
    conn_->call("", "Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, deadline);
}

void BrowserCore::open_download_window(const Deadline& deadline) {
    if (!attached_ || download_dir.empty()) return;
    {
        auto lk = conn_->lock();
        // Only the step from 0 to 1 sends the call; a later opener returns at once. The count
        // changes under the lock, but the call is made without it because call waits for its reply
        // on its own.
        if (download_window_++ > 0) return;
    }
    try {
        conn_->call("", "Browser.setDownloadBehavior",
                    {{"behavior", "allowAndName"}, {"downloadPath", download_dir.string()}, {"eventsEnabled", true}},
                    deadline);
    } catch (...) {
        auto lk = conn_->lock();
        // The count is rolled back so that the next opener sends the call again.
        --download_window_;
        throw;
    }
}

void BrowserCore::close_download_window() {
    if (!attached_ || download_dir.empty()) return;
    bool queued = false;
    {
        auto lk = conn_->lock();
        queued = _release_download_window_locked();
    }
    // flush must run without the lock, so it comes after the block.
    if (queued) conn_->flush();
}

bool BrowserCore::_release_download_window_locked() {
    // Queues the call only when the count drops from 1 to 0 on an open connection. From 2 the
    // count falls to 1 and nothing is sent; at 0 nothing changes, so the count never goes below
    // zero.
    if (download_window_ == 0 || --download_window_ > 0 || conn_->closed_locked()) return false;
    // The browser's own behaviour again; events stay on so that downloads
    // still running keep reporting their progress.
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    conn_->queue_call_locked("", "Browser.setDownloadBehavior", {{"behavior", "default"}, {"eventsEnabled", true}},
                             [weak](const Json*, const std::string* error) {
                                 // The reply may arrive after the core is gone; the weak pointer
                                 // then yields null and nothing is touched.
                                 auto core = weak.lock();
                                 // Answered on the reader thread, under the lock.
                                 if (core && error) {
                                     // The handler runs on the reader thread under the lock, so
                                     // the line is posted with log_locked rather than logged
                                     // directly.
                                     core->log_locked("DEBUG",
                                                      "Could not give the browser its download behaviour back: " + *error);
                                 }
                             });
    return true;
}

std::optional<std::set<std::string>> BrowserCore::_download_ids_in_folder() const {
    // The browser names a routed download's file by its identifier (and a
    // running one by the identifier and an extension).
    std::set<std::string> ids;
    std::error_code ec;
    try {
        for (const auto& e : fs::directory_iterator(download_dir, ec)) {
            const auto name = e.path().filename().string();
            // "abc.crdownload" and "abc" both give "abc".
            ids.insert(name.substr(0, name.find('.')));
        }
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    // A missing folder counts as empty; any other listing error gives nullopt.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
    return ids;
}

bool BrowserCore::_users_download_in_our_folder_locked() const {
    if (download_dir.empty()) return false;
    const auto ids = _download_ids_in_folder();
    // An unreadable folder counts here as holding nothing of the user's, so close does not wait on
    // it.
    if (!ids) return false;
    for (const auto& [guid, d] : downloads) {
        // A user's download that is still running and has a file in our folder.
        if (d->foreign && d->state == "inProgress" && ids->count(guid)) return true;
    }
    return false;
}

void BrowserCore::_await_users_downloads_in_our_folder() {
    if (!attached_) return;
    auto lk = conn_->lock();
    if (conn_->closed_locked() || !_users_download_in_our_folder_locked()) return;
    // log calls the logger directly, so the lock is released around it.
    lk.unlock();
    log("INFO", "Waiting for a download of the user's that the browser saves in our folder, to hand it over");
    lk.lock();
    // The predicate lists the folder again on each wake. If USERS_DOWNLOAD_WAIT passes first,
    // close goes on without an error.
    conn_->wait_locked(lk, [&] { return conn_->closed_locked() || !_users_download_in_our_folder_locked(); },
                       Clock::now() + USERS_DOWNLOAD_WAIT);
}

void BrowserCore::hold_download_window_locked(DownloadState& d) {
    // holds_window makes sure a download adds to the count at most once.
    if (!attached_ || download_dir.empty() || d.foreign || d.holds_window || d.state != "inProgress") return;
    if (download_window_ == 0) return;  // no routing on (cannot happen inside expect_download)
    d.holds_window = true;
    // One of our own running downloads adds a count, so routing stays on after the caller closes
    // its own window.
    ++download_window_;
}

TableSizes BrowserCore::table_sizes() {
    auto lk = conn_->lock();
    TableSizes t;
    t.pages = pages.size();
    t.sessions = sessions.size();
    t.downloads = downloads.size();
    // Waits are summed as each page's popup and download waits plus each context's page waits.
    for (const auto& [id, p] : pages) t.waits += p->popup_waits.size() + p->download_waits.size();
    for (const auto& [id, c] : contexts) t.waits += c->page_waits.size();
    t.pending_calls = conn_->pending_count_locked();
    t.queued_events = conn_->queued_events_locked();
    return t;
}

void BrowserCore::_start_connection(std::unique_ptr<Transport> transport) {
    conn_ = std::make_unique<Connection>(std::move(transport));
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    // Held weakly so a line logged while the core is being destroyed is dropped.
    conn_->set_debug_log([weak](std::string line) {
        if (auto c = weak.lock()) c->log("DEBUG", line);
    });
    // These capture this directly. They run on the reader thread with the lock held, which the
    // destructor stops first by closing the connection.
    conn_->start([this](const std::string& m, const Json& p, const std::string& s) { _on_event(m, p, s); },
                 [this](const std::string& reason) { _on_closed(reason); });
}

void BrowserCore::_handshake(const Deadline& deadline, bool set_downloads) {
    // Attached, the browser is the user's: no browser-wide download routing
    // and no browser-wide auto-attach (which would set up, and answer the
    // dialogs of, every tab the user has). Targets are attached one by one.
    const auto version = conn_->call("", "Browser.getVersion", Json::object(), deadline);
    version_ = version.value("product", std::string());
    // Both calls are sent before waiting for either, and their replies are then awaited in the
    // order they were sent.
    const auto discover = conn_->send_call("", "Target.setDiscoverTargets", {{"discover", true}});
    const auto contexts_id = conn_->send_call("", "Target.getBrowserContexts", Json::object());
    conn_->wait_reply(discover, "Target.setDiscoverTargets", deadline);
    const auto ctx = conn_->wait_reply(contexts_id, "Target.getBrowserContexts", deadline);
    {
        auto lk = conn_->lock();
        default_context_id = ctx.value("defaultBrowserContextId", std::string());
        // Set explicitly, because the default context may already exist from an earlier event, and
        // context_locked sets is_default only on creation.
        context_locked(default_context_id)->is_default = true;
        if (ctx.contains("browserContextIds")) {
            for (const auto& id : ctx["browserContextIds"]) context_locked(id.get<std::string>());
        }
    }
    if (set_downloads) {
        // Without accept_downloads_ every download is denied and no folder is named.
        Json params = {{"behavior", accept_downloads_ ? "allowAndName" : "deny"}, {"eventsEnabled", true}};
        if (accept_downloads_) params["downloadPath"] = download_dir.string();
        conn_->call("", "Browser.setDownloadBehavior", std::move(params), deadline);
    } else if (attached_ && !download_dir.empty()) {
        // The browser's own behaviour, with its download events: a download
        // of the user's that begins now and is only placed once our routing is
        // on is then known to be the user's, and handed back to the user.
        conn_->call("", "Browser.setDownloadBehavior", {{"behavior", "default"}, {"eventsEnabled", true}}, deadline);
    }
    // An attached browser stops here, so only a launched browser auto-attaches to every target.
    if (attached_) return;
    conn_->call("", "Target.setAutoAttach",
                {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, deadline);
}

std::shared_ptr<BrowserCore> BrowserCore::launch(const LaunchOptions& options) {
    std::shared_ptr<BrowserCore> core(new BrowserCore());
    core->logger_ = options.logger;
    core->slow_mo_ = options.slow_mo;
    core->accept_downloads_ = options.accept_downloads;
    core->download_stall_timeout_ = options.download_stall_timeout;
    core->close_timeout_ = options.close_timeout;
    const auto exe = resolve_executable(options);
    fs::path profile = options.user_data_dir;
    if (profile.empty()) {
        // With no profile given, a temporary one is made and removed on cleanup.
        core->temp_profile_ = _make_temp_dir("kv-profile-");
        profile = core->temp_profile_;
    } else {
        std::error_code ec;
        fs::create_directories(profile, ec);
        profile = fs::absolute(profile, ec);
        // The user's own folder is removed on cleanup only when remove_user_data_dir asks for it.
        if (options.remove_user_data_dir) core->temp_profile_ = profile;
    }
    if (options.accept_downloads) core->download_dir = _make_temp_dir("kv-downloads-");
    const auto args = build_arguments(options, profile, running_as_root());
    if (core->logger_) {
        std::string line = "Launching " + exe.string();
        for (const auto& a : args) line += " " + a;
        core->log("DEBUG", line);
    }
    platform::NativeHandle to_browser = platform::NO_HANDLE, from_browser = platform::NO_HANDLE;
    std::weak_ptr<BrowserCore> weak = core;
    // Lines arriving before the connection exists, or with no logger, are dropped. The others are
    // posted under the lock so the logger runs on the user's thread.
    core->process_ = BrowserProcess::spawn(exe, args, to_browser, from_browser, [weak](const std::string& line) {
        if (auto c = weak.lock()) {
            if (!c->logger_ || !c->conn_) return;
            auto lk = c->conn_->lock();
            c->log_locked("DEBUG", "[browser] " + line);
        }
    });
    auto pipe = std::make_unique<PipeTransport>(to_browser, from_browser);
    pipe->set_write_timeout(options.write_timeout);
    core->_start_connection(std::move(pipe));
    const auto deadline = Deadline::after(options.timeout);
    try {
        core->_handshake(deadline, true);
        // The launch opens one window with about:blank; wait until it is usable.
        auto lk = core->conn_->lock();
        // The predicate is also true on close, so a browser that ends is reported as closed rather
        // than as a timeout.
        const bool ok = core->conn_->wait_locked(
            lk,
            [&] {
                if (core->conn_->closed_locked()) return true;
                auto ctx = core->contexts.find(core->default_context_id);
                return ctx != core->contexts.end() && ctx->second->ready_count > 0;
            },
            deadline.at);
        if (core->conn_->closed_locked()) throw BrowserError(target_closed_text(core->conn_->close_reason_locked()));
        if (!ok) throw TimeoutError(deadline.timeout_text() + " (waiting for the first page)");
    } catch (const BrowserError& e) {
        // Give the browser a moment to finish writing why it stopped.
        core->process_->wait_exit(Milliseconds(300));
        const auto output = core->process_->recent_output();
        core->conn_->close();
        core->process_->kill_all();
        // TimeoutError is caught as a BrowserError; the dynamic_cast tells the two apart. A
        // profile in use takes precedence over either.
        const bool timed_out = dynamic_cast<const TimeoutError*>(&e) != nullptr;
        if (_profile_in_use(output)) {
            throw BrowserError("Failed to launch the browser: the profile folder " + profile.string() +
                               " is already in use by another browser. Close that browser or use another "
                               "profile folder." + _tail_text(output));
        }
        // With a timeout of 30000 this reads "Timeout 30000ms exceeded while launching the
        // browser", followed by the output tail.
        std::string text = timed_out ? "Timeout " + std::to_string(options.timeout.count()) +
                                           "ms exceeded while launching the browser"
                                     : "Failed to launch the browser: " + std::string(e.what());
        text += "\nBrowser output:" + _tail_text(output);
        if (timed_out) throw TimeoutError(text);
        throw BrowserError(text);
    }
    return core;
}

std::shared_ptr<BrowserCore> BrowserCore::connect(const std::string& endpoint, const ConnectOptions& options) {
    std::shared_ptr<BrowserCore> core(new BrowserCore());
    core->logger_ = options.logger;
    core->slow_mo_ = options.slow_mo;
    core->accept_downloads_ = options.accept_downloads;
    core->download_stall_timeout_ = options.download_stall_timeout;
    // Set before the handshake, so the handshake leaves routing off and skips auto-attach.
    core->attached_ = true;
    const auto deadline = Deadline::after(options.timeout);
    // Failures while resolving the URL or opening the socket are thrown before the try, without
    // the "Failed to connect" prefix.
    const std::string ws_url = websocket_url_for(endpoint, deadline);
    core->log("DEBUG", "Connecting to " + ws_url);
    auto transport = WebSocketTransport::connect(ws_url, deadline);
    if (options.accept_downloads) core->download_dir = _make_temp_dir("kv-downloads-");
    core->_start_connection(std::move(transport));
    try {
        core->_handshake(deadline, false);
    } catch (const BrowserError& e) {
        core->conn_->close();
        throw BrowserError(std::string("Failed to connect over CDP to ") + endpoint + ": " + e.what());
    }
    return core;
}

std::shared_ptr<BrowserCore> BrowserCore::over_transport(std::unique_ptr<Transport> transport, bool attached,
                                                         Logger logger) {
    std::shared_ptr<BrowserCore> core(new BrowserCore());
    core->logger_ = std::move(logger);
    core->attached_ = attached;
    // No handshake and no download folder; the caller drives the protocol.
    core->_start_connection(std::move(transport));
    return core;
}

void BrowserCore::close() {
    // Only the first caller shuts down; any later call only runs queued user events.
    if (closing_.exchange(true)) {
        conn_->dispatch_events();
        return;
    }
    if (process_) {
        // Browser.close lets the browser write its cookies and profile; it is
        // killed only when it has not ended within the bound.
        const auto bound = Deadline::after(close_timeout_);
        try {
            // Browser.close can fail when the pipe ends before its answer arrives; the error is
            // ignored.
            conn_->call("", "Browser.close", Json::object(), bound);
        } catch (const BrowserError&) {
            // The answer races with the pipe's end; either is fine.
        }
        {
            auto lk = conn_->lock();
            // Waits, within the same bound, for the reader thread to see the connection end.
            conn_->wait_locked(lk, [&] { return conn_->closed_locked(); }, bound.at);
        }
        const auto left = std::chrono::duration_cast<Milliseconds>(bound.at - Clock::now());
        // Waits for the time left in the bound, but never less than 100ms. With a 5000ms bound and
        // 4800ms already used, it waits 200ms; past the bound, 100ms.
        if (!process_->wait_exit(std::max(left, Milliseconds(100)))) log("DEBUG", "The browser did not end in time: killed");
        conn_->close();
        process_->kill_all();
    } else {
        // An attached browser is the user's: wait for their downloads in our folder, then hand
        // back the default behaviour.
        _await_users_downloads_in_our_folder();
        bool restore = false;
        {
            auto lk = conn_->lock();
            restore = download_window_ > 0 && !conn_->closed_locked();
            // The count is reset to zero, so a later close_download_window queues nothing.
            download_window_ = 0;
        }
        if (restore) {
            try {
                conn_->call("", "Browser.setDownloadBehavior", {{"behavior", "default"}},
                            Deadline::after(Milliseconds(2000)));
            } catch (const BrowserError&) {
            }
        }
        conn_->close();
    }
    {
        // A transport closed by us reports its end like any other; make sure it did.
        auto lk = conn_->lock();
        // Runs the closed handler under the lock, as the reader thread would, unless disconnected
        // shows it already ran.
        if (!disconnected) _on_closed("browser has been closed");
    }
    _cleanup_files();
    // Runs last, so the work queued by the closed handler reaches the user.
    conn_->dispatch_events();
}

}  // namespace kestrovan::browser::detail
