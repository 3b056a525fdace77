// Whether the working page shows a logged-in portal session of the active
// system. The engine never sees the user's password or certificate: it reads
// the page's address and contents with the heuristics of each portal.
//
// e-SAJ: the login page or a page off the court's domain is not logged in;
// otherwise a visible account element (tried in order) or a text of the
// logged-in header ("OAB:", "Advogado", ...) in the page's HTML is.
// eproc: an authentication page (login actions, the single-sign-on host) or a
// page neither on eproc nor on the court's domain is not logged in; the case
// number field of the catalogue, a visible panel element, or a page speaking
// of "consulta" and "processo" is.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "backend/automation/court_hosts.h"
#include "browser/page.h"

namespace kestrovan {

class PortalHost;

inline constexpr std::array<std::string_view, 12> ESAJ_LOGIN_INDICATORS = {
    "[data-testid='user-name']", "button[aria-label*='conta']", "a[href*='logout']", "a[href*='sair']",
    "input[value='Sair']",       "input[title='Sair']",         ".user-info",        "#userMenu",
    ".usuario-logado",           "span:has-text('Sair')",       "a:has-text('Logout')", "button:has-text('Sair')"};

// Texts of the logged-in e-SAJ header (case-sensitive).
inline constexpr std::array<std::string_view, 5> ESAJ_LOGIN_PAGE_TEXTS = {"CPF:", "CNPJ:", "OAB:", "Advogado",
                                                                          "Usuario:"};

inline constexpr std::array<std::string_view, 5> EPROC_LOGIN_INDICATORS = {
    "a[href*='logout']", "a[href*='sair']", "button:has-text('Sair')", "a:has-text('Painel')",
    "a:has-text('Processo')"};

// The SPA loader of the e-SAJ home page, and how long it is waited out.
inline constexpr std::string_view ESAJ_APP_LOADER = "[data-testid='app-loader']";
inline constexpr long long ESAJ_APP_LOADER_WAIT_MS = 2000;
// Bound of each indicator's visibility check (the layer answers at once).
inline constexpr long long LOGIN_INDICATOR_BOUND_MS = 500;
// Limit of the eproc case-number lookup.
inline constexpr long long EPROC_CASE_FIELD_LOOKUP_MS = 1200;

// Lower-case tokens of eproc's authentication addresses, the court's
// single-sign-on host last.
std::vector<std::string> eproc_auth_tokens(const CourtHosts& hosts);

// The decision on `page` (null or closed: false). Logs through the host at the
// levels of the decision (DEBUG included); never throws.
bool _check_login_status(PortalHost& host, const browser::Page* page, const CourtHosts& hosts = court_hosts());

}  // namespace kestrovan
