// The SET_COOKIES payload: cookies handed to the engine from outside. Any JSON
// (or none) is checked record by record without failing hard, and a cookie
// that passes has a name, a value without line breaks or NUL within the
// limits, and a domain of the court.
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/automation/cookies.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kestrovan::fuzz {

namespace {

std::string _lower_trimmed_domain(std::string d) {
    const auto b = d.find_first_not_of(" \t\r\n\f\v");
    const auto e = d.find_last_not_of(" \t\r\n\f\v");
    d = b == std::string::npos ? std::string() : d.substr(b, e - b + 1);
    d.erase(0, d.find_first_not_of('.') == std::string::npos ? d.size() : d.find_first_not_of('.'));
    std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return d;
}

bool _court_domain(const std::string& domain, const CourtHosts& hosts) {
    auto allowed = _ALLOWED_SESSION_COOKIE_DOMAINS(hosts);
    allowed.push_back(hosts.eproc_host);
    for (const auto& a : allowed) {
        if (domain == a) return true;
        if (domain.size() > a.size() && domain.compare(domain.size() - a.size(), a.size(), a) == 0 &&
            domain[domain.size() - a.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

void _check_one(const nlohmann::ordered_json& record, const CourtHosts& hosts) {
    const LogFn quiet = [](std::string_view, std::string_view) {};
    if (!_validate_session_cookie(record, quiet, hosts)) return;
    check(record.is_object(), "a cookie that is not an object was accepted");
    const auto text = [&](const char* key) {
        const auto it = record.find(key);
        return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string value = text("value");
    check(!value.empty() && value.size() <= COOKIE_VALUE_MAX_CHARS, "accepted cookie value out of bounds");
    check(value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos, "accepted cookie value with a break");
    check(_court_domain(_lower_trimmed_domain(text("domain")), hosts), "accepted cookie of another domain:",
          text("domain"));
}

}  // namespace

int set_cookies(const std::uint8_t* data, std::size_t size) {
    static const CourtHosts hosts = court_hosts();
    const auto payload = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    if (payload.is_discarded()) return 0;
    if (payload.is_array()) {
        for (const auto& record : payload) _check_one(record, hosts);
    } else {
        _check_one(payload, hosts);
    }
    return 0;
}

}  // namespace kestrovan::fuzz
