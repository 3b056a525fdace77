// e-SAJ home and the court's login service (/sajcas): any user name and
// password, or the certificate button, open a session; "Sair" ends it.
#include "portal_sim/http_util.h"
#include "portal_sim/page_context.h"
#include "portal_sim/routes.h"

namespace kestrovan::portal_sim {

namespace {

// Only addresses of this e-SAJ may be returned to after a login.
std::string safe_service(const Exchange& ex, const std::string& service) {
    // Three outcomes: an absolute address under this origin is kept; a path with one leading slash
    // is prefixed, so "/esaj/x.do" becomes origin + "/esaj/x.do"; "//host", other hosts and empty
    // values fall back to the portal home.
    const std::string origin = ex.site.hosts.esaj_origin();
    if (service.rfind(origin + "/", 0) == 0) return service;
    if (service.size() > 1 && service[0] == '/' && service[1] != '/') return origin + service;
    return origin + "/esaj/portal.do";
}

void login_page(Exchange& ex, const std::string& error, int status) {
    nlohmann::json ctx = esaj_context(ex, std::nullopt);
    ctx["service"] = ex.param("service");
    ctx["erro"] = error;
    ctx["usuario_digitado"] = ex.param("username");
    ctx["aba_certificado"] = ex.param("aba") == "certificado";
    ex.page("esaj_login.html", ctx, status);
}

void handle_login_post(Exchange& ex) {
    const bool certificate = ex.param("certificado") == "1";
    const std::string user = ex.param("username");
    const std::string password = ex.param("password");
    // Any non-empty user name and password pair is accepted; the certificate button needs neither.
    if (!certificate && (user.empty() || password.empty())) {
        login_page(ex, "Informe o usuário e a senha.", 200);
        return;
    }
    // The session records the configured user name, not the typed one.
    const std::string name = ex.settings().user.name;
    const std::string token = ex.site.sessions.create(Realm::ESAJ, name, certificate);
    ex.site.lift_session_expiry();
    ex.set_esaj_session_cookie(token);
    ex.redirect(safe_service(ex, ex.param("service")));
}

void handle_logout(Exchange& ex) {
    auto it = ex.cookies.find(ESAJ_COOKIE);
    if (it != ex.cookies.end()) ex.site.sessions.remove(it->second);
    // The cookie is cleared for the e-SAJ host, matching how set_esaj_session_cookie presumably
    // scoped it.
    ex.clear_cookie(ESAJ_COOKIE, ex.site.hosts.esaj);
    // The marker cookie is shared with the eproc logout and SSO pages.
    ex.add_cookie(std::string(LOGGED_OUT_COOKIE) + "=1; Path=/; SameSite=Lax");
    ex.redirect(ex.esaj_login_url(ex.site.hosts.esaj_origin() + "/esaj/portal.do"));
}

}  // namespace

bool serve_esaj_account(Exchange& ex) {
    const std::string& p = ex.path;
    if (p == "/" || p == "/esaj" || p == "/esaj/") {
        ex.redirect(ex.site.hosts.esaj_origin() + "/esaj/portal.do");
        return true;
    }
    if (p == "/esaj/portal.do") {
        const auto session = ex.esaj_session_or_auto();
        ex.page("esaj_portal.html", esaj_context(ex, session));
        return true;
    }
    if (p == "/sajcas/login") {
        if (ex.req.method == "POST") {
            handle_login_post(ex);
            return true;
        }
        // Without a service parameter, a logged-in visitor still sees the login form.
        if (ex.session(Realm::ESAJ) && ex.has_param("service")) {
            // Already logged in: the login service sends the browser straight back.
            ex.redirect(safe_service(ex, ex.param("service")));
            return true;
        }
        login_page(ex, "", 200);
        return true;
    }
    if (p == "/sajcas/logout") {
        handle_logout(ex);
        return true;
    }
    return false;
}

}  // namespace kestrovan::portal_sim
