/*
 * Tells whether the page in hand is the portal's login page, first by its address and then by a
 * visible password field. On a hit it marks the session expired on the host. The host's expired
 * flag makes the ERROR line appear once per case, while every later check still returns true.
 */
#include "backend/automation/session_expiry.h"

#include <exception>
#include <string>

#include "backend/automation/element_lookup_support.h"
#include "backend/automation/login_state.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/portal_session.h"
#include "backend/automation/process_log.h"
#include "backend/common/log.h"
#include "backend/common/redact.h"

namespace kestrovan::portal {

bool is_login_address(std::string_view url, std::string_view system_key, const CourtHosts& hosts) {
    // Lowercased so the address rules match whatever the case of the URL.
    const std::string address = lower_ascii(url);
    if (system_key == "eproc") {
        // On eproc, finding any one authentication token in the address is enough.
        for (const auto& token : eproc_auth_tokens(hosts)) {
            if (!token.empty() && address.find(token) != std::string::npos) return true;
        }
        return false;
    }
    return address.find("sajcas/login") != std::string::npos;
}

bool _session_lost(PortalHost& host, const browser::Page& page, const CourtHosts& hosts) {
    try {
        // A closed or null page returns false before any other call into it.
        if (!page || page.is_closed()) return false;
        const std::string url = page.url();
        bool login = is_login_address(url, host.active_system().key, hosts);
        if (!login) {
            // The layer answers visibility from the page's state at once.
            login = page.locator(LOGIN_FORM_PASSWORD_FIELD).first().is_visible();
        }
        if (!login) return false;
        // The URL passes through redact_secrets before it reaches the process log.
        process_log::info("Pagina de login no lugar da pagina pedida: " + redact_secrets(url));
        // Checked before the note below, so only the first detection in a case logs at ERROR.
        if (!host._session_expired()) host.log(level::ERROR, SESSION_EXPIRED_MESSAGE);
        host._note_session_expired();
        return true;
    } catch (const std::exception& e) {
        // A page that cannot be read (navigating, closed meanwhile) shows no
        // login form; the flow's own checks decide what it shows.
        process_log::debug(std::string("Falha ao verificar pagina de login: ") + e.what());
        return false;
    }
}

}  // namespace kestrovan::portal
