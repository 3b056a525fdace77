// Small text helpers for the simulated portal's HTTP answers: escaping,
// percent-encoding, cookies, attachment names and case-number formats.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kestrovan::portal_sim {

std::string html_escape(std::string_view text);
// Percent-encodes every byte outside the unreserved set (RFC 3986).
std::string url_encode(std::string_view text);
// Decodes %XX escapes; with `plus_is_space`, '+' becomes a blank (query strings).
std::string url_decode(std::string_view text, bool plus_is_space = true);

// Cookie header ("a=1; b=2") into name -> value; the first occurrence wins.
std::map<std::string, std::string> parse_cookie_header(std::string_view header);

// "attachment; filename=\"ascii\"; filename*=UTF-8''percent-encoded".
std::string attachment_disposition(std::string_view utf8_name);
// The name with accented Latin letters folded to ASCII and other non-ASCII
// bytes, quotes and backslashes replaced by '_'.
std::string ascii_fallback(std::string_view utf8_name);

// Only the digits of `text`.
std::string digits_of(std::string_view text);
// Twenty digits as a unified case number NNNNNNN-DD.AAAA.J.TR.OOOO; other
// inputs are returned unchanged.
std::string format_case_number(std::string_view digits);

// Host header value without its port, in lower case ("Esaj.X:81" -> "esaj.x").
std::string host_without_port(std::string_view host_header);

// Text safe to put inside a <script type="application/json"> block.
std::string json_for_script(const std::string& json_text);

// Lower-case ASCII copy.
std::string to_lower_ascii(std::string_view text);

}  // namespace kestrovan::portal_sim
