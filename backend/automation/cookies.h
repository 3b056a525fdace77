// Which cookies handed to the engine from outside (SET_COOKIES) may enter the
// browser: a cookie validator of (name, value, domain). A shared validator
// component is used when the program carries one; otherwise the local rules.
// The choice is made at the first validation and kept for the process.
//
// Cookie values are read only to be checked; they are never logged.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/automation/court_hosts.h"
#include "backend/common/log.h"

namespace kestrovan {

// Limits of the local rules.
inline constexpr std::size_t COOKIE_NAME_MAX_CHARS = 128;
inline constexpr std::size_t COOKIE_VALUE_MAX_CHARS = 8192;

// A cookie validator: true accepts the cookie.
using CookieValidator = std::function<bool(const std::string& name, const std::string& value, const std::string& domain)>;

// The allowed session-cookie domains, in order: the court's domain, the e-SAJ host.
std::vector<std::string> _ALLOWED_SESSION_COOKIE_DOMAINS(const CourtHosts& hosts = court_hosts());

// The local rules: name trimmed, not empty, at most 128 characters; value (not
// trimmed) not empty, at most 8192 characters, without CR, LF or NUL; domain
// trimmed, without leading dots, lower-cased, not empty and equal to an allowed
// domain or ending with "." and one (the eproc host is accepted as well).
bool _validate_session_cookie_local(std::string_view name, std::string_view value, std::string_view domain,
                                    const CourtHosts& hosts = court_hosts());

// A program that carries the shared cookie validator component hands it over
// here before the first validation; none does by default.
void provide_shared_cookie_validator(CookieValidator validator);

// The shared validator, or absent when the component is missing. Found at the
// first call (a debug line in the process log when missing) and remembered.
std::optional<CookieValidator> _resolve_session_cookie_validator();

// Checks one cookie record (reads name, value, domain; missing ones are
// empty). A rejection logs "Cookie rejeitado: '{name}' do dominio '{domain}'"
// at WARNING; an error while validating logs "Erro ao validar cookie: {error}"
// at ERROR and rejects.
bool _validate_session_cookie(const nlohmann::ordered_json& cookie, const LogFn& log,
                              const CourtHosts& hosts = court_hosts());

}  // namespace kestrovan
