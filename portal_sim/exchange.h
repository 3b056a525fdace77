// One request and its answer, with the helpers every page handler uses:
// parameters, cookies and sessions of each portal, redirects, pages.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "portal_sim/site.h"

namespace kestrovan::portal_sim {

// Cookie names of the three services.
inline constexpr const char* ESAJ_COOKIE = "JSESSIONID";
inline constexpr const char* EPROC_COOKIE = "PHPSESSID";
inline constexpr const char* SSO_COOKIE = "SSO_SESSAO";
// Set by a logout so that "start logged in" does not log the browser in again.
inline constexpr const char* LOGGED_OUT_COOKIE = "portal_sim_saiu";

struct Exchange {
    Exchange(const httplib::Request& request, httplib::Response& response, Site& s);

    const httplib::Request& req;
    httplib::Response& res;
    Site& site;
    std::shared_ptr<const CaseBook> book;
    std::string host;  // lower case, without port
    std::string path;
    std::map<std::string, std::string> cookies;
    bool browser = false;  // the request came from a browser (Sec-Fetch headers)

    std::string param(const std::string& name) const;
    bool has_param(const std::string& name) const;

    void html(const std::string& body, int status = 200);
    void page(const std::string& template_name, const nlohmann::json& context, int status = 200);
    void redirect(const std::string& absolute_url);
    void not_found(const std::string& what = "Página não encontrada");
    void add_cookie(const std::string& set_cookie);
    void delay(int ms) { site.pause(ms); }

    // Live session of a service, from its cookie.
    std::optional<Session> session(Realm realm) const;
    // The e-SAJ (or eproc) session; with "start logged in", a browser without
    // one gets a fresh session and its cookie, as if it had logged in before.
    std::optional<Session> esaj_session_or_auto();
    std::optional<Session> eproc_session_or_auto();

    void set_esaj_session_cookie(const std::string& token);
    void set_eproc_session_cookie(const std::string& token);
    void clear_cookie(const std::string& name, const std::string& domain);

    // Answers with a file to save (Content-Disposition attachment, with the
    // UTF-8 name too when it has accents) and records the download. With
    // `transfer`, the body goes out in pieces with pauses, and the connection
    // is closed after `drop_after_bytes` bytes (negative: never) although the
    // headers announced the whole length.
    void send_file(const std::string& kind, const std::string& case_number, const std::string& file_name,
                   const std::string& content_type, std::string bytes, const TransferKnob& transfer = {},
                   long long drop_after_bytes = -1);

    // The address of this request on its configured host.
    std::string url_here() const;
    // e-SAJ login page that returns to `service` afterwards.
    std::string esaj_login_url(const std::string& service) const;
    // Single-sign-on login page that returns to eproc afterwards.
    std::string sso_login_url() const;

    const PortalSettings& settings() const { return book->settings(); }
};

}  // namespace kestrovan::portal_sim
