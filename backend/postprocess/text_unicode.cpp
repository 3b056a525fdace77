/*
 * Implements the UTF-8 helpers on top of one private decoder: decode reads forward from a byte
 * offset, and decode_before steps back over at most three continuation bytes to find where the
 * previous code point starts. Every public walker advances by the length decode reports. A bad
 * byte always reports INVALID with length 1, so malformed input never stalls a loop or throws, and
 * each caller decides whether INVALID counts as space, text, a break or a replacement character.
 * Most functions return views into the caller's text, so those views live only as long as that
 * text.
 */
#include "backend/postprocess/text_unicode.h"

namespace kestrovan::postprocess {

namespace {

// Sentinel above U+10FFFF, so it can never equal a decoded code point.
constexpr char32_t INVALID = 0xFFFFFFFFu;

// Decodes the code point starting at `i`; `len` receives its byte length.
// A malformed, overlong, surrogate or truncated sequence gives INVALID, length 1.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b0 < 0x80)
        return b0;
    std::size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // Lead bytes C0 and C1 fall to the else branch because they could only start overlong two-byte
    // forms, and F5 to FF would exceed U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1Fu;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0Fu;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07u;
        min = 0x10000;
    } else {
        return INVALID;
    }
    // i + need is the index of the last continuation byte, so it must be below size; e.g. a lone
    // E2 82 at the start of a two-byte string gives need 2 and 0 + 2 >= 2.
    if (i + need >= s.size())
        return INVALID;  // truncated at the end
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return INVALID;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // The min check rejects overlong forms, e.g. E0 80 80 decodes to 0, which is below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return INVALID;
    len = need + 1;
    return cp;
}

// The code point that ends just before byte `end`, with its start in `start`.
char32_t decode_before(std::string_view s, std::size_t end, std::size_t& start) {
    std::size_t i = end - 1;
    std::size_t steps = 0;
    // No valid sequence has more than three continuation bytes, so the walk stops there; i > 0
    // keeps the index from underflowing.
    while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        --i;
        ++steps;
    }
    std::size_t len = 0;
    char32_t cp = decode(s, i, len);
    // If the sequence found does not end exactly at end (a stray continuation byte or a cut
    // sequence), only the one byte before end is taken as INVALID, matching decode's length-1
    // rule.
    if (cp != INVALID && i + len == end) {
        start = i;
        return cp;
    }
    start = end - 1;
    return INVALID;
}

}  // namespace

bool is_unicode_space(char32_t cp) {
    if (cp >= 0x09 && cp <= 0x0D)
        return true;
    if (cp >= 0x1C && cp <= 0x20)
        return true;
    switch (cp) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool is_line_break(char32_t cp) {
    switch (cp) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

std::string_view strip(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t len = 0;
        char32_t cp = decode(text, b, len);
        // An invalid byte stops trimming, so it is kept as content rather than removed as space.
        if (cp == INVALID || !is_unicode_space(cp))
            break;
        b += len;
    }
    std::size_t e = text.size();
    while (e > b) {
        std::size_t start = 0;
        char32_t cp = decode_before(text, e, start);
        if (cp == INVALID || !is_unicode_space(cp))
            break;
        e = start;
    }
    return text.substr(b, e - b);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t line_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 0;
        char32_t cp = decode(text, i, len);
        if (cp != INVALID && is_line_break(cp)) {
            lines.push_back(text.substr(line_start, i - line_start));
            i += len;
            // CR LF consumes both bytes as one break so no empty line appears between them; a lone
            // CR still breaks.
            if (cp == 0x0D && i < text.size() && text[i] == '\n')
                ++i;
            line_start = i;
        } else {
            i += len;
        }
    }
    // A trailing break leaves line_start at size, so no empty last line is pushed; e.g. "a\nb\n"
    // gives {"a", "b"}.
    if (line_start < text.size())
        lines.push_back(text.substr(line_start));
    return lines;
}

std::vector<std::string_view> split_lf(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find('\n', start);
        if (pos == std::string_view::npos) {
            // The text after the last LF is always pushed, even when empty, so "a\n" gives {"a",
            // ""}, unlike split_lines.
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out += sep;
        out += parts[k];
    }
    return out;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out += sep;
        out += parts[k];
    }
    return out;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 0;
        (void)decode(text, i, len);
        i += len;
        ++n;
    }
    return n;
}

std::size_t count_words(std::string_view text) {
    std::size_t n = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 0;
        char32_t cp = decode(text, i, len);
        // An INVALID byte counts as a word character, so a lone bad byte between spaces is one
        // word.
        bool space = cp != INVALID && is_unicode_space(cp);
        if (!space && !in_word)
            ++n;
        in_word = !space;
        i += len;
    }
    return n;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 0;
        char32_t cp = decode(text, i, len);
        if (cp == INVALID) {
            // Invalid input reports length 1, so each bad byte gets its own U+FFFD; a three-byte
            // sequence cut to two bytes at the end gives two replacements.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace kestrovan::postprocess
