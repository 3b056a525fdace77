// A session lost in the middle of a case: after a navigation or a search the
// portal may answer with its login page instead of the page asked for (the
// court ended the session). The flows check the page they landed on; a login
// page ends the case with one clear error, instead of a chain of failed
// lookups or, worse, a case page "without recordings".
//
// The login page is told by the address rules of the login check (e-SAJ: the
// address holds "sajcas/login"; eproc: an authentication address or the
// court's single-sign-on host) and, for a portal that serves its login form
// under the address asked for, by a visible password field.
#pragma once

#include <string_view>

#include "backend/automation/court_hosts.h"
#include "browser/page.h"

namespace kestrovan {

class PortalHost;

// The CASE_ERROR of a case whose session expired, and its log line.
inline constexpr std::string_view SESSION_EXPIRED_MESSAGE = "Sessão expirada durante o processo; faça login novamente.";

// A password field shown on the page: a login form.
inline constexpr std::string_view LOGIN_FORM_PASSWORD_FIELD = "input[type='password']";

namespace portal {

// Whether `url` is an authentication address of the portal of `system_key`
// ("esaj" or "eproc").
bool is_login_address(std::string_view url, std::string_view system_key, const CourtHosts& hosts = court_hosts());

// Whether `page` shows the login page of the active system. When it does, the
// session is noted as expired on `host` and, the first time in a case, the
// session error is logged at ERROR. A closed or absent page is not a login
// page. Never throws.
bool _session_lost(PortalHost& host, const browser::Page& page, const CourtHosts& hosts = court_hosts());

}  // namespace portal
}  // namespace kestrovan
