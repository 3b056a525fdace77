// BrowserPortalSession: construction, the layer's start and stop, readiness,
// the login-state decision, the HTTP session, and the routines it hands to
// the portal-interaction code (tab tidying, debug screenshots).
#include "backend/automation/browser_session.h"

#include <algorithm>
#include <thread>

#include "backend/automation/debug_screenshot.h"
#include "backend/automation/discovery.h"
#include "backend/automation/download_esaj.h"
#include "backend/automation/download_media.h"
#include "backend/automation/env_settings.h"
#include "backend/automation/login_state.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/native_messaging.h"
#include "backend/automation/process_log.h"
#include "backend/automation/tabs.h"
#include "browser/errors.h"

namespace kestrovan {

namespace fs = std::filesystem;

// Assembles the production environment from the current host, install paths, browser discovery and
// the court hosts. The HTTP resolve list is derived from those same hosts.
BrowserSessionEnvironment default_browser_session_environment() {
    BrowserSessionEnvironment env;
    env.machine = HostEnvironment::current();
    env.install = install_paths();
    env.channel = _browser_channel();
    // The very file discovery found: a Chrome known only from the registry,
    // or a Chromium on the search path, is launched as found.
    env.executable_path = discovery_state().browser_executable;
    env.websigner_extension_path = [] { return get_websigner_extension_path(); };
    env.webpki_native = [] { return check_webpki_native(); };
    env.hosts = court_hosts();
    env.http_settings.resolve = loopback_resolutions(env.hosts);
    return env;
}

std::vector<std::string> loopback_resolutions(const CourtHosts& hosts) {
    std::vector<std::string> out;
    for (const auto& origin : {hosts.esaj_origin, hosts.eproc_origin}) {
        const std::string host = url_host(origin);
        const bool loopback_name =
            host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0);
        if (!loopback_name) continue;
        std::string port = origin.rfind("https:", 0) == 0 ? "443" : "80";
        const auto colon = origin.rfind(':');
        const auto scheme_end = origin.find("://");
        if (colon != std::string::npos && scheme_end != std::string::npos && colon > scheme_end + 2) {
            port = origin.substr(colon + 1);
        }
        const std::string entry = host + ":" + port + ":127.0.0.1";
        // When both origins resolve to the same entry, it is listed once.
        if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
    }
    return out;
}

namespace {

std::vector<CookieRecord> to_records(const std::vector<browser::Cookie>& cookies) {
    std::vector<CookieRecord> out;
    out.reserve(cookies.size());
    // Each browser cookie is converted through its JSON form into the session's cookie record.
    for (const auto& c : cookies) out.push_back(CookieRecord::from_json(c.to_json()));
    return out;
}

}  // namespace

// The HTTP session gets three callbacks that read host_ and context_ only when called, so they
// follow later attaching and context changes. Logging goes to the host when one is attached,
// otherwise to the process log. Cookies are absent while no context exists. Stop is requested only
// through an attached host.
BrowserPortalSession::BrowserPortalSession(BrowserSessionEnvironment environment)
    : env_(std::move(environment)),
      http_(
          [this](std::string_view level, std::string_view message) {
              if (host_) {
                  host_->log(level, message);
              } else {
                  process_log::write(level, message);
              }
          },
          [this]() -> std::optional<std::vector<CookieRecord>> {
              if (!context_) return std::nullopt;
              return to_records(context_.cookies());
          },
          [this] { return host_ != nullptr && host_->stop_requested(); }, env_.http_settings, env_.hosts) {
    // The hooks left empty by the caller get working defaults, so later code calls them without
    // checking. For example, the WebSigner path defaults to absent and the native WebPKI check
    // defaults to false.
    if (!env_.sleep) env_.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    if (!env_.launch) {
        env_.launch = [](browser::Automation& automation, const browser::LaunchOptions& options) {
            return automation.launch_persistent_context(options);
        };
    }
    if (!env_.websigner_extension_path) env_.websigner_extension_path = [] { return std::optional<std::string>(); };
    if (!env_.webpki_native) env_.webpki_native = [] { return false; };
}

BrowserPortalSession::~BrowserPortalSession() {
    try {
        // The context is closed before the automation layer that owns it is stopped.
        close_context();
        stop_layer();
    } catch (...) {
        // Shutdown already reported what it could; nothing may escape a destructor.
    }
}

std::unique_ptr<PortalSession> make_browser_portal_session() {
    return std::make_unique<BrowserPortalSession>(default_browser_session_environment());
}

std::unique_ptr<PortalSession> make_browser_portal_session(BrowserSessionEnvironment environment) {
    return std::make_unique<BrowserPortalSession>(std::move(environment));
}

// ---------------------------------------------------------------- layer

std::string BrowserPortalSession::start_layer() {
    _automation();
    return "DevTools por pipe; canal: " + _channel_label();
}

browser::Automation& BrowserPortalSession::_automation() {
    // Created on first use. start_layer only forces this creation and reports the channel.
    if (!automation_) automation_ = std::make_unique<browser::Automation>();
    return *automation_;
}

void BrowserPortalSession::stop_layer() {
    if (!automation_) return;
    // automation_ is emptied before stop runs, so a second stop_layer, including the one from the
    // destructor, returns at once.
    auto automation = std::move(automation_);
    attached_browser_ = {};
    automation->stop();
}

void BrowserPortalSession::close_http_session() { http_._close_http_session(); }

bool BrowserPortalSession::is_layer_error(const std::exception& error) const {
    // Only portal and browser error types count as layer errors. Any other exception type does
    // not.
    return dynamic_cast<const PortalError*>(&error) != nullptr ||
           dynamic_cast<const browser::BrowserError*>(&error) != nullptr;
}

// ---------------------------------------------------------------- helpers

void BrowserPortalSession::_log(std::string_view level, const std::string& message) {
    if (host_) {
        host_->log(level, message);
    } else {
        process_log::write(level, message);
    }
}

// Requires an attached host, since host_ is dereferenced unchecked.
const SystemProfile& BrowserPortalSession::_system() const { return host_->active_system(); }

fs::path BrowserPortalSession::_automation_profile() const {
    return automation_profile_folder(env_.machine.platform, env_.machine.home, env_.machine.env("LOCALAPPDATA"));
}

// ---------------------------------------------------------------- readiness and login state

bool BrowserPortalSession::is_ready() {
    // Events are pumped before the handles are tested. A closed-state query that throws is read as
    // not ready.
    _pump_events();
    if (!context_ || !page_) return false;
    try {
        return !context_.is_closed() && !page_.is_closed();
    } catch (const std::exception&) {
        return false;
    }
}

bool BrowserPortalSession::_check_login_status() {
    if (!host_) return false;
    const browser::Page page = page_;  // the close listener may forget page_ meanwhile
    return kestrovan::_check_login_status(*host_, page ? &page : nullptr, env_.hosts);
}

// ---------------------------------------------------------------- portal routines

void BrowserPortalSession::_sanitize_browser_tabs() {
    if (!host_ || !context_) return;
    // Works on copies because the routine may replace the page. The new page is stored only if
    // context_ is still the same context, so a result for a context replaced meanwhile is dropped.
    const browser::BrowserContext context = context_;
    browser::Page page = page_;
    portal::_sanitize_browser_tabs(*host_, context, page);
    if (context_ == context) page_ = page;
}

void BrowserPortalSession::save_debug_screenshot(const std::string& case_number, const std::string& stage) {
    if (!host_ || !page_) return;
    portal::_capture_debug_screenshot(page_, case_number, stage, host_->settings().SCRIPT_DIR);
}

// ---------------------------------------------------------------- module works

std::optional<DownloadContext> BrowserPortalSession::_download_context() {
    // A download needs a host, a context and a page. Otherwise the error is logged and nothing is
    // bundled.
    if (!host_ || !context_ || !page_) {
        _log("ERROR", "Navegador não está pronto para o download.");
        return std::nullopt;
    }
    DownloadContext ctx{*host_, page_, context_, &http_, env_.download_bounds};
    return ctx;
}

bool BrowserPortalSession::_execute_download_autos(const ModuleWork& work) {
    auto ctx = _download_context();
    // When no context can be built, the download routine is never called and the result is false.
    return ctx && run_download_autos(*ctx, work);
}

bool BrowserPortalSession::_execute_download_media(const ModuleWork& work) {
    auto ctx = _download_context();
    return ctx && run_download_media(*ctx, work);
}

}  // namespace kestrovan
