#include "backend/automation/captcha.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "backend/automation/debug_screenshot.h"
#include "backend/automation/element_lookup.h"
#include "backend/automation/element_lookup_support.h"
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
        // all, however many of its definitions match the same button. The
        // wait is cut in slices of at most a second: a stop asked meanwhile
        // ends it at once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(solve_timeout_ms);
        const auto left = [&end] {
            return std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              end - std::chrono::steady_clock::now())
                                              .count());
        };
        bool solved = false;
        if (const auto button = _find_element(host, page, "btn_consultar", ACTION_GET,
                                              std::min(solve_timeout_ms, LOOKUP_DEFAULT_TIMEOUT_MS))) {
            while (!solved && left() > 0) {
                if (host.stop_requested()) {
                    host.log(level::INFO, "Parada solicitada durante a espera do CAPTCHA.");
                    return false;
                }
                try {
                    button->wait_for_enabled(browser::Milliseconds{std::min(left(), CAPTCHA_STOP_CHECK_MS)});
                    solved = true;
                } catch (const std::exception& e) {
                    if (!is_timeout_error(e)) break;
                }
            }
        }
        if (!solved && host.stop_requested()) {
            host.log(level::INFO, "Parada solicitada durante a espera do CAPTCHA.");
            return false;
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
