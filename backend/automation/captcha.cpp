#include "backend/automation/captcha.h"

#include <exception>

#include "backend/automation/debug_screenshot.h"
#include "backend/automation/element_lookup.h"
#include "backend/automation/portal_session.h"
#include "backend/automation/process_log.h"
#include "backend/common/log.h"

namespace kestrovan::portal {

bool _handle_captcha(PortalHost& host, const browser::Page& page, long long solve_timeout_ms) {
    try {
        const auto image = _find_element(host, page, "captcha_img", ACTION_GET, CAPTCHA_DETECTION_TIMEOUT_MS,
                                         std::nullopt, false, LookupMiss::expected);
        if (!image) return true;

        host.log(level::WARNING,
                 "🤖 CAPTCHA detectado! Por favor, resolva manualmente no navegador (Tempo limite: 5 min).");
        const auto& settings = host.settings();
        if (settings.DEBUG_MODE) _capture_debug_screenshot(page, "CAPTCHA", "detectado", settings.SCRIPT_DIR);

        // Solving the captcha enables the search button. The button is found
        // first and then waited for, so that the user's time is one limit in
        // all, however many of its definitions match the same button.
        bool solved = false;
        if (const auto button = _find_element(host, page, "btn_consultar", ACTION_GET, solve_timeout_ms)) {
            try {
                button->wait_for_enabled(browser::Milliseconds{solve_timeout_ms});
                solved = true;
            } catch (const std::exception&) {
                solved = false;
            }
        }
        if (solved) {
            host.log(level::SUCCESS, "CAPTCHA resolvido pelo usuário.");
            return true;
        }
        host.log(level::ERROR, "Tempo limite para resolução do CAPTCHA excedido.");
        return false;
    } catch (const std::exception&) {
        process_log::debug("Erro na deteccao de captcha, prosseguindo");
        return true;
    }
}

}  // namespace kestrovan::portal
