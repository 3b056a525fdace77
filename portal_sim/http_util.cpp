/*
 * Stateless string helpers for the simulated portal's responses. Each function takes text by view
 * and returns a new std::string, and none of them keeps state between calls.
 * attachment_disposition builds on ascii_fallback and url_encode, format_case_number checks its
 * input with digits_of, and host_without_port finishes with to_lower_ascii.
 */
#include "portal_sim/http_util.h"

#include <array>
#include <cctype>
#include <cstdint>

namespace kestrovan::portal_sim {

// Replaces the five characters that can end a text node or an attribute value; every other byte,
// including non-ASCII, passes through unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Bytes go through as unsigned char, so std::isalnum never sees a negative value. A space becomes
// "%20", and "é" (bytes C3 A9) becomes "%C3%A9".
std::string url_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        }
    }
    return out;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that is not a hex digit.
    return -1;
}
}  // namespace

// A '%' is decoded only when two valid hex digits follow; otherwise it is copied as is, so "%zz"
// stays "%zz". Decoded bytes skip the plus rule, so "a%2Bb+c" gives "a+b c" when `plus_is_space`
// is true.
std::string url_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plus_is_space && c == '+') ? ' ' : c;
    }
    return out;
}

// Splits on ';' and trims spaces only. Parts without '=' or with an empty name are dropped, and
// values keep any quotes. Because emplace never replaces an existing key, "a=1; a=2" yields a = 1.
std::map<std::string, std::string> parse_cookie_header(std::string_view header) {
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string_view::npos) end = header.size();
        std::string_view part = header.substr(pos, end - pos);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        const std::size_t eq = part.find('=');
        if (eq != std::string_view::npos && eq > 0) {
            out.emplace(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
        }
        // Past the last part, `pos` exceeds the size and the loop ends.
        pos = end + 1;
    }
    return out;
}

// Lead bytes C2 and C3 cover U+0080 to U+00FF. The code point is rebuilt from the two bytes (C3 A9
// gives 0xE9) and letters from 0xC0 up are looked up in FOLD. Other code points in that range
// become '_'.
std::string ascii_fallback(std::string_view utf8_name) {
    // Two-byte UTF-8 sequences of Latin-1 letters folded to their base letter.
    static const std::array<const char*, 64> FOLD = {
        "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
        "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "_", "ss",
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
        "d", "n", "o", "o", "o", "o", "o", "_", "o", "u", "u", "u", "u", "y", "_", "y"};
    std::string out;
    for (std::size_t i = 0; i < utf8_name.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8_name[i]);
        if (b < 0x80) {
            // Quotes, backslashes and control bytes would break the quoted filename parameter, so
            // they become '_'.
            out += (b == '"' || b == '\\' || b < 0x20) ? '_' : static_cast<char>(b);
            continue;
        }
        if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8_name.size()) {
            const auto c = static_cast<unsigned char>(utf8_name[i + 1]);
            const unsigned code = ((b & 0x1Fu) << 6) | (c & 0x3Fu);
            ++i;
            if (code >= 0xC0 && code <= 0xFF) {
                out += FOLD[code - 0xC0];
            } else if (code == 0xBA) {  // º
                out += 'o';
            } else if (code == 0xAA) {  // ª
                out += 'a';
            } else {
                out += '_';
            }
            continue;
        }
        // Any other multi-byte sequence becomes one '_'.
        std::size_t len = (b >= 0xF0) ? 4 : (b >= 0xE0) ? 3 : 2;
        i += len - 1;
        out += '_';
    }
    return out;
}

// The quoted ASCII name is always present. The UTF-8 form is added only when some byte is
// non-ASCII: "Petição.pdf" gets both parameters, "ata.pdf" only the first.
std::string attachment_disposition(std::string_view utf8_name) {
    std::string value = "attachment; filename=\"" + ascii_fallback(utf8_name) + "\"";
    bool ascii = true;
    for (char c : utf8_name) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    }
    if (!ascii) value += "; filename*=UTF-8''" + url_encode(utf8_name);
    return value;
}

std::string digits_of(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

std::string format_case_number(std::string_view digits) {
    // Both checks are needed: the length must be 20 and every byte must be a digit.
    // "00012345620238260100" becomes "0001234-56.2023.8.26.0100".
    if (digits.size() != 20 || digits_of(digits).size() != 20) return std::string(digits);
    std::string out;
    out += digits.substr(0, 7);
    out += '-';
    out += digits.substr(7, 2);
    out += '.';
    out += digits.substr(9, 4);
    out += '.';
    out += digits.substr(13, 1);
    out += '.';
    out += digits.substr(14, 2);
    out += '.';
    out += digits.substr(16, 4);
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A bracketed IPv6 literal keeps its brackets and loses only what follows ']': "[::1]:8080" gives
// "[::1]". Other hosts are cut at the last ':'.
std::string host_without_port(std::string_view host_header) {
    std::string_view host = host_header;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close != std::string_view::npos) host = host.substr(0, close + 1);
    } else {
        const std::size_t colon = host.rfind(':');
        if (colon != std::string_view::npos) host = host.substr(0, colon);
    }
    return to_lower_ascii(host);
}

std::string json_for_script(const std::string& json_text) {
    std::string out;
    out.reserve(json_text.size());
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        if (json_text[i] == '<') {
            out += "\\u003c";
        } else {
            out += json_text[i];
        }
    }
    return out;
}

}  // namespace kestrovan::portal_sim
