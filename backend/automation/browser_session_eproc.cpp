// BrowserPortalSession: the eproc launch. Loads at most one WebSigner
// extension (first usable of: the WebSigner folder, the packaged copy, the
// installation's copy), attaches on every system to a Chrome the user started
// with remote debugging, otherwise launches with the eproc switches, falling
// back to a launch without the extension after a crash, or to the alternative
// profile when the user's own Chrome profile could not be used.
#include <system_error>

#include "backend/automation/browser_session.h"
#include "backend/automation/discovery.h"
#include "backend/automation/launch_steps.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

// Lowercases byte by byte, passing each char through unsigned char so that bytes of non-ASCII text
// never reach std::tolower as negative values; the launch error texts below are matched with it
// regardless of case.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Asks discovery for the WebSigner folder, builds the candidate list from that answer and the
// installation paths, and lets choose_eproc_extensions keep the candidates that
// is_usable_extension_folder accepts.
std::vector<std::string> BrowserPortalSession::_resolve_eproc_extension_paths() {
    std::optional<std::string> websigner;
    try {
        websigner = env_.websigner_extension_path();
    } catch (const std::exception&) {
        // A throwing discovery counts as no WebSigner folder, so the packaged and installed copies
        // can still be chosen.
        websigner.reset();
    }
    return choose_eproc_extensions(eproc_extension_candidates(websigner, env_.install),
                                   [](const fs::path& folder) { return is_usable_extension_folder(folder); });
}

void BrowserPortalSession::_handle_login_eproc(const std::string& user_data_dir, bool headless_mode) {
    const std::vector<std::string> extensions = _resolve_eproc_extension_paths();
    if (!extensions.empty()) {
        _log("SUCCESS", "[e-proc] Configuradas " + std::to_string(extensions.size()) +
                            " extensao(oes) para carregar");
        for (std::size_t i = 0; i < extensions.size(); ++i) {
            _log("INFO", "[e-proc]   [" + std::to_string(i + 1) + "] " + extensions[i]);
        }
    } else {
        _log("WARNING", "[e-proc] Nenhuma extensao valida encontrada. Continuando sem extensoes.");
    }
    // The headless choice made here is also used by the crash fallback below. For example,
    // headless_mode true with one usable extension launches with a window.
    bool headless = headless_mode;
    if (headless && !extensions.empty()) {
        _log("WARNING", "[e-proc] Extensoes exigem modo com interface. Headless desativado.");
        headless = false;
    }

    // The attach is tried before any launch. On success the extension list goes unused, and no
    // close listener is subscribed because _adopt_launched_context is skipped.
    if (_attach_over_cdp(true)) {
        _initialize_session();
        host_->emit(event::BROWSER_STARTED, nullptr);
        return;
    }

    LaunchPlan plan;
    if (!extensions.empty()) {
        _log("INFO", "[e-proc] Usando argumentos de extensao para compatibilidade.");
        // With extensions, the program's automation profile is prepared without the crash-marker
        // check and without a log function, and user_data_dir is ignored.
        const fs::path profile = _automation_profile();
        prepare_automation_profile(profile, /*check_crash_marker=*/false, {});
        _log("INFO", "[e-proc] Perfil de automacao: " + profile.string());
        plan = eproc_extension_launch(profile, extensions);
    } else {
        _log("INFO", "[e-proc] Usando argumentos permissivos do baixador e-proc.");
        // Without extensions, the profile folder given by the caller is launched directly.
        plan = eproc_permissive_launch(fs::path(user_data_dir));
    }
    // Headless is set after the plan builders, so the rule above overrides whatever they chose.
    plan.headless = headless;
    if (env_.channel) _log("INFO", "[e-proc] Canal: " + *env_.channel + " (navegador do sistema)");

    try {
        _launch(plan);
    } catch (const std::exception& e) {
        const std::string error = e.what();
        const std::string text = lower(error);
        // Retries without extensions only when the failed launch had some and its error text
        // contains "crashed" or "closed" in any case. The retry runs on the same user_data_dir as
        // the failed plan.
        if (!extensions.empty() &&
            (text.find("crashed") != std::string::npos || text.find("closed") != std::string::npos)) {
            _log("WARNING", "[e-proc] Falha ao iniciar com extensoes: " + error);
            _log("INFO", "[e-proc] Tentando iniciar sem extensoes...");
            LaunchPlan fallback = eproc_crash_fallback_launch(plan.user_data_dir);
            fallback.headless = headless;
            _launch(fallback);
            _log("WARNING", "[e-proc] Navegador iniciado sem extensoes (fallback).");
        } else if (_is_system_chrome_profile(user_data_dir)) {
            _log("WARNING", "[e-proc] Falha ao usar perfil informado: " + error);
            _log("INFO", "[e-proc] Tentando com perfil alternativo dedicado...");
            const fs::path alternative =
                alternative_profile_folder(env_.machine.home, env_.machine.env("LOCALAPPDATA"));
            fs::create_directories(alternative);
            _launch(eproc_alternative_profile_launch(plan, alternative));
            _log("INFO", "[e-proc] Navegador iniciado com perfil alternativo.");
        } else {
            // Rethrows the original exception to _handle_login, which reports the launch failure
            // and emits LOGIN_STATUS false.
            throw;
        }
    }

    // Each successful launch path reaches this point: close listener and first page, then the
    // session start and BROWSER_STARTED.
    _adopt_launched_context("[e-proc] Navegador iniciado com logica dedicada.");
    _initialize_session();
    host_->emit(event::BROWSER_STARTED, nullptr);
}

}  // namespace kestrovan
