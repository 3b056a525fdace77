/*
 * Byte-level UTF-8 and text helpers. Character boundaries are found from the lead bytes of the
 * text, and the head, tail and length functions all count characters through that one list of
 * start offsets. Trimming, ASCII lower-casing and the timeout test work on the bytes directly.
 */
#include "backend/automation/element_lookup_support.h"

#include <vector>

#include "browser/errors.h"

namespace kestrovan::portal {

namespace {

// UTF-8 continuation bytes have the bit pattern 10xxxxxx; every other byte, a stray invalid one
// included, starts a character.
bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// Byte offsets where the characters of `text` begin.
std::vector<std::size_t> char_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(text[i]))) starts.push_back(i);
    }
    return starts;
}

}  // namespace

std::size_t utf8_length(std::string_view text) { return char_starts(text).size(); }

std::string utf8_head(std::string_view text, std::size_t count) {
    const auto starts = char_starts(text);
    if (count >= starts.size()) return std::string(text);
    // For "ação" the starts are 0, 1, 3 and 5, so a head of 2 ends at byte 3 and gives "aç"; a
    // count at or past the length gives the whole text.
    return std::string(text.substr(0, starts[count]));
}

std::string utf8_tail(std::string_view text, std::size_t count) {
    const auto starts = char_starts(text);
    if (count >= starts.size()) return std::string(text);
    // A tail of 1 for "ação" starts at starts[3], byte 5, giving "o".
    return std::string(text.substr(starts[starts.size() - count]));
}

std::string trim_text(std::string_view text) {
    auto blank_at_start = [&](std::size_t i) -> std::size_t {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
        // The non-breaking space is the two-byte sequence C2 A0, so a leading one advances begin
        // by two.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) return 2;
        return 0;
    };
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = blank_at_start(begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const unsigned char c = static_cast<unsigned char>(text[end - 1]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            --end;
        } else if (c == 0xA0 && end - 1 > begin && static_cast<unsigned char>(text[end - 2]) == 0xC2) {
            end -= 2;
        } else {
            break;
        }
    }
    return std::string(text.substr(begin, end - begin));
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multibyte UTF-8 characters fall outside A–Z, so accented letters pass
        // unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_timeout_error(const std::exception& error) {
    if (dynamic_cast<const browser::TimeoutError*>(&error) != nullptr) return true;
    const std::string_view text = error.what();
    const auto at = text.find("Timeout ");
    // "Timeout 30000ms exceeded" matches: "Timeout " must appear and "ms exceeded" must follow it
    // somewhere later.
    return at != std::string_view::npos && text.find("ms exceeded", at) != std::string_view::npos;
}

}  // namespace kestrovan::portal
