/*
 * Scans the text once from left to right and copies it to the output. At each raw or
 * percent-encoded separator it reads a name made of letters, digits, '_', '.' and '-'. When '='
 * follows (or %3D after an encoded separator) and the lower-cased name is secret, it writes the
 * name and '=' as they were, then "***", and skips the value up to where value_end stops. Every
 * byte that is not skipped is copied unchanged, so text without secrets comes back as it went in.
 */
#include "backend/common/redact.h"

#include <algorithm>
#include <array>

namespace kestrovan {

namespace {

// Exact names, compared after lower-casing. Names that end in "token" or "ticket" are caught by
// is_secret instead, so "csrftoken" is masked too.
constexpr std::array<std::string_view, 15> SECRET_NAMES = {
    "code",       "ticket",     "token", "access_token", "id_token", "refresh_token", "auth",  "session_state",
    "sessionid", "session_id", "jsessionid", "phpsessid", "sid",      "password",      "senha"};
constexpr std::string_view MASK = "***";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// After ';' only jsessionid counts, so ";sid=5" stays visible while "?sid=5" is masked.
bool is_secret(std::string_view name, bool path_parameter) {
    if (path_parameter) return name == "jsessionid";
    if (std::find(SECRET_NAMES.begin(), SECRET_NAMES.end(), name) != SECRET_NAMES.end()) return true;
    return ends_with(name, "token") || ends_with(name, "ticket");
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// "%XY" (hex digits in any case) at `at`.
bool encoded_at(std::string_view text, std::size_t at, std::string_view hex) {
    return at + 3 <= text.size() && text[at] == '%' && lower(text[at + 1]) == lower(hex[0]) &&
           lower(text[at + 2]) == lower(hex[1]);
}

struct Separator {
    std::size_t length = 0;  // 0: none here
    char which = 0;          // '?', '&', '#' or ';'
    bool encoded = false;
};

// Gives length 1 for a raw separator, 3 for %3F, %26, %23 or %3B with hex digits in either case,
// and 0 when none starts at `at`.
Separator separator_at(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c == '?' || c == '&' || c == '#' || c == ';') return {1, c, false};
    static constexpr std::array<std::pair<std::string_view, char>, 4> ENCODED = {
        {{"3F", '?'}, {"26", '&'}, {"23", '#'}, {"3B", ';'}}};
    if (c == '%') {
        for (const auto& [hex, which] : ENCODED) {
            if (encoded_at(text, at, hex)) return {3, which, true};
        }
    }
    return {};
}

bool ends_any_value(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>';
}

// Where the value that starts at `at` ends.
std::size_t value_end(std::string_view text, std::size_t at, const Separator& opened) {
    // A raw '&' or '#' ends every value. After a raw separator ';' also ends it, and '?' does only
    // when the part opened with ';'. After an encoded separator, the next encoded one ends it: in
    // "%3Ftoken%3Dab%26x" the value is "ab".
    std::size_t k = at;
    while (k < text.size()) {
        const char c = text[k];
        if (ends_any_value(c) || c == '&' || c == '#') break;
        if (!opened.encoded && (c == ';' || (opened.which == ';' && c == '?'))) break;
        if (opened.encoded && separator_at(text, k).encoded) break;
        ++k;
    }
    return k;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Separator sep = separator_at(text, i);
        if (sep.length == 0) {
            out += text[i++];
            continue;
        }
        out.append(text.substr(i, sep.length));
        i += sep.length;
        std::size_t name_end = i;
        while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
        // There is no name here. The character at i is handled by the next pass, so a separator
        // that follows a separator is still seen.
        if (name_end == i) continue;
        std::size_t equals = 0;
        if (name_end < text.size() && text[name_end] == '=') {
            equals = 1;
        } else if (sep.encoded && encoded_at(text, name_end, "3D")) {
            equals = 3;
        }
        // This is not a name=value part, so later passes copy the name byte by byte.
        if (equals == 0) continue;
        std::string name(text.substr(i, name_end - i));
        std::transform(name.begin(), name.end(), name.begin(), lower);
        if (!is_secret(name, sep.which == ';')) continue;
        out.append(text.substr(i, name_end - i + equals));
        out += MASK;
        // "a?token=abc&x=1" gives "a?token=***&x=1": the value stops at '&', and the next pass
        // reads that as a separator. An existing "***" is masked again to "***", which is why
        // masking twice changes nothing.
        i = value_end(text, name_end + equals, sep);
    }
    return out;
}

}  // namespace kestrovan
