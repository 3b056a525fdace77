// The court's host names and the outside install-page addresses: engine
// settings with real defaults in code, each overridable by an environment
// variable read once when the engine is loaded (tests and the demo point them
// at the simulated portal). The default configuration addresses derive from
// them.
//
//   KESTROVAN_COURT_DOMAIN          court_domain        tjsp.jus.br
//   KESTROVAN_ESAJ_HOST             esaj_host           esaj.tjsp.jus.br
//   KESTROVAN_EPROC_BASE_URL        eproc_base_url      https://eproc1g.tjsp.jus.br/eproc/
//   KESTROVAN_SSO_HOST              sso_host            sso.tjsp.jus.br
//   KESTROVAN_WEBPKI_INSTALL_URL    webpki_install_url  https://get.websignerplugin.com/
//   KESTROVAN_CHROME_DOWNLOAD_URL   chrome_download_url https://www.google.com/chrome/
//   KESTROVAN_PJEOFFICE_INFO_URL    pjeoffice_info_url  https://pjeoffice.trf3.jus.br/pjeoffice-pro/docs/index.html
//
// KESTROVAN_ESAJ_HOST may carry a scheme and a port ("http://esaj.localhost:8123");
// without a scheme the e-SAJ origin is https.
#pragma once

#include <string>

namespace kestrovan {

struct CourtHosts {
    std::string court_domain;   // the court's domain: "tjsp.jus.br"
    std::string esaj_host;      // e-SAJ host name, lower case, no port: "esaj.tjsp.jus.br"
    std::string esaj_origin;    // scheme://host[:port] of e-SAJ: "https://esaj.tjsp.jus.br"
    std::string eproc_base_url; // "https://eproc1g.tjsp.jus.br/eproc/"
    std::string eproc_host;     // host name of eproc_base_url: "eproc1g.tjsp.jus.br"
    std::string eproc_origin;   // scheme://host[:port] of eproc_base_url: "https://eproc1g.tjsp.jus.br"
    std::string sso_host;       // the court's single-sign-on host name
    std::string webpki_install_url;   // WebPKI / WebSigner installation page
    std::string chrome_download_url;  // Google Chrome download page
    std::string pjeoffice_info_url;   // PJeOffice information page
};

// Read from the environment the first time they are asked for; fixed afterwards.
const CourtHosts& court_hosts();
// Reads the environment again (tests only: not safe while other threads read).
void reload_court_hosts();

// The defaults with the environment variables above applied (no caching).
CourtHosts read_court_hosts();

// Parts of an address: the host name in lower case without port or user
// ("HTTPS://User@Esaj.X:8080/p" gives "esaj.x"), and scheme://host[:port].
std::string url_host(const std::string& url);
std::string url_origin(const std::string& url);

}  // namespace kestrovan
