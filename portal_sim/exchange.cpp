/*
 * Exchange wraps one httplib request and its response, together with the Site and a snapshot of
 * the case book taken at construction. The constructor reads the host, path, cookies and the
 * browser flag. Handlers then read parameters and look up each portal's session from its cookie.
 * They answer through html, page, redirect, not_found or send_file, each of which sets status,
 * headers and body on the response. send_file streams the body in pieces and can cut it short, and
 * it logs every download in the site's activity record.
 */
#include "portal_sim/exchange.h"

#include <algorithm>

#include "portal_sim/http_util.h"

namespace kestrovan::portal_sim {

Exchange::Exchange(const httplib::Request& request, httplib::Response& response, Site& s)
    : req(request), res(response), site(s), book(s.cases()) {
    host = host_without_port(req.get_header_value("Host"));
    path = req.path;
    cookies = parse_cookie_header(req.get_header_value("Cookie"));
    // Either Sec-Fetch header marks a browser. Requests carrying neither, as HTTP libraries
    // commonly send them, count as direct clients.
    browser = req.has_header("Sec-Fetch-Mode") || req.has_header("Sec-Fetch-Dest");
}

std::string Exchange::param(const std::string& name) const {
    // A missing parameter and an empty one both come back as an empty string. has_param tells them
    // apart.
    return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : std::string();
}

bool Exchange::has_param(const std::string& name) const { return req.has_param(name.c_str()); }

void Exchange::html(const std::string& body, int status) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "text/html; charset=utf-8");
}

void Exchange::page(const std::string& template_name, const nlohmann::json& context, int status) {
    html(site.render(template_name, context), status);
}

void Exchange::redirect(const std::string& absolute_url) {
    res.status = 302;
    res.set_header("Location", absolute_url);
    res.set_header("Cache-Control", "no-store");
    // The redirect carries an empty text body. The browser follows Location, which callers pass as
    // an absolute URL.
    res.set_content("", "text/plain");
}

void Exchange::not_found(const std::string& what) {
    // Only the caller's text is HTML-escaped; the rest of the page is fixed.
    html("<!DOCTYPE html><html lang=\"pt-br\"><head><meta charset=\"utf-8\"><title>404</title></head><body><h1>" +
             html_escape(what) + "</h1><p>O endereço solicitado não existe neste portal.</p></body></html>",
         404);
}

// httplib stores headers in a multimap, so emplace adds a new Set-Cookie each time instead of
// replacing the previous one.
void Exchange::add_cookie(const std::string& set_cookie) { res.headers.emplace("Set-Cookie", set_cookie); }

std::optional<Session> Exchange::session(Realm realm) const {
    // Any realm other than ESAJ and EPROC uses the SSO cookie. When the cookie is missing, the
    // session store is not consulted at all.
    const char* name = realm == Realm::ESAJ ? ESAJ_COOKIE : realm == Realm::EPROC ? EPROC_COOKIE : SSO_COOKIE;
    auto it = cookies.find(name);
    if (it == cookies.end()) return std::nullopt;
    return site.sessions.find(realm, it->second);
}

void Exchange::set_esaj_session_cookie(const std::string& token) {
    // The session cookie is scoped to the e-SAJ host. Expiring the logged-out marker means a later
    // loss of this session can again be covered by the automatic login in esaj_session_or_auto.
    add_cookie(std::string(ESAJ_COOKIE) + "=" + token + "; Domain=" + site.hosts.esaj +
               "; Path=/; HttpOnly; SameSite=Lax");
    // A court-wide preference cookie, as the court's portals share one.
    add_cookie("tjsp_preferencias=idioma-pt-BR; Domain=" + site.hosts.court_domain + "; Path=/; SameSite=Lax");
    add_cookie(std::string(LOGGED_OUT_COOKIE) + "=; Path=/; Max-Age=0");
}

void Exchange::set_eproc_session_cookie(const std::string& token) {
    add_cookie(std::string(EPROC_COOKIE) + "=" + token + "; Path=/; HttpOnly; SameSite=Lax");
    add_cookie(std::string(LOGGED_OUT_COOKIE) + "=; Path=/; Max-Age=0");
}

void Exchange::clear_cookie(const std::string& name, const std::string& domain) {
    // With an empty domain the cookie is cleared as host-only. The domain must match the one the
    // cookie was set with, or the browser keeps the original.
    add_cookie(name + "=; " + (domain.empty() ? std::string() : "Domain=" + domain + "; ") + "Path=/; Max-Age=0");
}

std::optional<Session> Exchange::esaj_session_or_auto() {
    auto s = session(Realm::ESAJ);
    // An existing session is returned as is. Without one, the result is nullopt when "start logged
    // in" is off or the logged-out marker is present.
    if (s || !site.start_logged_in || cookies.count(LOGGED_OUT_COOKIE) != 0) return s;
    const std::string token = site.sessions.create(Realm::ESAJ, settings().user.name, true);
    set_esaj_session_cookie(token);
    // The new token is sent only as a response cookie and the cookies map is not updated. A second
    // call within the same request would therefore create yet another session.
    return site.sessions.find(Realm::ESAJ, token);
}

std::optional<Session> Exchange::eproc_session_or_auto() {
    auto s = session(Realm::EPROC);
    if (s || !site.start_logged_in || cookies.count(LOGGED_OUT_COOKIE) != 0) return s;
    const std::string token = site.sessions.create(Realm::EPROC, settings().user.name, true);
    set_eproc_session_cookie(token);
    return site.sessions.find(Realm::EPROC, token);
}

void Exchange::send_file(const std::string& kind, const std::string& case_number, const std::string& file_name,
                         const std::string& content_type, std::string bytes, const TransferKnob& transfer,
                         long long drop_after_bytes) {
    DownloadRecord d;
    d.time = now_iso();
    d.host = req.get_header_value("Host");
    d.path = path;
    d.kind = kind;
    d.case_number = case_number;
    d.file_name = file_name;
    d.content_type = content_type;
    // The record always stores the full length, even when the transfer is cut short later.
    d.bytes = bytes.size();
    d.client = browser ? "browser" : "http";
    res.status = 200;
    res.set_header("Content-Disposition", attachment_disposition(file_name));
    res.set_header("Cache-Control", "private, no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // With no chunking and no drop, the whole body is set at once without a content provider.
    if (transfer.chunk_bytes == 0 && drop_after_bytes < 0) {
        res.set_content(std::move(bytes), content_type);
    } else {
        // The provider may be called after send_file returns, so the bytes are kept alive by a
        // shared pointer captured by value.
        auto body = std::make_shared<const std::string>(std::move(bytes));
        const std::size_t total = body->size();
        const std::size_t chunk = transfer.chunk_bytes == 0 ? total : transfer.chunk_bytes;
        // A drop point past the end is clamped to the total, which sends everything. For example,
        // with total 1000, chunk 300 and drop 500, the calls write 300 bytes, then min(…, 300,
        // 200) = 200 bytes, then stop at offset 500, even though 1000 bytes were announced.
        const std::size_t drop_at =
            drop_after_bytes < 0 ? total : std::min(total, static_cast<std::size_t>(drop_after_bytes));
        Site* s = &site;
        const int pause_ms = transfer.chunk_pause_ms;
        res.set_content_provider(total, content_type,
                                 [body, chunk, drop_at, total, s, pause_ms](std::size_t offset, std::size_t length,
                                                                            httplib::DataSink& sink) {
                                     // Returning false ends the answer: the connection is closed short.
                                     if (offset >= drop_at && drop_at < total) return false;
                                     std::size_t n = std::min({length, chunk, drop_at - offset});
                                     if (!sink.write(body->data() + offset, n)) return false;
                                     // The pause result is returned, so a false from Site::pause
                                     // also ends the transfer.
                                     return s->pause(pause_ms);
                                 });
    }
    // The download is logged when the answer is prepared, before any byte is sent, so dropped or
    // aborted transfers are logged too.
    site.activity.add(std::move(d));
}

std::string Exchange::url_here() const {
    // The eproc and SSO hosts keep their own names. Any other Host, including an unknown one, is
    // reported as the e-SAJ host.
    const std::string& h = (host == site.hosts.eproc || host == site.hosts.sso) ? host : site.hosts.esaj;
    return site.hosts.origin(h) + req.target;
}

std::string Exchange::esaj_login_url(const std::string& service) const {
    // The return address is URL-encoded because it is passed as the service query value.
    return site.hosts.esaj_origin() + "/sajcas/login?service=" + url_encode(service);
}

std::string Exchange::sso_login_url() const {
    // The SSO login returns to eproc's sso/login action. The realm and client_id are fixed in the
    // address.
    const std::string back = site.hosts.eproc_origin() + "/eproc/externo_controlador.php?acao=sso/login";
    return site.hosts.sso_origin() + "/auth/realms/tjsp/protocol/openid-connect/login?client_id=eproc&redirect_uri=" +
           url_encode(back);
}

}  // namespace kestrovan::portal_sim
