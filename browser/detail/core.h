// The shared state behind every public handle of one browser: the connection,
// the model the reader thread keeps from the protocol's events, the launched
// process (if any) and the layer's settings for this browser.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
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
    ~BrowserCore();
    BrowserCore(const BrowserCore&) = delete;
    BrowserCore& operator=(const BrowserCore&) = delete;

    Connection& conn() { return *conn_; }
    bool launched() const { return process_ != nullptr; }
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
    void _remove_frame(PageState& page, const std::string& frame_id);
    void _page_closed(const std::shared_ptr<PageState>& page, const std::string& why);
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
    std::atomic<SubscriptionId> subscription_counter_{0};
    std::atomic<bool> closing_{false};
    std::thread::id reader_thread_;
};

// The selector engine's source text.
std::string_view selector_engine_source();

}  // namespace kestrovan::browser::detail
