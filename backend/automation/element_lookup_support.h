// Small text and error helpers shared by the portal-interaction routines
// (element lookup, page settling, modals, searches).
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace kestrovan::portal {

// The first `count` characters (Unicode code points of UTF-8 text) of `text`.
std::string utf8_head(std::string_view text, std::size_t count);
// The last `count` characters of `text`.
std::string utf8_tail(std::string_view text, std::size_t count);
// Number of characters (code points) of UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Whitespace trimmed from both ends (ASCII blanks and the non-breaking space).
std::string trim_text(std::string_view text);
// ASCII letters in lower case, other bytes unchanged.
std::string lower_ascii(std::string_view text);

// Whether a failure is a time limit running out: the layer's TimeoutError, or
// any failure whose text carries "Timeout {ms}ms exceeded".
bool is_timeout_error(const std::exception& error);

}  // namespace kestrovan::portal
