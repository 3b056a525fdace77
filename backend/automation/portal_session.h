// The one seam between the worker and everything that needs a browser: the
// LOGIN, CHECK_LOGIN and SET_COOKIES commands, the readiness and session
// checks before a case, each module's download work, tab tidying and the
// release of the browser at shutdown. The worker owns a PortalSession and
// calls it only on its own thread; the session reaches back into the worker
// through PortalHost (log lines, events, the pause/stop check point, the
// active system, timeouts, the run's audit, post-processing, the close of the
// browser from outside).
//
// UnavailablePortalSession is the implementation shipped while the engine has
// no browser layer: every browser command fails with one clear ERROR line and
// LOGIN_STATUS false, and no download ever reports success.
#pragma once

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrovan {

class AdaptiveTimeouts;
class ConfigManager;
class SessionAudit;
struct EngineSettings;
struct SystemProfile;

// A failure of the browser-automation layer as the session reports it. Its
// text carries the layer's words ("Target closed", "Context closed", ...).
class PortalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the worker offers to its session. Called on the worker thread only,
// except log() and emit(), which any thread may call.
class PortalHost {
public:
    // The worker's log: process log and a LOG event.
    virtual void log(std::string_view level, std::string_view message) = 0;
    // Puts an event on the result queue.
    virtual void emit(std::string_view name, nlohmann::ordered_json payload) = 0;
    // The pause and stop check point (blocks while paused); false on a stop.
    virtual bool _should_continue_processing() = 0;
    virtual bool stop_requested() const = 0;
    virtual bool automation_running() const = 0;
    // The active system: key, label, the four addresses, module policy.
    virtual const SystemProfile& active_system() const = 0;
    virtual void _set_active_system(std::string_view system_key) = 0;
    virtual AdaptiveTimeouts& adaptive_timeouts() = 0;
    // The current run's audit; null outside a run.
    virtual SessionAudit* session_audit() = 0;
    virtual const ConfigManager& config() const = 0;
    virtual const EngineSettings& settings() const = 0;
    // Queues a saved PDF for post-processing when the case options ask for it
    // (nothing in download-only mode).
    virtual void _enqueue_pdf_for_processing(const std::filesystem::path& pdf_path, const std::string& case_number,
                                             const nlohmann::ordered_json& options) = 0;
    // The browser was closed from outside: the session calls this from its
    // context-close listener (after which the worker asks it to forget the
    // context through close_context()).
    virtual void _handle_context_closed() = 0;

    // The portal showed its login page in the middle of a case: the session
    // expired. The flows note it where they meet it and give up their work;
    // the worker ends the case with the session error instead of module
    // failures. Worker thread only; the worker clears it when a case starts.
    void _note_session_expired() { session_expired_ = true; }
    bool _session_expired() const { return session_expired_; }
    void _clear_session_expired() { session_expired_ = false; }

protected:
    ~PortalHost() = default;

private:
    bool session_expired_ = false;
};

struct LoginRequest {
    std::string profile;    // browser profile folder as typed; may be empty
    bool headless = false;  // unattended runs (command-line runner)
};

// One module's work for one case.
struct ModuleWork {
    std::string module_key;               // "autos_2g", "autos_1g" or "midias"
    std::string case_number;              // the case line as typed
    std::filesystem::path folder;         // the module folder (already created)
    std::string address_key;              // "CPOSG" / "CPOPG" for case files, "" for media
    nlohmann::ordered_json case_options;  // system, download_path and the task's options
};

class PortalSession {
public:
    virtual ~PortalSession() = default;

    // Called once by the worker before start_layer().
    void attach(PortalHost& host) { host_ = &host; }

    // Starts the browser-automation layer on the worker thread; gives a short
    // description for the worker's start line. Throws when it cannot start.
    virtual std::string start_layer() = 0;

    // LOGIN (system already activated by the worker), CHECK_LOGIN, SET_COOKIES.
    // Each ends with LOGIN_STATUS (and BROWSER_STARTED when a browser came up).
    virtual void _handle_login(const LoginRequest& request) = 0;
    virtual void _handle_check_login() = 0;
    virtual void _handle_set_cookies(const nlohmann::ordered_json& cookies) = 0;

    // A browser context and a working page exist and the page is open.
    virtual bool is_ready() = 0;
    // The working page shows a logged-in session of the active system.
    virtual bool _check_login_status() = 0;

    // The module works; true on success. A failure is a false result (the
    // worker retries it), not an exception.
    virtual bool _execute_download_autos(const ModuleWork& work) = 0;
    virtual bool _execute_download_media(const ModuleWork& work) = 0;

    // Keeps one working tab after each case.
    virtual void _sanitize_browser_tabs() = 0;
    // Debug mode: a full-page screenshot of the working page for a failure.
    virtual void save_debug_screenshot(const std::string& case_number, const std::string& stage) = 0;

    // Whether an exception is a failure of the browser-automation layer.
    virtual bool is_layer_error(const std::exception& error) const {
        return dynamic_cast<const PortalError*>(&error) != nullptr;
    }

    // Shutdown, in this order: remove the context's close listener and close
    // the context (also used to forget a context closed from outside), stop
    // the layer, close the HTTP session. Each may throw; the worker logs it.
    virtual void close_context() = 0;
    virtual void stop_layer() = 0;
    virtual void close_http_session() = 0;

protected:
    PortalHost* host_ = nullptr;
};

// The session used until the engine has a browser layer.
class UnavailablePortalSession final : public PortalSession {
public:
    // The ERROR line of every browser command.
    static constexpr std::string_view UNAVAILABLE_MESSAGE =
        "Sessão do navegador indisponível: esta versão ainda não controla o navegador "
        "(login, verificação de sessão e cookies não podem ser feitos).";
    // The ERROR line of a module's work.
    static constexpr std::string_view MODULE_UNAVAILABLE_MESSAGE =
        "Download indisponível: esta versão ainda não controla o navegador.";

    std::string start_layer() override;
    void _handle_login(const LoginRequest& request) override;
    void _handle_check_login() override;
    void _handle_set_cookies(const nlohmann::ordered_json& cookies) override;
    bool is_ready() override { return false; }
    bool _check_login_status() override { return false; }
    bool _execute_download_autos(const ModuleWork& work) override;
    bool _execute_download_media(const ModuleWork& work) override;
    void _sanitize_browser_tabs() override {}
    void save_debug_screenshot(const std::string&, const std::string&) override {}
    void close_context() override {}
    void stop_layer() override {}
    void close_http_session() override {}

private:
    void _refuse();
};

}  // namespace kestrovan
