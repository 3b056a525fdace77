// The shared state behind every public handle of one browser: the connection,
// the model the reader thread keeps from the protocol's events, the launched
// process (if any) and the layer's settings for this browser.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "browser/detail/browser_process.h"
#include "browser/detail/connection.h"
#include "browser/detail/model.h"
#include "browser/types.h"

namespace kestrovan::browser::detail {

// Name of the isolated world the selector engine lives in.
inline constexpr const char* UTILITY_WORLD = "__kestrovan_utility__";

class BrowserCore : public std::enable_shared_from_this<BrowserCore> {
public:
    static std::shared_ptr<BrowserCore> launch(const LaunchOptions& options);
    static std::shared_ptr<BrowserCore> connect(const std::string& endpoint, const ConnectOptions& options);
    // A core reading from `transport` as it is, without any handshake: the
    // message handlers with no browser behind them, for tests and fuzzing.
    // `attached` picks the attach rules (only the layer's own targets).
    static std::shared_ptr<BrowserCore> over_transport(std::unique_ptr<Transport> transport, bool attached,
                                                       Logger logger = {});
    ~BrowserCore();
    BrowserCore(const BrowserCore&) = delete;
    BrowserCore& operator=(const BrowserCore&) = delete;

    Connection& conn() { return *conn_; }
    bool launched() const { return process_ != nullptr; }
    // Attached to a browser the user runs: only the targets the layer opened
    // (and the popups they open) are set up; the user's tabs are left alone.
    bool attached() const { return attached_; }
    Milliseconds download_stall_timeout() const { return download_stall_timeout_; }
    const std::string& version() const { return version_; }
    Deadline deadline(std::optional<Milliseconds> timeout) const {
        return Deadline::after(timeout.value_or(default_timeout_.load()));
    }
    void set_default_timeout(Milliseconds t) { default_timeout_ = t; }
    // The slow-motion pause after an action; queued events run meanwhile.
    void pause_after_action();
    // Waits `ms` while dispatching events.
    void sleep(Milliseconds ms);
    // Logs on the caller's thread.
    void log(std::string_view level, const std::string& message) const;
    // With the lock held (reader thread): logs later, on the caller's thread.
    void log_locked(std::string_view level, std::string message);
    SubscriptionId next_subscription() { return ++subscription_counter_; }
    // Ends the browser (launched) or the connection (attached); posts and runs
    // the close events. Idempotent.
    void close();

    // Model, guarded by conn().lock().
    std::map<std::string, std::shared_ptr<ContextState>> contexts;
    std::string default_context_id;
    std::map<std::string, std::shared_ptr<PageState>> pages;                  // by target id
    std::unordered_map<std::string, std::shared_ptr<PageState>> sessions;     // main and frame sessions
    std::map<std::string, std::shared_ptr<DownloadState>> downloads;          // by guid
    std::filesystem::path download_dir;
    HandlerMap<void()> disconnect_handlers;
    bool disconnected = false;
    std::uint64_t attach_counter = 0;

    std::shared_ptr<ContextState> context_locked(const std::string& id);
    // Attached: sets up a target the layer created (a tab of its own).
    void attach_own_target(const std::string& target_id, const Deadline& deadline);
    // Attached: routes downloads to the layer's folder while `action` runs and
    // until the download it waits for has ended, then gives the browser its
    // own download behaviour back. Launched browsers route all the time.
    void open_download_window(const Deadline& deadline);
    void close_download_window();
    // Attached: keeps the routing on until `d` (a download of ours that has
    // begun) ends. The browser decides where a download goes only once it has
    // begun, so routing given back at its first event could send our file to
    // the user's folder.
    void hold_download_window_locked(DownloadState& d);
    TableSizes table_sizes();
    // Fails with "Target closed" when the page is gone; waits for its setup.
    void wait_page_ready(std::unique_lock<std::mutex>& lk, PageState& page, const Deadline& deadline);

private:
    BrowserCore() = default;
    void _start_connection(std::unique_ptr<Transport> transport);
    void _handshake(const Deadline& deadline, bool set_downloads);
    void _on_event(const std::string& method, const Json& params, const std::string& session);
    void _on_closed(const std::string& reason);
    void _on_attached(const Json& params, const std::string& parent_session);
    void _on_detached(const Json& params, const std::string& parent_session);
    void _setup_session(const std::shared_ptr<PageState>& page, const std::string& session, bool main);
    void _on_frame_tree(const std::shared_ptr<PageState>& page, const std::string& session, const Json& tree);
    void _on_page_event(const std::shared_ptr<PageState>& page, const std::string& method, const Json& params,
                        const std::string& session);
    void _on_frame_navigated(PageState& page, const Json& frame, const std::string& session);
    void _on_context_created(const std::shared_ptr<PageState>& page, const Json& ctx, const std::string& session);
    void _on_dialog(const std::shared_ptr<PageState>& page, const Json& params, const std::string& session);
    void _on_download_begin(const Json& params);
    void _on_download_progress(const Json& params);
    void _on_target_created(const Json& params);
    void _take_foreign_download(const std::shared_ptr<DownloadState>& d);
    // Ends one routing moment; the last one queues the browser's own download
    // behaviour (ordered before any later call). True when a call was queued.
    bool _release_download_window_locked();
    // Attached, at disconnect: a download of the user's that the browser is
    // writing into our folder is awaited (a bounded time) so that it ends in
    // the user's folder rather than in ours.
    bool _users_download_in_our_folder_locked() const;
    // The download identifiers that name the files in our folder; nothing
    // when the folder cannot be read.
    std::optional<std::set<std::string>> _download_ids_in_folder() const;
    void _await_users_downloads_in_our_folder();
    static constexpr Milliseconds USERS_DOWNLOAD_WAIT{60000};
    void _remove_frame(PageState& page, const std::string& frame_id);
    void _page_closed(const std::shared_ptr<PageState>& page, const std::string& why);
    void _page_crashed(const std::shared_ptr<PageState>& page);
    void _check_ready(const std::shared_ptr<PageState>& page);
    void _cleanup_files();

    std::unique_ptr<Connection> conn_;
    std::unique_ptr<BrowserProcess> process_;
    std::string version_;
    Logger logger_;
    std::atomic<Milliseconds> default_timeout_{DEFAULT_TIMEOUT};
    Milliseconds slow_mo_{0};
    bool accept_downloads_ = true;
    std::filesystem::path temp_profile_;
    bool attached_ = false;
    int download_window_ = 0;  // guarded by the lock
    bool keep_download_dir_ = false;  // holds a user's file we could not move
    std::set<std::string> own_downloads_;  // attached: the identifiers of our downloads (guarded by the lock)
    Milliseconds download_stall_timeout_{60000};
    Milliseconds close_timeout_{10000};
    std::atomic<SubscriptionId> subscription_counter_{0};
    std::atomic<bool> closing_{false};
    std::thread::id reader_thread_;
};

// The error of every call on a page whose renderer crashed.
std::string crashed_text();
// Why a call on a page that is no longer usable fails: crashed or closed.
inline std::string page_gone_text(const PageState& page, const std::string& what = "page has been closed") {
    return page.crashed ? crashed_text() : target_closed_text(what);
}

// A member of a protocol message read without trusting the message's shape:
// an empty object when `j` is no object or has no such member (reading a
// missing member of a const JSON value is undefined behaviour).
inline const Json& field(const Json& j, const char* key) {
    static const Json EMPTY = Json::object();
    if (!j.is_object()) return EMPTY;
    auto it = j.find(key);
    return it == j.end() ? EMPTY : *it;
}
// A text member, or empty when missing or not text.
inline std::string text_field(const Json& j, const char* key) {
    const auto& v = field(j, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// The selector engine's source text.
std::string_view selector_engine_source();

}  // namespace kestrovan::browser::detail
