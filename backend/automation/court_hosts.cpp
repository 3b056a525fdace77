/*
 * Builds the CourtHosts settings from environment variables with built-in defaults, and splits
 * addresses into scheme, authority and host. read_court_hosts reads each variable through setting
 * and derives the host and origin fields from the esaj and eproc values. storage keeps one
 * instance, created at the first court_hosts call, which reload_court_hosts overwrites in place.
 * url_host and url_origin share split_url and host_of_authority.
 */
#include "backend/automation/court_hosts.h"

#include "backend/automation/env_settings.h"
#include "backend/common/formats.h"

namespace kestrovan {

namespace {

constexpr const char* DEFAULT_COURT_DOMAIN = "tjsp.jus.br";
constexpr const char* DEFAULT_ESAJ_HOST = "esaj.tjsp.jus.br";
constexpr const char* DEFAULT_EPROC_BASE_URL = "https://eproc1g.tjsp.jus.br/eproc/";
constexpr const char* DEFAULT_SSO_HOST = "sso.tjsp.jus.br";
constexpr const char* DEFAULT_WEBPKI_INSTALL_URL = "https://get.websignerplugin.com/";
constexpr const char* DEFAULT_CHROME_DOWNLOAD_URL = "https://www.google.com/chrome/";
constexpr const char* DEFAULT_PJEOFFICE_INFO_URL = "https://pjeoffice.trf3.jus.br/pjeoffice-pro/docs/index.html";

// The variable's trimmed value, or the default when it is unset or blank.
std::string setting(const char* name, const char* fallback) {
    // A variable that is set but holds only blanks is treated like an unset one.
    const auto value = env_value(name);
    if (!value) return fallback;
    const auto trimmed = formats::trim(*value);
    return trimmed.empty() ? std::string(fallback) : std::string(trimmed);
}

// Scheme and authority (without user info) of an address, lower-cased.
struct UrlParts {
    std::string scheme;
    std::string authority;
};

// The scheme is taken only when "://" is present. The authority ends at the first '/', '?' or '#',
// and anything up to its last '@' is dropped. For example, "esaj.localhost:8123/x" gives an empty
// scheme and the authority "esaj.localhost:8123".
UrlParts split_url(const std::string& url) {
    UrlParts parts;
    std::string_view rest = url;
    const auto sep = rest.find("://");
    if (sep != std::string_view::npos) {
        parts.scheme = formats::to_lower_ascii(rest.substr(0, sep));
        rest.remove_prefix(sep + 3);
    }
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    parts.authority = formats::to_lower_ascii(authority);
    return parts;
}

std::string host_of_authority(const std::string& authority) {
    // A bracketed IPv6 host keeps its brackets, so "[::1]:8080" gives "[::1]". Any other host is
    // cut at its first colon.
    if (!authority.empty() && authority.front() == '[') {  // [IPv6]:port
        const auto close = authority.find(']');
        return authority.substr(0, close == std::string::npos ? authority.size() : close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

// Read on first use (thread-safe), replaced only by reload_court_hosts().
CourtHosts& storage() {
    static CourtHosts hosts = read_court_hosts();
    return hosts;
}

}  // namespace

std::string url_host(const std::string& url) { return host_of_authority(split_url(url).authority); }

std::string url_origin(const std::string& url) {
    const UrlParts parts = split_url(url);
    // An address without a scheme has no origin, so callers must supply one.
    if (parts.scheme.empty()) return "";
    return parts.scheme + "://" + parts.authority;
}

CourtHosts read_court_hosts() {
    CourtHosts h;
    // The court domain and the SSO host are lower-cased. The URL settings are kept exactly as
    // given.
    h.court_domain = formats::to_lower_ascii(setting("KESTROVAN_COURT_DOMAIN", DEFAULT_COURT_DOMAIN));
    const std::string esaj = setting("KESTROVAN_ESAJ_HOST", DEFAULT_ESAJ_HOST);
    if (esaj.find("://") != std::string::npos) {
        h.esaj_origin = url_origin(esaj);
        h.esaj_host = url_host(esaj);
    } else {
        const UrlParts parts = split_url(esaj);
        h.esaj_origin = "https://" + parts.authority;
        h.esaj_host = host_of_authority(parts.authority);
    }
    h.eproc_base_url = setting("KESTROVAN_EPROC_BASE_URL", DEFAULT_EPROC_BASE_URL);
    h.eproc_host = url_host(h.eproc_base_url);
    h.eproc_origin = url_origin(h.eproc_base_url);
    // An eproc base URL without a scheme still gets an https origin from its authority.
    if (h.eproc_origin.empty()) h.eproc_origin = "https://" + split_url(h.eproc_base_url).authority;
    h.sso_host = formats::to_lower_ascii(setting("KESTROVAN_SSO_HOST", DEFAULT_SSO_HOST));
    h.webpki_install_url = setting("KESTROVAN_WEBPKI_INSTALL_URL", DEFAULT_WEBPKI_INSTALL_URL);
    h.chrome_download_url = setting("KESTROVAN_CHROME_DOWNLOAD_URL", DEFAULT_CHROME_DOWNLOAD_URL);
    h.pjeoffice_info_url = setting("KESTROVAN_PJEOFFICE_INFO_URL", DEFAULT_PJEOFFICE_INFO_URL);
    return h;
}

const CourtHosts& court_hosts() { return storage(); }

// The instance is overwritten in place, so references already returned by court_hosts see the new
// values.
void reload_court_hosts() { storage() = read_court_hosts(); }

}  // namespace kestrovan
