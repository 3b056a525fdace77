// The patterns of the page-text cleaning, as data, and their compiled forms.
//
// The pattern texts are kept exactly as the cleaning rules state them (raw
// string literals, so every backslash is the pattern's own). Each table is
// compiled once, on first use, with the flags the rule gives it; the compiled
// tables are immutable and shared by all post-processing threads.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "backend/postprocess/text_regex.h"

namespace kestrovan::postprocess {

struct PatternSpec {
    std::string_view pattern;
    std::uint32_t flags;
};

// Line starts that make _clean_page_text drop a line (matched at the start of
// the trimmed line, ignoring case).
extern const std::vector<std::string_view> LINE_DROP_PATTERNS;

// The steps of _sanitize_text_for_ai, in the order they run.
extern const PatternSpec SLASH_DATE_STAMP_PATTERNS[5];      // before the slash runs go (see docs)
extern const PatternSpec RE_SLASH_NUMBERS_SPEC;             // step 2, replaced by one blank
extern const PatternSpec SQUARE_SYMBOLS_SPEC;               // step 3, removed
extern const PatternSpec EMPTY_BRACKETS_SPEC;               // step 4, removed
extern const PatternSpec NULL_WORD_SPEC;                    // step 5, removed
extern const PatternSpec REPEATED_WORD_SPEC;                // step 6, replaced by its group 1
extern const PatternSpec NOISE_CHARS_SPEC;                  // step 7, the characters that are not useful
extern const PatternSpec COURT_HEADER_SPEC;                 // step 8, removed
extern const std::vector<std::string_view> STAMP_PATTERNS;  // step 9, removed (ignoring case, per line)
extern const PatternSpec INLINE_BLANKS_SPEC;                // step 10, replaced by one blank
extern const PatternSpec BLANK_LINES_SPEC;                  // step 11, replaced by two line feeds

// The compiled forms, built on first use (thread-safe) and never changed.
struct CleaningRegexes {
    std::vector<Regex> line_drop;
    std::vector<Regex> slash_date_stamps;
    Regex slash_numbers;  // _RE_SLASH_NUMBERS
    Regex square_symbols;
    Regex empty_brackets;
    Regex null_word;
    Regex repeated_word;
    Regex noise_chars;
    Regex court_header;
    std::vector<Regex> stamps;
    Regex inline_blanks;
    Regex blank_lines;
};
const CleaningRegexes& cleaning_regexes();

// `(?:/\d+\s*)+`: a run of slash-number fragments.
const Regex& _RE_SLASH_NUMBERS();

}  // namespace kestrovan::postprocess
