// BrowserPortalSession: the session start after a launch or an attach (speed
// measurement, login state, HTTP session), the CHECK_LOGIN command, and the
// SET_COOKIES command (cookies from outside, checked by the cookie validator,
// put into the browser, a headless one when none is open).
//
// Each of the three makes the direct HTTP session again from the browser's
// court cookies whenever it finds the portal logged in, so the direct
// downloads always carry the cookies of the latest login, also when the user
// logged in by hand after the browser opened or logged in again after the
// court ended the session.
#include <chrono>

#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/browser_session.h"
#include "backend/automation/cookies.h"
#include "backend/automation/fixed_pause.h"
#include "backend/automation/launch_steps.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/process_log.h"
#include "browser/errors.h"

namespace kestrovan {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// The connection-speed measurement drives the working page through this.
class PageNavigationTimer final : public NavigationTimer {
public:
    // Holds its own page handle, so the timer does not depend on page_ changing later.
    explicit PageNavigationTimer(browser::Page page) : page_(std::move(page)) {}

    // Returns the elapsed seconds of a navigation that waits for domcontentloaded; for example,
    // 1500 ms gives 1.5. A timeout or navigation error throws out of this method instead of
    // returning an empty value.
    std::optional<double> navigate_timed(const std::string& url, int timeout_ms) override {
        const auto started = std::chrono::steady_clock::now();
        browser::GotoOptions options;
        options.timeout = milliseconds(timeout_ms);
        options.wait_until = browser::LoadState::domcontentloaded;
        page_.goto_url(url, options);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }

private:
    browser::Page page_;
};

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// After a logged-in decision: (re)makes the HTTP session from the browser's
// court cookies. Without court cookies an existing session is left as it was.
void _enable_direct_downloads(HttpDownloader& http, PortalHost& host) {
    // _init_http_session returns true only when it built a session; otherwise the existing one is
    // left as it was and nothing is logged.
    if (http._init_http_session()) host.log(level::INFO, "[HTTP] Downloads diretos habilitados!");
}

}  // namespace

// Requires a working page and throws otherwise, which the LOGIN paths report as a launch failure.
// The speed measurement navigates the page to the portal, and it runs only when the page is not
// already on the court domain.
void BrowserPortalSession::_initialize_session() {
    browser::Page page = page_;
    if (!page) throw browser::BrowserError("Target closed: nenhuma pagina de trabalho");
    const std::string portal = _system().url(URL_PORTAL);
    if (!contains(page.url(), env_.hosts.court_domain)) {
        _log("INFO", "Detectando velocidade da conexão e ajustando timeouts...");
        PageNavigationTimer timer(page);
        const std::string speed = host_->adaptive_timeouts().detect_connection_speed(timer, portal);
        _log("INFO", "Velocidade detectada: " + upper(speed) + ".");
    }
    if (_check_login_status()) {
        _enable_direct_downloads(http_, *host_);
        host_->emit(event::LOGIN_STATUS, true);
        return;
    }
    _log("WARNING", "Faça o login (usuário/senha ou certificado) no navegador.");
    // Navigates to the login page only when the URL does not already contain sajcas/login, so a
    // login page that is already open is not reloaded.
    if (!contains(page.url(), "sajcas/login")) page.goto_url(_system().url(URL_LOGIN));
    host_->emit(event::LOGIN_STATUS, false);
}

// Pumps events first so that a browser closed from outside is forgotten before anything else. If
// only the page is gone, it opens a new one on the portal. Then it waits, navigates, waits for the
// network to settle and decides. Timeouts in the two waits are only logged.
void BrowserPortalSession::_handle_check_login() {
    if (!host_) return;
    _pump_events();
    if (!context_ || !page_ || page_.is_closed()) {
        if (context_) {
            try {
                page_ = context_.new_page();
                page_.goto_url(_system().url(URL_PORTAL));
            } catch (const browser::BrowserError& e) {
                process_log::debug(std::string("Falha ao abrir pagina no navegador: ") + e.what());
                // A context that cannot open a page is forgotten, so the branch below reports the
                // browser as not started.
                _cleanup_context();
            }
        }
        if (!context_) {
            _log("WARNING", "Navegador nao iniciado. Clique em 'Iniciar Navegador' primeiro.");
            host_->emit(event::LOGIN_STATUS, false);
            return;
        }
    }
    browser::Page page = page_;
    try {
        try {
            page.wait_for_load_state(browser::LoadState::domcontentloaded, CHECK_DOMCONTENT_WAIT);
        } catch (const browser::TimeoutError&) {
            process_log::debug("Timeout aguardando domcontentloaded antes de navegar");
        }
        try {
            browser::GotoOptions options;
            // The page-load limit comes from the adaptive timeouts set by the speed measurement,
            // in milliseconds.
            options.timeout = milliseconds(host_->adaptive_timeouts().get("page_load"));
            options.wait_until = browser::LoadState::domcontentloaded;
            page.goto_url(_system().url(URL_PORTAL), options);
        } catch (const browser::BrowserError& e) {
            // A navigation interrupted by another navigation is tolerated, and the login check
            // continues. Every other browser error goes to the outer catch.
            if (!contains(e.what(), "is interrupted by another navigation")) throw;
        }
        try {
            wait_for_network_idle(page, CHECK_NETWORKIDLE_WAIT);
        } catch (const browser::TimeoutError&) {
            process_log::debug("Timeout aguardando networkidle apos navegacao");
        }
        if (_check_login_status()) {
            _enable_direct_downloads(http_, *host_);
            host_->emit(event::LOGIN_STATUS, true);
            return;
        }
        _log("WARNING", "Sessão expirada ou não detectada. Redirecionando para login.");
        page.goto_url(_system().url(URL_LOGIN));
        host_->emit(event::LOGIN_STATUS, false);
    } catch (const browser::BrowserError& e) {
        host_->emit(event::LOGIN_STATUS, false);
        if (contains(e.what(), "Target closed")) _cleanup_context();
    }
}

// A null argument is treated as an empty list, which then fails with no valid cookie; any other
// non-array is rejected. Each record is validated, and at least one must pass. For example, 3
// records with 1 rejected set 2 cookies and log one warning.
void BrowserPortalSession::_handle_set_cookies(const nlohmann::ordered_json& cookies) {
    if (!host_) return;
    const nlohmann::ordered_json list = cookies.is_null() ? nlohmann::ordered_json::array() : cookies;
    if (!list.is_array()) {
        _log("ERROR", "Formato inválido de cookies (esperado: lista).");
        host_->emit(event::LOGIN_STATUS, false);
        return;
    }
    _log("INFO", "Configurando sessao com " + std::to_string(list.size()) + " cookies...");
    const LogFn log = [this](std::string_view level, std::string_view message) { _log(level, std::string(message)); };
    nlohmann::json accepted = nlohmann::json::array();
    std::size_t rejected = 0;
    for (const auto& record : list) {
        if (_validate_session_cookie(record, log, env_.hosts)) {
            // The dump and parse round trip converts ordered_json to the json type that
            // add_cookies receives.
            accepted.push_back(nlohmann::json::parse(record.dump()));
        } else {
            ++rejected;
        }
    }
    if (accepted.empty()) {
        _log("ERROR", "Nenhum cookie valido para configurar sessao");
        host_->emit(event::LOGIN_STATUS, false);
        return;
    }
    if (rejected > 0) _log("WARNING", std::to_string(rejected) + " cookies rejeitados na validacao");

    try {
        _pump_events();
        // With no browser open, a headless one is launched on a temporary profile using its own
        // options instead of a LaunchPlan. It gets no close listener.
        if (!context_) {
            _log("INFO", "Criando contexto headless para sessao de certificado...");
            const fs::path folder = make_temporary_profile(CERT_SESSION_PROFILE_PREFIX, env_.temporary_folder);
            _log("DEBUG", "Usando diretorio temporario: " + folder.string());
            browser::LaunchOptions options;
            options.executable_path = env_.executable_path;
            options.user_data_dir = folder;
            options.remove_user_data_dir = true;  // removed when this browser closes
            options.headless = true;
            options.accept_downloads = true;
            options.logger = [](std::string_view level, std::string_view message) {
                process_log::write(level, message);
            };
            context_ = env_.launch(_automation(), options);
            attached_ = false;
            const auto pages = context_.pages();
            page_ = pages.empty() ? context_.new_page() : pages.front();
        }
        // Cookies are added before the navigation, so the portal request already carries them.
        context_.add_cookies(accepted);
        _log("SUCCESS", "Cookies de sessao configurados (" + std::to_string(accepted.size()) + " cookies)!");
        if (!page_ || page_.is_closed()) page_ = context_.new_page();
        browser::Page page = page_;
        browser::GotoOptions options;
        options.wait_until = browser::LoadState::domcontentloaded;
        page.goto_url(_system().url(URL_PORTAL), options);
        if (_check_login_status()) {
            _log("SUCCESS", "Login via certificado digital realizado com sucesso!");
            _enable_direct_downloads(http_, *host_);
            host_->emit(event::LOGIN_STATUS, true);
        } else {
            _log("WARNING", "Cookies configurados, mas sessao nao detectada. Verifique o certificado.");
            host_->emit(event::LOGIN_STATUS, false);
        }
    } catch (const browser::BrowserError& e) {
        _log("ERROR", std::string("Erro ao configurar cookies: ") + e.what());
        host_->emit(event::LOGIN_STATUS, false);
    } catch (const std::exception& e) {
        _log("ERROR", std::string("Erro inesperado ao configurar sessao: ") + e.what());
        host_->emit(event::LOGIN_STATUS, false);
    }
}

}  // namespace kestrovan
