// Unicode-aware text helpers on UTF-8 strings, with the meaning the cleaning
// rules give to "line", "trim", "blank" and "word": line breaks and white space
// are the full Unicode sets (NEL, LS, PS, NBSP, the ASCII separators...), not
// just ASCII.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::postprocess {

// Whether `cp` is white space: ASCII blanks and controls 0x09-0x0D and
// 0x1C-0x1F, NEL, NBSP, OGHAM SPACE MARK, the U+2000-U+200A spaces, LS, PS,
// NNBSP, MMSP and the ideographic space.
bool is_unicode_space(char32_t cp);

// Whether `cp` breaks a line: LF, CR, VT, FF, the file/group/record
// separators (0x1C-0x1E), NEL, LS and PS. CR LF counts as one break.
bool is_line_break(char32_t cp);

// `text` without leading and trailing white space.
std::string_view strip(std::string_view text);

// `text` cut at every line break (CR LF is one break); the breaks are not kept
// and a break at the very end does not open an empty last line. "" gives none.
std::vector<std::string_view> split_lines(std::string_view text);

// `text` cut at every LF; always at least one piece ("" gives {""}).
std::vector<std::string_view> split_lf(std::string_view text);

// `parts` joined with `sep` between them.
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string join(const std::vector<std::string_view>& parts, std::string_view sep);

// Number of code points of `text` (an invalid byte counts as one).
std::size_t code_point_count(std::string_view text);

// Number of words: runs of characters that are not white space.
std::size_t count_words(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace kestrovan::postprocess
