/*
 * Runs the simulated portal's HTTP server on 127.0.0.1. Each GET, POST or OPTIONS request goes to
 * one handler, which wraps it in an Exchange, notes whether it arrived with a session cookie for
 * its service, and routes it by host and path to the service handlers. Any std::exception becomes
 * a 500 page, and every request then gets a record in the site's activity log. start() loads the
 * cases and binds the port before the listening thread starts. stop() wakes paused handlers, then
 * stops and joins that thread. The Site in Impl is the state all requests share.
 */
#include "portal_sim/portal_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "portal_sim/exchange.h"
#include "portal_sim/gray_image.h"
#include "portal_sim/http_util.h"
#include "portal_sim/routes.h"
#include "portal_sim/site.h"

namespace kestrovan::portal_sim {

struct PortalServer::Impl {
    PortalOptions options;
    Site site;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // stop() uses exchange(false) on this flag, so when stop runs twice only the first call tears
    // anything down.
    std::atomic<bool> running{false};

    void handle(const httplib::Request& req, httplib::Response& res);
    void route(Exchange& ex);
    void record(const Exchange& ex, bool session_cookie);
};

namespace {

// rfind with position 0 can only match at the start, so this is a prefix test: "/eproc/x" matches
// "/eproc", but "/a/eproc" does not.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The service a request belongs to, for the record's session-cookie check.
Realm realm_of(const Exchange& ex) {
    // SSO is tested first. Any other host whose path starts with "/eproc" counts as EPROC, and
    // everything else falls to ESAJ.
    if (ex.host == ex.site.hosts.sso) return Realm::SSO;
    if (ex.host == ex.site.hosts.eproc || starts_with(ex.path, "/eproc")) return Realm::EPROC;
    return Realm::ESAJ;
}

// The case a request names: an e-SAJ search's number, a case page's or the
// viewer's code, an eproc case number.
const Case* case_named(const Exchange& ex) {
    // The two code parameters are tried in this order. A code that names no case falls through to
    // the number parameters instead of returning null.
    for (const char* code : {"processo.codigo", "cdProcesso"}) {
        if (!ex.has_param(code)) continue;
        if (const auto ref = ex.book->find_code(ex.param(code))) return ref->c;
    }
    if (ex.has_param("num_processo")) return ex.book->find(ex.param("num_processo"));
    if (ex.has_param("numeroDigitoAnoUnificado")) {
        std::string number = ex.param("numeroDigitoAnoUnificado");
        // The forum number is appended after the fixed ".8.26." segment: number "A" with forum
        // "0100" becomes "A.8.26.0100". An empty forum leaves the number as given.
        if (!ex.param("foroNumeroUnificado").empty()) number += ".8.26." + ex.param("foroNumeroUnificado");
        return ex.book->find(number);
    }
    return nullptr;
}

// A page of e-SAJ or eproc asked for by a browser's navigation or by another
// client (not a script's request nor an image), outside the login services.
bool counted_page_request(const Exchange& ex) {
    const Hosts& h = ex.site.hosts;
    const bool eproc = ex.host == h.eproc || starts_with(ex.path, "/eproc");
    if (ex.host == h.sso || (!eproc && ex.host != h.esaj)) return false;
    // These login paths are never counted, so the expiry check in route never redirects them and
    // the e-SAJ login stays reachable after sessions expire.
    if (starts_with(ex.path, "/sajcas/") || ex.path == "/eproc/externo_controlador.php") return false;
    // Non-browser clients count on every request. Browsers count only when Sec-Fetch-Dest is
    // absent, "document" or "iframe", so their script, style and image fetches do not.
    if (!ex.browser) return true;
    const std::string dest = ex.req.get_header_value("Sec-Fetch-Dest");
    return dest.empty() || dest == "document" || dest == "iframe";
}

}  // namespace

void PortalServer::Impl::route(Exchange& ex) {
    if (serve_assets(ex)) return;
    const Hosts& h = site.hosts;
    // session_expired_at_request advances the expiry countdown, and the && means only counted
    // requests reach it. Assets are answered before this check and never count.
    if (counted_page_request(ex) && site.session_expired_at_request(case_named(ex))) {
        // The session ended: every page goes to its portal's login.
        if (ex.host == h.eproc || starts_with(ex.path, "/eproc")) {
            // eproc pages go to the SSO login with no return address, while e-SAJ pages pass the
            // current URL to their login.
            ex.redirect(ex.sso_login_url());
        } else {
            ex.redirect(ex.esaj_login_url(ex.url_here()));
        }
        return;
    }
    if (ex.host == h.sso) {
        if (!serve_sso(ex)) ex.not_found();
        return;
    }
    if (ex.host == h.eproc || starts_with(ex.path, "/eproc")) {
        if (!serve_eproc(ex)) ex.not_found();
        return;
    }
    // Only "/" on a host other than e-SAJ gets the landing index. Other paths on such hosts fall
    // through to the e-SAJ handlers.
    if (ex.host != h.esaj && ex.path == "/") {
        serve_landing(ex);
        return;
    }
    // The handlers are tried in order, and the first one that returns true has answered.
    if (serve_esaj_account(ex) || serve_esaj_search(ex) || serve_esaj_viewer(ex)) return;
    ex.not_found();
}

// This must run after routing, because it reads the response's status and Location. The query is
// the raw target after the first '?', or empty when there is none. Only cookie names are kept, not
// their values.
void PortalServer::Impl::record(const Exchange& ex, bool session_cookie) {
    RequestRecord r;
    r.time = now_iso();
    r.method = ex.req.method;
    r.host = ex.req.get_header_value("Host");
    r.path = ex.path;
    const std::size_t q = ex.req.target.find('?');
    r.query = q == std::string::npos ? std::string() : ex.req.target.substr(q + 1);
    r.session_cookie = session_cookie;
    for (const auto& [name, value] : ex.cookies) r.cookie_names.push_back(name);
    r.client = ex.browser ? "browser" : "http";
    r.status = ex.res.status;
    r.location = ex.res.get_header_value("Location");
    site.activity.add(std::move(r));
}

void PortalServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    Exchange ex(req, res, site);
    // This is read before routing, so a login or logout made by this very request does not change
    // what the record shows.
    const bool session_cookie = ex.session(realm_of(ex)).has_value();
    try {
        route(ex);
    } catch (const std::exception& e) {
        ex.html("<!DOCTYPE html><html lang=\"pt-br\"><head><meta charset=\"utf-8\"><title>Erro</title></head><body>"
                "<h1>Erro interno do portal simulado</h1><pre>" + html_escape(e.what()) + "</pre></body></html>",
                500);
    }
    record(ex, session_cookie);
}

PortalServer::PortalServer(PortalOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    PortalOptions& o = impl_->options;
    // The domain is lower-cased before the default hosts are built from it: "TJSP.localhost" gives
    // "esaj.tjsp.localhost". Hosts that are given explicitly are lower-cased below.
    o.court_domain = to_lower_ascii(o.court_domain);
    if (o.esaj_host.empty()) o.esaj_host = "esaj." + o.court_domain;
    if (o.eproc_host.empty()) o.eproc_host = "eproc1g." + o.court_domain;
    if (o.sso_host.empty()) o.sso_host = "sso." + o.court_domain;
    Hosts& h = impl_->site.hosts;
    h.court_domain = o.court_domain;
    h.esaj = to_lower_ascii(o.esaj_host);
    h.eproc = to_lower_ascii(o.eproc_host);
    h.sso = to_lower_ascii(o.sso_host);
    impl_->site.start_logged_in = o.start_logged_in;
    impl_->site.font_file = o.font_file.empty() ? find_default_font() : o.font_file;
}

PortalServer::~PortalServer() { stop(); }

void PortalServer::start() {
    if (impl_->running) return;
    const PortalOptions& o = impl_->options;
    // The case source is chosen in this order: cases_json, then cases_file, then the shipped
    // default. Invalid cases throw here, before any port is bound.
    if (o.cases_json) {
        impl_->site.set_cases(std::make_shared<CaseBook>(CaseBook::parse(*o.cases_json)));
    } else if (!o.cases_file.empty()) {
        impl_->site.set_cases(std::make_shared<CaseBook>(CaseBook::load_file(o.cases_file.string())));
    } else {
        impl_->site.set_cases(std::make_shared<CaseBook>(CaseBook::shipped_default()));
    }
    if (!o.record_file.empty()) impl_->site.activity.write_to(o.record_file);

    auto server = std::make_unique<httplib::Server>();
    // Browsers keep several connections per host open; give them enough workers.
    server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server->set_keep_alive_timeout(2);
    server->set_read_timeout(30);
    server->set_write_timeout(60);
    // The handler keeps a raw Impl pointer. impl_ lives as long as the PortalServer, and the
    // destructor joins the thread through stop().
    Impl* impl = impl_.get();
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Options(".*", handler);

    int port = o.port;
    if (port == 0) {
        // Port 0 lets the library pick a free port and return it; a result of 0 or less means
        // binding failed.
        port = server->bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("portal_sim: cannot bind 127.0.0.1");
    } else if (!server->bind_to_port("127.0.0.1", port)) {
        throw std::runtime_error("portal_sim: cannot bind 127.0.0.1:" + std::to_string(port));
    }
    // The port is stored before serving begins, so the origins and URLs built from hosts include
    // it.
    impl_->site.hosts.port = port;
    // This clears the stop flag left by an earlier stop(), so pauses wait again after a restart.
    impl_->site.reset_stop();
    impl_->server = std::move(server);
    impl_->running = true;
    impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // stop() only interrupts a server whose accept loop has begun.
    for (int i = 0; i < 5000 && !impl_->server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PortalServer::stop() {
    if (!impl_->running.exchange(false)) return;
    // Paused handlers are woken first, so the server stop and the join below are not held up by
    // handlers sleeping in Site::pause.
    impl_->site.begin_stop();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->server.reset();
    impl_->site.activity.write_to({});
}

bool PortalServer::running() const { return impl_->running; }
int PortalServer::port() const { return impl_->site.hosts.port; }
std::string PortalServer::address() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string PortalServer::court_domain() const { return impl_->site.hosts.court_domain; }
std::string PortalServer::esaj_host() const { return impl_->site.hosts.esaj; }
std::string PortalServer::eproc_host() const { return impl_->site.hosts.eproc; }
std::string PortalServer::sso_host() const { return impl_->site.hosts.sso; }
std::string PortalServer::esaj_origin() const { return impl_->site.hosts.esaj_origin(); }
std::string PortalServer::eproc_origin() const { return impl_->site.hosts.eproc_origin(); }
std::string PortalServer::eproc_base_url() const { return eproc_origin() + "/eproc/"; }
std::string PortalServer::esaj_portal_url() const { return esaj_origin() + "/esaj"; }
std::string PortalServer::esaj_login_url() const { return esaj_origin() + "/sajcas/login"; }
std::string PortalServer::cpopg_url() const { return esaj_origin() + "/cpopg/open.do"; }
std::string PortalServer::cposg_url() const { return esaj_origin() + "/cposg/open.do"; }

std::map<std::string, std::string> PortalServer::program_environment() const {
    // KESTROVAN_ESAJ_HOST gets the full origin with scheme and port, while KESTROVAN_SSO_HOST gets
    // the bare host name.
    return {{"KESTROVAN_COURT_DOMAIN", court_domain()},
            {"KESTROVAN_ESAJ_HOST", esaj_origin()},
            {"KESTROVAN_EPROC_BASE_URL", eproc_base_url()},
            {"KESTROVAN_SSO_HOST", sso_host()}};
}

ActivityLog& PortalServer::activity() { return impl_->site.activity; }

void PortalServer::replace_cases(const std::string& json_text) {
    impl_->site.set_cases(std::make_shared<CaseBook>(CaseBook::parse(json_text)));
    // Lifting the expiry lets the new cases' countdown be armed afresh by the next counted request
    // that names a case.
    impl_->site.lift_session_expiry();
}

// This clears the sessions and the pending SSO codes but does not mark the site expired, so new
// logins still work afterwards.
void PortalServer::expire_sessions() { impl_->site.sessions.clear(); }

}  // namespace kestrovan::portal_sim
