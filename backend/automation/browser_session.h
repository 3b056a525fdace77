// BrowserPortalSession: the worker's browser session on the real browser
// layer. It launches or attaches to the user's browser for e-SAJ and eproc
// (reuse of an open browser, attach to a Chrome the user started with remote
// debugging on 127.0.0.1:9223, launches on the automation profile with the
// WebSigner extension or on the user's profile, with their fallbacks), decides
// whether the portal session is logged in, takes cookies from outside, holds
// the HTTP session made from the browser's court cookies, and reports a
// browser closed from outside to the worker.
//
// Everything runs on the worker thread. The browser layer delivers its events
// (context closed) on this thread while the session is inside a layer call or
// pumps events. The program's own launches talk to the browser over a pipe and
// open no debugging port. Cookie values never appear in a log line.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/automation/court_hosts.h"
#include "backend/automation/discovery_host.h"
#include "backend/automation/download_context.h"
#include "backend/automation/events.h"
#include "backend/automation/http_session.h"
#include "backend/automation/install_paths.h"
#include "backend/automation/launch_plan.h"
#include "backend/automation/portal_session.h"
#include "browser/automation.h"
#include "browser/browser.h"
#include "browser/page.h"

namespace kestrovan {

// The machine and installation a session launches on. The defaults describe
// the running program (default_browser_session_environment()); tests replace
// parts to run the rules of another system or to watch the launches.
struct BrowserSessionEnvironment {
    // Operating system, home folder, environment variables and registry.
    HostEnvironment machine;
    InstallPaths install;
    // The browser channel decided at load ("chrome", "msedge" or absent).
    std::optional<std::string> channel;
    // When not empty, every launch runs this browser executable instead of
    // the channel's (diagnostics and tests).
    std::filesystem::path executable_path;
    // The WebSigner extension folder (discovery), or absent.
    std::function<std::optional<std::string>()> websigner_extension_path;
    // The WebPKI native host is registered (discovery).
    std::function<bool()> webpki_native;
    // The remote-debugging endpoint probed before launching.
    std::string debug_host{DEBUG_PORT_HOST};
    int debug_port = DEBUG_PORT;
    // Where the temporary profiles are made (empty: the system's temporary folder).
    std::filesystem::path temporary_folder;
    // The pause before the WebSigner retry (2 s).
    std::function<void(std::chrono::milliseconds)> sleep;
    // Starts a persistent context (default: the layer's launch). Tests wrap it
    // to watch the options or to make a launch fail.
    std::function<browser::BrowserContext(browser::Automation&, const browser::LaunchOptions&)> launch;
    // The court's host names (court domain, SSO host, e-SAJ and eproc hosts).
    CourtHosts hosts;
    // Settings of the direct HTTP session (name resolutions for loopback hosts).
    HttpSessionSettings http_settings;
    // Limits and fixed pauses of the download flows (production values by default).
    DownloadBounds download_bounds;
};

// The running program's environment: its machine, installation, the channel
// and WebSigner / WebPKI answers of discovery, the court host settings.
BrowserSessionEnvironment default_browser_session_environment();

// Name resolutions ("host:port:127.0.0.1") for the e-SAJ and eproc origins
// whose host is "localhost" or ends in ".localhost" (the simulated portal), so
// the direct HTTP session reaches them whatever the HTTP client's version.
std::vector<std::string> loopback_resolutions(const CourtHosts& hosts);

class BrowserPortalSession final : public PortalSession {
public:
    // The pause before the WebSigner launch is tried again on a clean profile.
    static constexpr std::chrono::milliseconds WEBSIGNER_RETRY_PAUSE{2000};
    // Limits of the CHECK_LOGIN waits.
    static constexpr std::chrono::milliseconds CHECK_DOMCONTENT_WAIT{5000};
    static constexpr std::chrono::milliseconds CHECK_NETWORKIDLE_WAIT{10000};

    explicit BrowserPortalSession(BrowserSessionEnvironment environment = default_browser_session_environment());
    ~BrowserPortalSession() override;

    // PortalSession
    std::string start_layer() override;
    void _handle_login(const LoginRequest& request) override;
    void _handle_check_login() override;
    void _handle_set_cookies(const nlohmann::ordered_json& cookies) override;
    bool is_ready() override;
    bool _check_login_status() override;
    bool _execute_download_autos(const ModuleWork& work) override;
    bool _execute_download_media(const ModuleWork& work) override;
    void _sanitize_browser_tabs() override;
    void save_debug_screenshot(const std::string& case_number, const std::string& stage) override;
    bool is_layer_error(const std::exception& error) const override;
    void close_context() override;
    void stop_layer() override;
    void close_http_session() override;

    // eproc's LOGIN after the reuse step.
    void _handle_login_eproc(const std::string& user_data_dir, bool headless_mode = false);
    // After a launch or an attach: connection speed, login state, LOGIN_STATUS.
    void _initialize_session();
    // Close listener of a context the session launched.
    void _handle_context_closed(const browser::BrowserContext& context);
    // Closes (ignoring errors) and forgets the context and the working page.
    void _cleanup_context();
    std::vector<std::string> _resolve_eproc_extension_paths();

    // State, for the worker's diagnostics and the tests.
    bool has_context() const { return static_cast<bool>(context_); }
    bool attached() const { return attached_; }
    const browser::BrowserContext& context() const { return context_; }
    const browser::Page& page() const { return page_; }
    HttpDownloader& http() { return http_; }
    const BrowserSessionEnvironment& environment() const { return env_; }

private:
    // Launch paths (browser_session_esaj.cpp, browser_session_eproc.cpp).
    bool _reuse_open_browser();
    bool _attach_over_cdp(bool eproc);
    void _launch_esaj(const std::filesystem::path& user_profile, bool headless);
    void _launch_esaj_with_websigner(const std::filesystem::path& profile, const std::string& extension,
                                     bool headless);
    void _report_launch_failure(const std::string& error);
    // Starts a persistent context for a plan and makes it the session's.
    void _launch(const LaunchPlan& plan);
    // After a launch: close listener, first page, SUCCESS line.
    void _adopt_launched_context(std::string_view success_line);

    // Context lifecycle (browser_session_context.cpp).
    void _subscribe_close();
    void _unsubscribe_close();
    // Runs the layer's queued events (a close from outside is reported here).
    void _pump_events();
    browser::Automation& _automation();

    void _log(std::string_view level, const std::string& message);
    const SystemProfile& _system() const;
    std::string _channel_label() const { return channel_label(env_.channel); }
    // The browser the launches start (for the place of the user's profile).
    BrowserFamily _browser_family() const;
    std::filesystem::path _automation_profile() const;
    // The download flows' view of the session; absent (with an ERROR line)
    // when no browser is open.
    std::optional<DownloadContext> _download_context();

    BrowserSessionEnvironment env_;
    std::unique_ptr<browser::Automation> automation_;
    browser::Browser attached_browser_;
    browser::BrowserContext context_;
    browser::Page page_;
    std::optional<browser::SubscriptionId> close_subscription_;
    bool attached_ = false;
    HttpDownloader http_;
};

// The worker's browser session for the running program (or for `environment`).
std::unique_ptr<PortalSession> make_browser_portal_session();
std::unique_ptr<PortalSession> make_browser_portal_session(BrowserSessionEnvironment environment);

}  // namespace kestrovan
