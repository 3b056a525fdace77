// The exact text formats the program writes, each defined once: booleans as
// True/False, fixed decimals rounded like printf, Python-style list and string
// literals, H:MM:SS durations with day prefixes, local date-times in ISO form,
// JSON in the two layouts the program's files and keys use, SHA-1 hex digests,
// and the small parsing rules (whole numbers, trimming) shared by the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrovan::formats {

// Line ending of text files written in text mode: CR LF on Windows, LF elsewhere.
#ifdef _WIN32
inline constexpr std::string_view NEWLINE = "\r\n";
#else
inline constexpr std::string_view NEWLINE = "\n";
#endif

// Replaces every "\n" of `text` by NEWLINE (what writing in text mode does).
std::string to_platform_newlines(std::string_view text);

// "True" / "False".
std::string py_bool(bool value);

// `value` with exactly `decimals` decimals, as printf "%.*f" does (the exact
// binary value rounded half to even). fixed(0.25, 1) == "0.2", fixed(2.5, 0) == "2".
std::string fixed(double value, int decimals);
inline std::string one_decimal(double value) { return fixed(value, 1); }
inline std::string two_decimals(double value) { return fixed(value, 2); }

// The shortest text that reads back as `value`, laid out as Python's repr of a
// float: "1.0", "0.1", "33.333333333333336", "1e-05", "1e+16", "inf", "nan".
std::string py_float(double value);

// Python's repr of a str: single quotes unless the text holds ' and no ",
// backslash and the chosen quote escaped, \n \r \t, other non-printable
// characters as \xNN, \uNNNN or \UNNNNNNNN; printable non-ASCII kept as is.
std::string py_str_repr(std::string_view text);

// Python's repr of a list of str: "['a', 'b']", "[]".
std::string py_list_repr(const std::vector<std::string>& items);

// A local (naive) date and time with microseconds, as the wall clock gives it.
struct LocalDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;

    // The local wall-clock time now.
    static LocalDateTime now();
    // Microseconds since 1970-01-01 00:00:00 of the same calendar (no time zone).
    std::int64_t to_micros() const;
    static LocalDateTime from_micros(std::int64_t micros);

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Difference a - b in microseconds.
inline std::int64_t micros_between(const LocalDateTime& a, const LocalDateTime& b) {
    return a.to_micros() - b.to_micros();
}

// "YYYY-MM-DD{sep}HH:MM:SS" followed by ".ffffff" only when the microseconds are
// not zero (Python's isoformat / str of a datetime).
std::string iso_datetime(const LocalDateTime& t, char sep = 'T');
// "dd/mm/YYYY", "HH:MM:SS", "dd/mm/YYYY HH:MM:SS", "YYYYmmdd_HHMMSS".
std::string date_dmy(const LocalDateTime& t);
std::string time_hms(const LocalDateTime& t);
std::string datetime_dmy_hms(const LocalDateTime& t);
std::string datetime_compact(const LocalDateTime& t);

// A duration as Python prints a timedelta with the fraction dropped:
// "0:00:05", "12:03:04", "1 day, 2:00:00", "3 days, 0:00:01", "-1 day, 23:59:59".
std::string duration_hms(std::int64_t micros);
inline std::string duration_hms_seconds(double seconds) {
    return duration_hms(static_cast<std::int64_t>(seconds * 1e6));
}

// JSON text as Python's json.dumps writes it.
struct JsonStyle {
    // Indent width; absent: one line with ", " and ": " separators. With an
    // indent: "," + newline between items and ": " after keys; empty
    // containers as [] and {}.
    std::optional<int> indent;
    // true: every character outside printable ASCII as \uXXXX (lower-case hex,
    // characters beyond the BMP as a surrogate pair); false: UTF-8 as is, only
    // quote, backslash and control characters escaped.
    bool ensure_ascii = true;
    // Object members sorted by key (code point order) at every level.
    bool sort_keys = false;
};
std::string json_dumps(const nlohmann::ordered_json& value, const JsonStyle& style);
std::string json_dumps(const nlohmann::json& value, const JsonStyle& style);

// Two-space indented, ASCII-only JSON (the session audit report).
std::string json_pretty_ascii(const nlohmann::ordered_json& value);
// Two-space indented JSON with UTF-8 kept as is.
std::string json_pretty_utf8(const nlohmann::ordered_json& value);
// One-line JSON with sorted keys, ", " and ": " separators and ASCII escapes:
// the canonical form hashed into task keys. {"b": 1, "a": [true, null]} gives
// {"a": [true, null], "b": 1}.
std::string json_canonical(const nlohmann::ordered_json& value);
std::string json_canonical(const nlohmann::json& value);

// Lower-case hex SHA-1 digest of the bytes of `data` (40 characters).
std::string sha1_hex(std::string_view data);

// A JSON string literal of `text` (with its quotes), escaped as above.
std::string json_quote(std::string_view text, bool ensure_ascii);

// Whether `text` is well-formed UTF-8; the offset of the first byte that is not.
bool is_valid_utf8(std::string_view text);
std::optional<std::size_t> invalid_utf8_offset(std::string_view text);

// Python's str.strip() for the blanks a config or environment value can hold:
// space, tab, CR, LF, vertical tab, form feed (and the ASCII separators 0x1C-0x1F).
std::string_view trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);

// A whole decimal number as Python's int(text) reads it: blanks around, an
// optional sign, ASCII digits with single underscores between them. Values out
// of range saturate. Absent when the text is not such a number.
std::optional<long long> parse_int(std::string_view text);

}  // namespace kestrovan::formats
