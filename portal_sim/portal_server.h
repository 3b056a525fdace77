// The simulated e-SAJ and eproc court portals on loopback, for the program's
// tests and for trying the program without a court login.
//
// One HTTP server on 127.0.0.1 answers for every host name: clients address it
// by names under ".localhost" (esaj.<domain>, eproc1g.<domain>, sso.<domain>),
// which Chromium resolves to loopback and libcurl is told with CURLOPT_RESOLVE,
// so cookies carry real court-like domains. The server runs on its own thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "portal_sim/activity_log.h"

namespace kestrovan::portal_sim {

struct PortalOptions {
    int port = 0;                                  // 0: any free port
    std::string court_domain = "tjsp.localhost";   // cookies and host names live under it
    std::string esaj_host;                         // empty: "esaj." + court_domain
    std::string eproc_host;                        // empty: "eproc1g." + court_domain
    std::string sso_host;                          // empty: "sso." + court_domain
    std::filesystem::path cases_file;              // empty: the shipped default cases
    std::optional<std::string> cases_json;         // cases given as text (wins over cases_file)
    bool start_logged_in = false;                  // browsers count as logged in without a login
    std::filesystem::path record_file;             // JSON lines of the activity; empty: none
    std::filesystem::path font_file;               // TrueType font for scanned pages; empty: DejaVu Sans
};

class PortalServer {
public:
    explicit PortalServer(PortalOptions options = {});
    ~PortalServer();
    PortalServer(const PortalServer&) = delete;
    PortalServer& operator=(const PortalServer&) = delete;

    // Reads the cases, binds 127.0.0.1 and starts serving on a thread of its
    // own. Throws std::runtime_error when the cases are invalid or the port
    // cannot be bound.
    void start();
    // Stops serving and joins the thread; safe to call twice.
    void stop();
    bool running() const;

    int port() const;
    std::string address() const;         // http://127.0.0.1:PORT
    std::string court_domain() const;
    std::string esaj_host() const;
    std::string eproc_host() const;
    std::string sso_host() const;
    std::string esaj_origin() const;     // http://esaj.<domain>:PORT
    std::string eproc_origin() const;    // http://eproc1g.<domain>:PORT
    std::string eproc_base_url() const;  // http://eproc1g.<domain>:PORT/eproc/
    std::string esaj_portal_url() const; // the e-SAJ home: .../esaj
    std::string esaj_login_url() const;  // .../sajcas/login
    std::string cpopg_url() const;       // first-instance search: .../cpopg/open.do
    std::string cposg_url() const;       // second-instance search: .../cposg/open.do
    // Environment that points the program at this portal (KESTROVAN_COURT_DOMAIN,
    // KESTROVAN_ESAJ_HOST, KESTROVAN_EPROC_BASE_URL, KESTROVAN_SSO_HOST).
    std::map<std::string, std::string> program_environment() const;

    // What clients did so far.
    ActivityLog& activity();
    // Replaces the cases and scenario knobs while running (throws on invalid JSON).
    void replace_cases(const std::string& json_text);
    // Ends every login, as a court expiring its sessions.
    void expire_sessions();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrovan::portal_sim
