/*
 * Decides whether an externally supplied cookie record may enter the browser.
 * _validate_session_cookie reads name, value and domain from a JSON object as strings. It then
 * applies either the validator handed in through provide_shared_cookie_validator or the local
 * rules, which check lengths, line-break and NUL characters, and domain suffixes against the
 * configured court hosts. Which of the two is used is decided once, at the first resolution, and
 * held in a function-local static. A validator must therefore be provided before the first check
 * to take effect. A mutex guards the slot that holds the provided validator.
 */
#include "backend/automation/cookies.h"

#include <cctype>
#include <mutex>
#include <stdexcept>

#include "backend/automation/process_log.h"

namespace kestrovan {

namespace {

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Characters (UTF-8 code points) of a text; a stray byte counts as one.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// Matches exactly or as a subdomain on a dot boundary. With allowed "x.br", "a.x.br" matches but
// "ax.br" does not. The strict size comparison requires at least one character before the dot.
bool matches_domain(const std::string& domain, const std::string& allowed) {
    if (allowed.empty()) return false;
    if (domain == allowed) return true;
    const std::string suffix = "." + allowed;
    return domain.size() > suffix.size() && domain.compare(domain.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Function-local statics create the mutex and the slot on first use, independent of static
// initialization order across files.
std::mutex& validator_mutex() {
    static std::mutex m;
    return m;
}

CookieValidator& provided_validator() {
    static CookieValidator v;
    return v;
}

// The field as text: missing or null is empty; another type is an error.
std::string text_field(const nlohmann::ordered_json& cookie, const char* key) {
    // A non-string field throws. The exception is caught in _validate_session_cookie and becomes
    // an ERROR line and a rejection.
    const auto it = cookie.find(key);
    if (it == cookie.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::invalid_argument(std::string("campo '") + key + "' nao e texto");
    return it->get<std::string>();
}

}  // namespace

std::vector<std::string> _ALLOWED_SESSION_COOKIE_DOMAINS(const CourtHosts& hosts) {
    return {lower(hosts.court_domain), lower(hosts.esaj_host)};
}

bool _validate_session_cookie_local(std::string_view name, std::string_view value, std::string_view domain,
                                    const CourtHosts& hosts) {
    // The name is trimmed before its checks, but the value is checked exactly as given.
    const std::string_view clean_name = trim(name);
    if (clean_name.empty() || char_count(clean_name) > COOKIE_NAME_MAX_CHARS) return false;

    if (value.empty() || char_count(value) > COOKIE_VALUE_MAX_CHARS) return false;
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }

    std::string_view d = trim(domain);
    while (!d.empty() && d.front() == '.') d.remove_prefix(1);
    const std::string clean_domain = lower(d);
    if (clean_domain.empty()) return false;
    // The court domain and the esaj host are tried first, then the eproc host.
    for (const auto& allowed : _ALLOWED_SESSION_COOKIE_DOMAINS(hosts)) {
        if (matches_domain(clean_domain, allowed)) return true;
    }
    return matches_domain(clean_domain, lower(hosts.eproc_host));
}

void provide_shared_cookie_validator(CookieValidator validator) {
    std::lock_guard<std::mutex> lock(validator_mutex());
    // Replacing the validator after the first resolution changes nothing, because the resolved
    // choice is cached.
    provided_validator() = std::move(validator);
}

std::optional<CookieValidator> _resolve_session_cookie_validator() {
    // Initialized once, in a thread-safe way, on the first call. An empty std::function in the
    // slot counts as missing, so the local rules are then used for the life of the process.
    static const std::optional<CookieValidator> chosen = [] {
        std::optional<CookieValidator> found;
        {
            std::lock_guard<std::mutex> lock(validator_mutex());
            if (provided_validator()) found = provided_validator();
        }
        if (!found) process_log::debug("Validador compartilhado de cookie nao disponivel; usando fallback local");
        return found;
    }();
    return chosen;
}

bool _validate_session_cookie(const nlohmann::ordered_json& cookie, const LogFn& log, const CourtHosts& hosts) {
    // Sends to the caller's log callback when one is given, and otherwise to the process log.
    auto say = [&](std::string_view level, const std::string& message) {
        if (log) {
            log(level, message);
        } else {
            process_log::write(level, message);
        }
    };
    try {
        if (!cookie.is_object()) throw std::invalid_argument("registro de cookie nao e um objeto");
        const std::string name = text_field(cookie, "name");
        const std::string value = text_field(cookie, "value");
        const std::string domain = text_field(cookie, "domain");
        const auto shared = _resolve_session_cookie_validator();
        const bool accepted = shared ? (*shared)(name, value, domain)
                                     : _validate_session_cookie_local(name, value, domain, hosts);
        // The warning names the cookie and its domain but never its value.
        if (!accepted) say("WARNING", "Cookie rejeitado: '" + name + "' do dominio '" + domain + "'");
        return accepted;
    } catch (const std::exception& e) {
        say("ERROR", std::string("Erro ao validar cookie: ") + e.what());
        return false;
    }
}

}  // namespace kestrovan
