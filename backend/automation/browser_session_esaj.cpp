// BrowserPortalSession: the LOGIN command and the e-SAJ launch. Reuses an open
// browser, attaches (Windows only) to a Chrome the user started with remote
// debugging, or launches one: on macOS on the automation profile; elsewhere
// on the automation profile with the WebSigner extension (native host
// manifests copied and, on Windows, registered), falling back to a clean
// profile and then to a temporary profile without the extension; or, without
// WebSigner, on the user's own profile folder.
#include <system_error>

#include "backend/automation/browser_session.h"
#include "backend/automation/launch_steps.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/native_messaging.h"
#include "backend/automation/process_log.h"
#include "browser/errors.h"
#include "browser/executables.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

// Sends the browser layer's own log lines to the process log, not to the worker's log that _log
// writes.
browser::Logger process_logger_callback() {
    return [](std::string_view level, std::string_view message) { process_log::write(level, message); };
}

}  // namespace

// The family decides where the user's profile folder lives. An explicit executable wins. Otherwise
// the layer resolves the channel's executable, and if that throws the executable stays empty and
// browser_family sees only the channel. With neither set, both inputs are empty.
BrowserFamily BrowserPortalSession::_browser_family() const {
    fs::path executable = env_.executable_path;
    if (executable.empty() && env_.channel) {
        // The executable the layer will launch for the channel (a "chrome"
        // channel may be a Chromium found on the search path).
        try {
            browser::LaunchOptions options;
            options.channel = *env_.channel;
            executable = browser::resolve_executable(options);
        } catch (const std::exception&) {
            // Not installed: the channel alone decides.
        }
    }
    return browser_family(env_.channel, executable);
}

// LOGIN resolves the user's profile folder first, then tries in order: reuse, the eproc path, the
// Windows-only CDP attach, and the e-SAJ launch. Any exception from the last three ends in
// _report_launch_failure.
void BrowserPortalSession::_handle_login(const LoginRequest& request) {
    // Without a host nothing can be reported, so nothing is launched.
    if (!host_) return;
    _log("INFO", "[Sistema] Inicializando navegador para " + _system().label);
    const EnvGetter get_env = [this](std::string_view name) { return env_.machine.env(name); };
    const fs::path user_profile = resolve_user_profile_folder(request.profile, env_.machine.home, get_env,
                                                              env_.machine.platform, _browser_family());

    // Reuse stays outside the try because it handles its own errors: it cleans up and returns
    // false.
    if (_reuse_open_browser()) return;

    try {
        // eproc runs its own attach on every platform inside _handle_login_eproc, so the attach
        // below serves e-SAJ only.
        if (_system().key == "eproc") {
            _handle_login_eproc(user_profile.string(), request.headless);
            return;
        }
        // An attached e-SAJ browser skips _initialize_session. _handle_check_login instead
        // navigates the new tab to the portal and decides the login state.
        if (env_.machine.platform == Platform::WINDOWS && _attach_over_cdp(false)) {
            host_->emit(event::BROWSER_STARTED, nullptr);
            _handle_check_login();
            return;
        }
        _launch_esaj(user_profile, request.headless);
    } catch (const std::exception& e) {
        _report_launch_failure(e.what());
    } catch (...) {
        // Exceptions not derived from std::exception are reported too, so every LOGIN ends with a
        // LOGIN_STATUS.
        _report_launch_failure("erro desconhecido");
    }
}

// Succeeds only if a context is still held after pumping events. It brings the working tab forward
// or opens a new one on the portal, then emits BROWSER_STARTED and runs CHECK_LOGIN. On failure
// the context is forgotten and the caller goes on to launch.
bool BrowserPortalSession::_reuse_open_browser() {
    _pump_events();  // a browser closed meanwhile is reported and forgotten first
    if (!context_) return false;
    try {
        // A closed context is turned into an error so that it takes the same cleanup path as a
        // failing page call.
        if (context_.is_closed()) throw browser::BrowserError("Target closed: o contexto do navegador foi fechado");
        if (page_ && !page_.is_closed()) {
            page_.bring_to_front();
        } else {
            page_ = context_.new_page();
            page_.goto_url(_system().url(URL_PORTAL));
        }
    } catch (const std::exception& e) {
        process_log::debug(std::string("Navegador aberto nao pode ser reutilizado: ") + e.what());
        _cleanup_context();
        return false;
    }
    host_->emit(event::BROWSER_STARTED, nullptr);
    _handle_check_login();
    return true;
}

// Probes the debug endpoint, connects over CDP, and takes the browser's first context, or a new
// one when it reports none. It then opens a fresh tab. The members are assigned only after every
// step succeeded, so a failure leaves the session's state as it was.
bool BrowserPortalSession::_attach_over_cdp(bool eproc) {
    if (!_is_local_debug_port_open(env_.debug_host, env_.debug_port, 1.0)) {
        process_log::debug("Chrome em modo debug nao esta rodando");
        return false;
    }
    const std::string port = std::to_string(env_.debug_port);
    const std::string endpoint = "http://" + env_.debug_host + ":" + port;
    if (eproc) {
        _log("INFO", "[e-proc] Chrome em modo debug detectado na porta " + port);
        _log("INFO", "[e-proc] Conectando ao Chrome existente (logica original do e-proc)...");
    } else {
        _log("INFO", "Chrome em modo debug detectado na porta " + port);
        _log("INFO", "Conectando ao Chrome existente (com suas extensões)...");
    }
    browser::Browser connected;
    try {
        browser::ConnectOptions options;
        options.logger = process_logger_callback();
        connected = _automation().connect_over_cdp(endpoint, options);
        const auto contexts = connected.contexts();
        browser::BrowserContext context = contexts.empty() ? connected.new_context() : contexts.front();
        // The browser is the user's: the program works in a tab of its own and
        // never in (nor navigates away) a tab the user had open.
        browser::Page page = context.new_page();
        attached_browser_ = connected;
        context_ = context;
        page_ = page;
        attached_ = true;
    } catch (const std::exception& e) {
        // connected is still empty when connect_over_cdp itself threw, so only an established
        // connection is closed.
        if (connected) {
            try {
                connected.close();
            } catch (const std::exception&) {
                // Nothing more to undo: the connection is gone either way.
            }
        }
        if (eproc) {
            _log("WARNING", std::string("[e-proc] Falha ao conectar no CDP: ") + e.what());
            _log("INFO", "[e-proc] Continuando com inicializacao tradicional...");
        } else {
            _log("WARNING", std::string("Erro ao conectar via CDP: ") + e.what());
            _log("INFO", "Tentando iniciar novo Chrome...");
        }
        return false;
    }
    // attached_ is now true and no close listener exists; _cleanup_context later only disconnects
    // this browser.
    if (eproc) {
        _log("SUCCESS", "[e-proc] Conectado ao Chrome existente com extensoes do usuario.");
    } else {
        _log("SUCCESS", "Conectado ao Chrome em modo debug!");
        _log("INFO", "Suas extensões (WebSigner/WebPKI) estão disponíveis.");
    }
    return true;
}

// The e-SAJ launch warns about WebPKI on Windows only, checks the extension folder, and prepares
// the automation profile with the crash-marker check. It then chooses among three branches by
// platform and extension. Every successful branch ends at _adopt_launched_context, and exceptions
// propagate to _handle_login.
void BrowserPortalSession::_launch_esaj(const fs::path& user_profile, bool headless) {
    const Platform platform = env_.machine.platform;
    if (platform == Platform::WINDOWS && !env_.webpki_native()) {
        _log("WARNING", "⚠️ Componente WebPKI não encontrado - Login com certificado digital pode não funcionar.");
        _log("INFO", "Para instalar o WebPKI, acesse: " + env_.hosts.webpki_install_url);
    }

    std::optional<std::string> extension = env_.websigner_extension_path();
    if (extension) {
        std::error_code ec;
        // A folder without manifest.json counts as no extension. The error_code form makes an
        // unreadable path count as missing instead of throwing.
        if (!fs::is_regular_file(fs::path(*extension) / "manifest.json", ec)) {
            _log("WARNING", "⚠️ Extensão inválida (sem manifest.json): " + *extension);
            extension.reset();
        }
    }

    const fs::path profile = _automation_profile();
    const LogFn log = [this](std::string_view level, std::string_view message) { _log(level, std::string(message)); };
    prepare_automation_profile(profile, /*check_crash_marker=*/true, log);

    if (platform == Platform::MACOS) {
        // macOS asks discovery again rather than using the checked extension above. When discovery
        // answers, native messaging hosts are set up in the automation profile.
        const std::optional<std::string> mac_extension = env_.websigner_extension_path();
        if (mac_extension) {
            _log("INFO", "macOS detectado - Login com certificado digital via Chromium");
            _log("INFO", "✅ WebSigner encontrado: " + *mac_extension);
            setup_native_messaging_hosts(profile, log, env_.machine);
        } else {
            _log("INFO", "macOS detectado - Login via usuario/senha");
            _log("WARNING", "WebSigner não encontrado. Instale a extensão no Chrome para login com certificado.");
        }
        LaunchPlan plan = esaj_macos_launch(profile, mac_extension);
        plan.headless = headless;
        _launch(plan);
        _log("SUCCESS", "Navegador iniciado! (canal: " + _channel_label() + ")");
    } else if (extension) {
        _launch_esaj_with_websigner(profile, *extension, headless);
    } else {
        _log("WARNING", "⚠️ Extensão WebSigner não encontrada - Login com certificado digital não funcionará.");
        _log("INFO", "Instale a extensão 'Web PKI' na Chrome Web Store e reinicie o aplicativo.");
        _log("INFO", std::string("Iniciando navegador (Headless: ") + (headless ? "True" : "False") +
                         ") com perfil: " + user_profile.string());
        LaunchPlan plan = esaj_user_profile_launch(user_profile);
        plan.headless = headless;
        _launch(plan);
    }

    _adopt_launched_context("Navegador iniciado com sucesso.");
    _initialize_session();
    host_->emit(event::BROWSER_STARTED, nullptr);
}

// Makes up to three attempts. First, WebSigner on the automation profile. Second, after the pause
// and after wiping and recreating the profile, the same plan again. Third, a temporary profile
// without the extension. Only a failure of the last attempt propagates.
void BrowserPortalSession::_launch_esaj_with_websigner(const fs::path& profile, const std::string& extension,
                                                       bool headless) {
    _log("INFO", "WebSigner encontrado: " + extension);
    _log("INFO", "Windows detectado - Login com certificado digital habilitado");
    const EnvGetter get_env = [this](std::string_view name) { return env_.machine.env(name); };
    // Copies native host manifests from the platform's search folders into the profile; the count
    // is only logged.
    const int copied = copy_native_host_manifests(
        profile, native_host_search_folders(env_.machine.platform, env_.machine.home, get_env,
                                            env_.machine.mac_system_library));
    if (copied > 0) _log("INFO", "Native Messaging: " + std::to_string(copied) + " host(s) configurado(s)");
    // Registration runs only when the machine provides a registry, and reports through the same
    // log.
    if (env_.machine.registry) {
        register_native_host_manifests(profile, *env_.machine.registry,
                                       [this](std::string_view level, std::string_view message) {
                                           _log(level, std::string(message));
                                       });
    }
    // Lock files are removed before launching on this profile.
    remove_profile_lock_files(profile);
    _log("INFO", "Perfil de automação: " + profile.string());
    _log("INFO", "Canal: " + _channel_label());

    // The sandbox stays on except where Chromium cannot start with it (root on Linux).
    const bool without_sandbox = sandbox_must_be_off(env_.machine.platform, env_.machine.running_as_root);
    LaunchPlan plan = esaj_websigner_launch(profile, extension, without_sandbox);
    plan.headless = headless;
    try {
        _launch(plan);
        _log("SUCCESS", "Navegador iniciado com WebSigner! (canal: " + _channel_label() + ")");
        return;
    } catch (const std::exception& first) {
        // Only a cut-down error text is logged, limited to FIRST_FAILURE_TEXT_LIMIT characters.
        _log("WARNING", "Falha ao iniciar com WebSigner: " + cut_text(first.what(), FIRST_FAILURE_TEXT_LIMIT));
        _log("INFO", "DICA: Feche TODAS as janelas do Chrome/Edge antes de usar o Kestrovan.");
    }
    // The pause goes through env_.sleep, so tests can replace it.
    env_.sleep(WEBSIGNER_RETRY_PAUSE);
    _log("INFO", "Limpando perfil de automação corrompido...");
    {
        // The error_code forms never throw; if removal or creation fails, the retry runs on
        // whatever is left.
        std::error_code ec;
        fs::remove_all(profile, ec);
        fs::create_directories(profile, ec);
    }
    _log("INFO", "Tentando novamente com perfil limpo + WebSigner...");
    try {
        // The same plan is reused; only its profile folder has been emptied.
        _launch(plan);
        _log("SUCCESS", "Navegador iniciado com WebSigner (perfil limpo)! (canal: " + _channel_label() + ")");
        return;
    } catch (const std::exception& second) {
        _log("WARNING", "Falha mesmo com perfil limpo: " + cut_text(second.what(), RETRY_FAILURE_TEXT_LIMIT));
        _log("WARNING", "Tentando SEM WebSigner como último recurso...");
    }
    // The temporary profile uses FALLBACK_PROFILE_PREFIX in env_.temporary_folder, or the system's
    // temporary folder when that is empty. This launch keeps the without_sandbox decision made
    // above.
    LaunchPlan last = esaj_last_resort_launch(make_temporary_profile(FALLBACK_PROFILE_PREFIX, env_.temporary_folder),
                                              without_sandbox);
    last.headless = headless;
    _launch(last);
    _log("SUCCESS", "Navegador iniciado sem WebSigner (canal: " + _channel_label() + ")");
    _log("WARNING", "Login com certificado digital não estará disponível nesta sessão.");
}

// Builds the layer's options from the plan, the channel and the executable override, and launches
// through env_.launch. Only after success does it replace context_, clear page_ and clear
// attached_. No listener or page is set, so _adopt_launched_context must follow.
void BrowserPortalSession::_launch(const LaunchPlan& plan) {
    browser::LaunchOptions options = to_launch_options(plan, env_.channel, env_.executable_path);
    options.logger = process_logger_callback();
    process_log::info("Iniciando navegador (" + plan.row + ") em " + plan.user_data_dir.string());
    browser::BrowserContext context = env_.launch(_automation(), options);
    context_ = context;
    page_ = {};
    attached_ = false;
}

// The listener comes first, so a close delivered while pages are being listed is already reported.
// The working page is the first existing page, or a new one.
void BrowserPortalSession::_adopt_launched_context(std::string_view success_line) {
    _subscribe_close();
    const auto pages = context_.pages();
    page_ = pages.empty() ? context_.new_page() : pages.front();
    _log("SUCCESS", std::string(success_line));
}

// The error text decides whether browser-not-found hints are added, with one more line when the
// channel is msedge. Then any context or attached browser is dropped and LOGIN_STATUS false is
// emitted.
void BrowserPortalSession::_report_launch_failure(const std::string& error) {
    _log("ERROR", "Falha crítica ao iniciar o Navegador: " + error);
    if (is_browser_not_found_error(error)) {
        _log("ERROR", "Navegador não encontrado (canal: " + _channel_label() +
                          "). Verifique se o Google Chrome está instalado no sistema.");
        if (env_.channel && *env_.channel == "msedge") {
            _log("ERROR", "Nenhum navegador compatível foi encontrado. Instale o Google Chrome.");
        }
    }
    _cleanup_context();
    host_->emit(event::LOGIN_STATUS, false);
}

}  // namespace kestrovan
