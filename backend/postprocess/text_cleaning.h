// Cleaning of extracted page texts before export: the court's repeated
// headers and footers, page and sheet numbers, signature stamps and the noise
// of broken text layers are removed, line by line and then pattern by pattern.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::postprocess {

// Written in place of a page whose cleaned text is empty.
inline constexpr std::string_view EMPTY_PAGE_PLACEHOLDER = "[Página sem texto extraível]";

// The trimmed lines that stand among the first three or last three non-empty
// lines of at least max(2, floor(0.7 × pages)) pages (each line counted once
// per page). Empty input gives an empty set.
std::set<std::string> _detect_repeating_header_footer_lines(const std::vector<std::string>& pages_text);

// One page's text without empty lines, repeating lines and court boilerplate
// lines, then passed through _sanitize_text_for_ai. May be empty.
std::string _clean_page_text(std::string_view raw_text, const std::set<std::string>& repeating_lines);

// Removes extraction noise (slash-number runs, square symbols, empty brackets,
// "null", doubled words, lines that are mostly digits and punctuation), the
// court header block and signature stamps; normalises blanks and blank lines.
std::string _sanitize_text_for_ai(std::string_view text);

}  // namespace kestrovan::postprocess
