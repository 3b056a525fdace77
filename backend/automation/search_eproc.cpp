/*
 * Opens a case from the eproc panel. It navigates to the configured portal address only when the
 * page is not already the panel, then checks for session expiry. It fills the quick-search field,
 * clicks the open-in-new-tab icon and checks for expiry again. Each failure is logged through the
 * host and ends in false rather than an exception.
 */
#include "backend/automation/search_eproc.h"

#include <exception>
#include <string>

#include "backend/automation/fixed_pause.h"
#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/debug_screenshot.h"
#include "backend/automation/element_lookup_support.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/portal_session.h"
#include "backend/automation/session_expiry.h"
#include "backend/common/log.h"

namespace kestrovan::portal {

using browser::ElementState;
using browser::LoadState;
using browser::Milliseconds;

bool _navigate_and_search_eproc(PortalHost& host, const browser::Page& page, const std::string& case_number,
                                const EprocSearchBounds& bounds) {
    const std::string portal_url = host.active_system().url(URL_PORTAL);
    if (portal_url.empty()) {
        host.log(level::ERROR, "URL de portal do e-proc não configurada.");
        return false;
    }
    try {
        auto& timeouts = host.adaptive_timeouts();
        browser::Page target = page;

        host.log(level::INFO, "Buscando processo no e-proc...");
        // The address is lowercased before the check, so "ACAO=PAINEL" also counts as the panel.
        // Any other page, an opened case included, leads to navigation.
        if (lower_ascii(page.url()).find(EPROC_PANEL_MARKER) == std::string::npos) {
            host.log(level::INFO, "Navegando para o painel e-proc...");
            browser::GotoOptions navigation;
            navigation.timeout = Milliseconds{timeouts.get("page_load")};
            navigation.wait_until = LoadState::domcontentloaded;
            target.goto_url(portal_url, navigation);
            page.wait_for_load_state(LoadState::domcontentloaded);
        }
        // An expired session sends the panel to the login page.
        if (_session_lost(host, page)) return false;

        host.log(level::INFO, "Preenchendo pesquisa rápida: " + case_number);
        const auto field = page.locator(EPROC_QUICK_SEARCH_FIELD).first();
        field.wait_for(ElementState::visible, Milliseconds{timeouts.get("element_wait")});
        field.fill("");
        field.fill(case_number);

        host.log(level::INFO, "Aguardando 1 segundo antes de clicar...");
        // The pause length comes from bounds; the "1 segundo" in the log line above matches only
        // the default of 1000 ms.
        fixed_pause(page, bounds.before_click_wait);

        host.log(level::INFO, "Clicando no botão de abrir processo...");
        // The selector becomes "i.material-icons.icon-aligned.pr-0:has-text('open_in_new')", so
        // only the icon with that text matches; first() takes the earliest one if several remain.
        const auto open_button =
            page.locator(std::string(EPROC_OPEN_BUTTON_ICON) + ":has-text('" + std::string(EPROC_OPEN_BUTTON_TEXT) + "')")
                .first();
        open_button.wait_for(ElementState::visible, Milliseconds{bounds.open_button_wait});
        open_button.click();

        host.log(level::INFO, "Aguardando abertura do processo...");
        // The wait is on the panel tab itself, and the new tab is left to the download flow; the
        // after_open_wait pause follows before the expiry check.
        page.wait_for_load_state(LoadState::domcontentloaded);
        fixed_pause(page, bounds.after_open_wait);
        // A case opened in this tab may have met the login page instead.
        if (_session_lost(host, page)) return false;

        host.log(level::SUCCESS, "Processo " + case_number + " aberto com sucesso!");
        return true;
    } catch (const std::exception& e) {
        // The exception may come from the login page replacing the panel, so expiry is checked
        // first. An expired session returns false without the ERROR line or the screenshot.
        if (_session_lost(host, page)) return false;
        host.log(level::ERROR, std::string("Erro durante navegação/busca no e-proc: ") + e.what());
        const auto& settings = host.settings();
        if (settings.DEBUG_MODE) _capture_debug_screenshot(page, case_number, "ERRO_BUSCA_EPROC", settings.SCRIPT_DIR);
        return false;
    }
}

}  // namespace kestrovan::portal
