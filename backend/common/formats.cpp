/*
 * Formatting and parsing helpers that produce Python-style text: string and list reprs, float and
 * bool text, date and duration strings, and json.dumps-like output, plus UTF-8 checks, trimming
 * and integer parsing. A private UTF-8 decoder is shared by repr, JSON quoting, the validity check
 * and trim. It turns each malformed byte into a one-byte invalid character, so every scanning loop
 * always moves forward. Dates are converted between LocalDateTime fields and a microsecond count
 * through day numbers and floor division. The JSON writer walks nlohmann values recursively,
 * sending floats through py_float and strings through json_quote.
 */
#include "backend/common/formats.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>

#include "backend/common/sha1.h"

namespace kestrovan::formats {

namespace {

// One decoded character of a UTF-8 text; `valid` false for a stray byte,
// which then stands alone with `cp` = the byte.
struct Decoded {
    char32_t cp;
    // The number of bytes consumed, from 1 to 4. It is 1 for every invalid byte.
    std::size_t len;
    bool valid;
};

// The caller must ensure i < s.size(). For example, the bytes C3 A9 give len 2 and cp (0x03 << 6)
// | 0x29 = 0xE9.
Decoded decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1Fu;
        // The smallest code point each length may encode. A longer form of a small value, such as
        // C0 80 for 0, fails the check below.
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0Fu;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07u;
        min = 0x10000;
    } else {
        // A continuation byte, or a byte that cannot lead any sequence, stands alone as invalid.
        return {b0, 1, false};
    }
    // A sequence cut off by the end of the text leaves only its first byte invalid. Decoding
    // resumes at the next byte.
    if (i + len > s.size()) return {b0, 1, false};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {b0, 1, false};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {b0, 1, false};
    return {cp, len, true};
}

// Assumes cp is at most 0x10FFFF, which holds for values from decode_at. For example, 0xE9 is
// written as C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Writes lowercase hex, zero-padded to width digits. For example, 0x3a with width 2 gives "3a",
// and 0xfffd with width 4 gives "fffd".
void append_hex(std::string& out, unsigned long value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*lx", width, value);
    out += buf;
}

// The whitespace set used by trim and by is_printable. A code point outside the listed values and
// the range below is not whitespace.
bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x20: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Python's str.isprintable() for the characters a case number, a path or a log
// word can hold: control, format, separator (other than the blank), private-use
// and non-character code points are not printable.
bool is_printable(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0)) return false;
    if (cp == 0x20) return true;
    if (cp == 0xAD || is_unicode_space(cp)) return false;
    if ((cp >= 0x600 && cp <= 0x605) || cp == 0x61C || cp == 0x6DD || cp == 0x70F || cp == 0x180E) return false;
    if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E)) return false;
    if ((cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F)) return false;
    if (cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) return false;
    if (cp >= 0xD800 && cp <= 0xF8FF) return false;  // surrogates and private use
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
    // Matches any code point whose low 16 bits are FFFE or FFFF, in every plane.
    if ((cp & 0xFFFE) == 0xFFFE) return false;
    if (cp == 0x110BD || (cp >= 0x1D173 && cp <= 0x1D17A)) return false;
    if (cp == 0xE0001 || (cp >= 0xE0020 && cp <= 0xE007F)) return false;
    // Everything from this value upward is treated as not printable.
    if (cp >= 0xF0000) return false;
    return true;
}

}  // namespace

std::string to_platform_newlines(std::string_view text) {
    // When the platform newline is already "\n", the text is copied unchanged.
    if (NEWLINE == "\n") return std::string(text);
    std::string out;
    // Reserves room for one extra byte per sixteen, as a guess at how many newlines will grow.
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += NEWLINE;
        else out += c;
    }
    return out;
}

std::string py_bool(bool value) { return value ? "True" : "False"; }

std::string fixed(double value, int decimals) {
    char buf[512];
    // The first try uses the stack buffer. A very large value with many decimals can need more,
    // and then a second pass writes into a buffer of the exact size.
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    // The extra byte holds the terminating NUL that snprintf writes. The resize then drops it.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

// Worked examples: 1234.5 gives digits "12345" and exponent 3, so decpt is 4 and the result is
// "1234.5". 100.0 gives "100.0". 0.0001 gives "0.0001". 0.00001 has decpt -4, which switches to
// scientific form, "1e-05". 1e16 gives "1e+16".
std::string py_float(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int exp10 = 0;
    // from_chars does not accept a leading '+', so it is skipped before the exponent is parsed.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    const int decpt = exp10 + 1;  // position of the decimal point after the first digit
    const int ndigits = static_cast<int>(digits.size());
    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (ndigits > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exp10 < 0 ? '-' : '+';
        const int a = exp10 < 0 ? -exp10 : exp10;
        // The exponent is padded to at least two digits, so 5 is written as "e+05".
        if (a < 10) out += '0';
        out += std::to_string(a);
    } else if (decpt <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt < ndigits) {
        out += digits.substr(0, static_cast<std::size_t>(decpt));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(decpt));
    } else {
        out += digits;
        out.append(static_cast<std::size_t>(decpt - ndigits), '0');
        out += ".0";
    }
    return out;
}

std::string py_str_repr(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used only when the text holds a single quote and no double quote. For
    // example, it's gives "it's", while text with both kinds keeps single quotes and escapes each
    // '.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode_at(text, i);
        i += d.len;
        if (!d.valid) {  // a byte that is not UTF-8, shown as Python's surrogate escape
            out += "\\udc";
            append_hex(out, d.cp, 2);
            continue;
        }
        const char32_t cp = d.cp;
        if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (is_printable(cp)) {
            append_utf8(out, cp);
        } else if (cp < 0x100) {
            out += "\\x";
            append_hex(out, cp, 2);
        } else if (cp < 0x10000) {
            out += "\\u";
            append_hex(out, cp, 4);
        } else {
            out += "\\U";
            append_hex(out, cp, 8);
        }
    }
    out += quote;
    return out;
}

// For example, {"a", "b"} gives ['a', 'b'], and an empty vector gives [].
std::string py_list_repr(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += py_str_repr(items[i]);
    }
    out += ']';
    return out;
}

// ---- date and time ----

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before, so a leap day falls at the end of
    // the counted year. For example, 1970-01-01 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil: day 0 gives year 1970, month 1, day 1.
void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Rounds toward negative infinity. For example, floor_div(-1, 1000000) is -1, where plain / would
// give 0. This keeps times before the epoch split correctly into days, seconds and microseconds.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// "aa{sep}bb{sep}cc" of three numbers, zero-padded to `w1`, 2 and `w3` digits.
std::string three_numbers(int a, int w1, int b, int c, int w3, std::string_view sep) {
    char buf[64];
    const std::string s(sep);
    // For example, (9, 2, 5, 7, 2, ":") gives "09:05:07", and an empty separator gives "090507".
    std::snprintf(buf, sizeof buf, "%0*d%s%02d%s%0*d", w1, a, s.c_str(), b, s.c_str(), w3, c);
    return buf;
}

}  // namespace

LocalDateTime LocalDateTime::now() {
    const auto now = std::chrono::system_clock::now();
    const auto since = now.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
    std::time_t tt = static_cast<std::time_t>(secs.count());
    // duration_cast truncates toward zero, so a time before the epoch leaves a negative
    // microsecond part. One second is borrowed so that microsecond stays within 0 to 999999.
    if (micros < 0) {
        micros += 1000000;
        tt -= 1;
    }
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    LocalDateTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    // A leap second of 60 is clamped to 59, so the fields stay in range for to_micros and for
    // formatting.
    t.second = std::min(tm.tm_sec, 59);
    t.microsecond = static_cast<int>(micros);
    return t;
}

// The local fields are counted as if they were UTC, with no offset applied. The result is only
// meaningful for differences and for a round trip through from_micros.
std::int64_t LocalDateTime::to_micros() const {
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
    return secs * 1000000 + microsecond;
}

// For example, micros = -1 gives secs -1, days -1 and rem 86399. That is the day before the epoch
// at 23:59:59 with microsecond 999999.
LocalDateTime LocalDateTime::from_micros(std::int64_t micros) {
    const std::int64_t secs = floor_div(micros, 1000000);
    const std::int64_t days = floor_div(secs, 86400);
    std::int64_t rem = secs - days * 86400;
    LocalDateTime t;
    civil_from_days(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rem / 3600);
    rem %= 3600;
    t.minute = static_cast<int>(rem / 60);
    t.second = static_cast<int>(rem % 60);
    t.microsecond = static_cast<int>(micros - secs * 1000000);
    return t;
}

std::string iso_datetime(const LocalDateTime& t, char sep) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", t.year, t.month, t.day, sep, t.hour, t.minute,
                  t.second);
    std::string out = buf;
    // The fraction appears only when it is not zero: 250 microseconds adds ".000250", and zero
    // adds nothing.
    if (t.microsecond != 0) {
        std::snprintf(buf, sizeof buf, ".%06d", t.microsecond);
        out += buf;
    }
    return out;
}

std::string date_dmy(const LocalDateTime& t) { return three_numbers(t.day, 2, t.month, t.year, 4, "/"); }

std::string time_hms(const LocalDateTime& t) { return three_numbers(t.hour, 2, t.minute, t.second, 2, ":"); }

std::string datetime_dmy_hms(const LocalDateTime& t) { return date_dmy(t) + " " + time_hms(t); }

std::string datetime_compact(const LocalDateTime& t) {
    // Produces eight date digits and six time digits joined by "_", with no separators inside
    // either half.
    return three_numbers(t.year, 4, t.month, t.day, 2, "") + "_" + three_numbers(t.hour, 2, t.minute, t.second, 2, "");
}

// Hours are not zero-padded. For example, 90061 seconds gives "1 day, 1:01:01", and -1 second
// floors to "-1 day, 23:59:59".
std::string duration_hms(std::int64_t micros) {
    const std::int64_t secs = floor_div(micros, 1000000);
    const std::int64_t days = floor_div(secs, 86400);
    const std::int64_t rem = secs - days * 86400;
    std::string out;
    if (days != 0) {
        out += std::to_string(days);
        out += (days == 1 || days == -1) ? " day, " : " days, ";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d", static_cast<int>(rem / 3600), static_cast<int>(rem % 3600 / 60),
                  static_cast<int>(rem % 60));
    return out + buf;
}

// ---- JSON ----

std::string json_quote(std::string_view text, bool ensure_ascii) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decode_at(text, i);
        i += d.len;
        if (!d.valid) d.cp = 0xFFFD;  // a byte that is not UTF-8 becomes the replacement character
        const char32_t cp = d.cp;
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (cp < 0x20 || (ensure_ascii && cp >= 0x7F)) {
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                out += "\\u";
                append_hex(out, 0xD800 + (v >> 10), 4);
                out += "\\u";
                append_hex(out, 0xDC00 + (v & 0x3FF), 4);
            } else {
                out += "\\u";
                append_hex(out, cp, 4);
            }
        } else {
            append_utf8(out, cp);
        }
    }
    out += '"';
    return out;
}

namespace {

template <class Json>
void dump_value(const Json& v, const JsonStyle& style, int level, std::string& out) {
    const bool pretty = style.indent.has_value();
    auto newline = [&](int lvl) {
        out += '\n';
        out.append(static_cast<std::size_t>(*style.indent * lvl), ' ');
    };
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            out += "null";
            return;
        case nlohmann::json::value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            return;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(v.template get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(v.template get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_float: {
            const double d = v.template get<double>();
            if (std::isnan(d)) out += "NaN";
            else if (std::isinf(d)) out += d < 0 ? "-Infinity" : "Infinity";
            else out += py_float(d);
            return;
        }
        case nlohmann::json::value_t::string:
            out += json_quote(v.template get_ref<const std::string&>(), style.ensure_ascii);
            return;
        // Binary values are written as null.
        case nlohmann::json::value_t::binary:
            out += "null";
            return;
        case nlohmann::json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += pretty ? "," : ", ";
                first = false;
                if (pretty) newline(level + 1);
                dump_value(item, style, level + 1, out);
            }
            if (pretty) newline(level);
            out += ']';
            return;
        }
        case nlohmann::json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            // Member pointers are collected so that sorting does not copy keys or values. When
            // sort_keys is set, keys are ordered by plain byte comparison.
            std::vector<std::pair<const std::string*, const Json*>> members;
            for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
            if (style.sort_keys)
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out += '{';
            bool first = true;
            for (const auto& [key, value] : members) {
                if (!first) out += pretty ? "," : ", ";
                first = false;
                if (pretty) newline(level + 1);
                out += json_quote(*key, style.ensure_ascii);
                // The key separator is ": " in both pretty and compact modes.
                out += ": ";
                dump_value(*value, style, level + 1, out);
            }
            if (pretty) newline(level);
            out += '}';
            return;
        }
    }
}

}  // namespace

std::string json_dumps(const nlohmann::ordered_json& value, const JsonStyle& style) {
    std::string out;
    dump_value(value, style, 0, out);
    return out;
}

std::string json_dumps(const nlohmann::json& value, const JsonStyle& style) {
    std::string out;
    dump_value(value, style, 0, out);
    return out;
}

std::string json_pretty_ascii(const nlohmann::ordered_json& value) {
    return json_dumps(value, JsonStyle{2, true, false});
}

std::string json_pretty_utf8(const nlohmann::ordered_json& value) {
    return json_dumps(value, JsonStyle{2, false, false});
}

std::string json_canonical(const nlohmann::ordered_json& value) {
    // No indent selects the single-line form, using ", " between items and ": " after keys.
    return json_dumps(value, JsonStyle{std::nullopt, true, true});
}

std::string json_canonical(const nlohmann::json& value) {
    return json_dumps(value, JsonStyle{std::nullopt, true, true});
}

std::string sha1_hex(std::string_view data) { return Sha1::hex(data); }

// Returns the byte offset of the first byte that does not start a valid sequence. For example,
// "a\xffb" gives 1.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode_at(text, i);
        if (!d.valid) return i;
        i += d.len;
    }
    return std::nullopt;
}

// An empty text has no invalid byte, so it counts as valid.
bool is_valid_utf8(std::string_view text) { return !invalid_utf8_offset(text); }

// ---- parsing ----

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_at(text, begin);
        if (!d.valid || !is_unicode_space(d.cp)) break;
        begin += d.len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        const Decoded d = decode_at(text, start);
        // If the character found does not end exactly at end, the tail is malformed and trimming
        // stops.
        if (!d.valid || start + d.len != end || !is_unicode_space(d.cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Only the bytes A to Z change. Bytes of multi-byte UTF-8 characters are left as they are.
std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Accepts surrounding Unicode whitespace, one sign, and ASCII digits with single underscores
// between them. For example, " -1_000 " gives -1000. "1__0", "_1", "1_" and "+_1" give nullopt.
std::optional<long long> parse_int(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
    // Accumulate as a negative number so LLONG_MIN is reachable; saturate beyond.
    long long acc = 0;
    bool overflow = false;
    char prev = '\0';
    for (char c : s) {
        if (c == '_') {
            if (prev == '_') return std::nullopt;
            prev = c;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        prev = c;
        const int digit = c - '0';
        if (!overflow) {
            // The bound is tested before multiplying, so acc * 10 - digit never overflows. Once
            // overflow is set, the remaining characters are still checked for validity.
            if (acc < (LLONG_MIN + digit) / 10) overflow = true;
            else acc = acc * 10 - digit;
        }
    }
    if (overflow) return negative ? LLONG_MIN : LLONG_MAX;
    if (negative) return acc;
    // A positive number that reaches LLONG_MIN in magnitude cannot be negated, so it saturates to
    // LLONG_MAX, the same as any larger positive value.
    if (acc == LLONG_MIN) return LLONG_MAX;
    return -acc;
}

}  // namespace kestrovan::formats
