/*
 * Decides whether the working page holds a logged-in session by lower-casing its address, then
 * running the eproc checks when the host's active system key is "eproc" and the e-SAJ checks for
 * every other key. Each check runs cheap address tests first and page probes after, returning at
 * the first decisive sign, so their order decides which log line explains the answer. Every
 * failure inside the checks is caught and becomes "not logged in".
 */
#include "backend/automation/login_state.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>

#include "backend/automation/element_lookup.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/portal_session.h"
#include "backend/automation/process_log.h"
#include "backend/common/redact.h"
#include "browser/errors.h"

namespace kestrovan {

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127, such as those of UTF-8
// text.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An empty part never matches, so an empty court domain makes the domain tests below fail for
// every address.
bool contains(std::string_view text, std::string_view part) {
    return !part.empty() && text.find(part) != std::string_view::npos;
}

// The first match of `selector` is visible. The layer answers from the page's
// state at once, so the bound is always met. Errors count as not visible.
bool first_visible(const browser::Page& page, std::string_view selector) {
    try {
        return page.locator(selector).first().is_visible();
    } catch (const std::exception&) {
        return false;
    }
}

// Authentication tokens are tested before the domain, so a login page on the court's own domain
// still reads as logged out; the page probes run only once the address passes.
bool check_eproc(PortalHost& host, const browser::Page& page, const std::string& url, const CourtHosts& hosts) {
    for (const auto& token : eproc_auth_tokens(hosts)) {
        if (contains(url, token)) {
            host.log("DEBUG", "Pagina de autenticacao do e-proc detectada");
            return false;
        }
    }
    if (!contains(url, "eproc") && !contains(url, lower(hosts.court_domain))) {
        host.log("DEBUG", "Fora do dominio esperado do e-proc");
        return false;
    }
    // Looks up the catalogued case-number field for at most 1200 ms without searching iframes;
    // finding it counts as a ready session.
    if (portal::_find_element(host, page, "numero_processo", portal::ACTION_GET, EPROC_CASE_FIELD_LOOKUP_MS,
                              std::nullopt, /*check_iframe=*/false)) {
        host.log("SUCCESS", "Sessao e-proc pronta para consulta");
        return true;
    }
    for (auto selector : EPROC_LOGIN_INDICATORS) {
        if (first_visible(page, selector)) {
            host.log("SUCCESS", "Login detectado via seletor: " + std::string(selector));
            return true;
        }
    }
    try {
        // Lower-cased here, so "consulta" and "processo" match in any case, unlike the e-SAJ
        // header texts.
        const std::string html = lower(page.content());
        if (contains(html, "consulta") && contains(html, "processo")) {
            host.log("SUCCESS", "Contexto de consulta do e-proc detectado");
            return true;
        }
    } catch (const std::exception& e) {
        process_log::debug(std::string("Falha ao verificar texto da pagina no e-proc: ") + e.what());
    }
    host.log("WARNING", "Nenhum indicador de sessao do e-proc encontrado");
    return false;
}

bool check_esaj(PortalHost& host, const browser::Page& page, const std::string& url, const CourtHosts& hosts) {
    if (contains(url, "sajcas/login")) {
        host.log("DEBUG", "Na pagina de login - nao logado");
        return false;
    }
    if (!contains(url, lower(hosts.court_domain))) {
        host.log("DEBUG", "Fora do dominio TJSP");
        return false;
    }
    // Waits up to 2000 ms for the SPA loader to leave the page so the account elements can render;
    // a timeout or missing loader is only logged and the indicators are tried anyway.
    try {
        page.locator(ESAJ_APP_LOADER).wait_for(browser::ElementState::detached,
                                               std::chrono::milliseconds(ESAJ_APP_LOADER_WAIT_MS));
    } catch (const std::exception&) {
        process_log::debug("Loader SPA nao encontrado ou timeout");
    }
    for (auto selector : ESAJ_LOGIN_INDICATORS) {
        if (first_visible(page, selector)) {
            host.log("SUCCESS", "Login detectado via seletor: " + std::string(selector));
            return true;
        }
    }
    try {
        // Not lower-cased: the header texts are matched case-sensitively.
        const std::string html = page.content();
        for (auto text : ESAJ_LOGIN_PAGE_TEXTS) {
            if (contains(html, text)) {
                host.log("SUCCESS", "Login detectado via texto da pagina");
                return true;
            }
        }
    } catch (const std::exception& e) {
        process_log::debug(std::string("Falha ao verificar texto da pagina para deteccao de login: ") + e.what());
    }
    host.log("WARNING", "Nenhum indicador de login encontrado");
    return false;
}

}  // namespace

std::vector<std::string> eproc_auth_tokens(const CourtHosts& hosts) {
    std::vector<std::string> tokens = {"usuario_externo_logar", "usuario_externo_login", "acao=login",
                                       "acao=sso/login"};
    // Lower-cased to match the lower-cased address, and added only when a single-sign-on host is
    // configured.
    if (!hosts.sso_host.empty()) tokens.push_back(lower(hosts.sso_host));
    return tokens;
}

bool _check_login_status(PortalHost& host, const browser::Page* page, const CourtHosts& hosts) {
    try {
        // A null pointer, a page whose boolean test fails or a closed page all give false before
        // any address is read.
        if (page == nullptr || !*page || page->is_closed()) {
            host.log("DEBUG", "Pagina fechada ou invalida");
            return false;
        }
        const std::string url = lower(page->url());
        host.log("DEBUG", "Verificando login na URL: " + redact_secrets(url));
        if (host.active_system().key == "eproc") return check_eproc(host, *page, url, hosts);
        return check_esaj(host, *page, url, hosts);
    } catch (const std::exception& e) {
        host.log("ERROR", std::string("Erro na verificacao de login: ") + e.what());
    } catch (...) {
        host.log("ERROR", "Erro na verificacao de login: erro desconhecido");
    }
    return false;
}

}  // namespace kestrovan
