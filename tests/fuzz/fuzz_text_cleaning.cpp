// The text cleaner and sanitiser of the TXT/JSON exports, and the layout
// cleaner's boilerplate rules, on arbitrary bytes (page texts come from PDF
// text layers and OCR, valid UTF-8 or not). Form feeds split the input into
// pages. Nothing fails hard, and valid UTF-8 in gives valid UTF-8 out.
#include <set>
#include <string>
#include <vector>

#include "backend/layout_utils.h"
#include "backend/postprocess/text_cleaning.h"
#include "backend/postprocess/text_extraction.h"
#include "backend/postprocess/text_unicode.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kestrovan::fuzz {

int text_cleaning(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::postprocess;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool valid_in = valid_utf8(text);

    std::vector<std::string> pages;
    std::size_t start = 0;
    for (;;) {
        const auto ff = text.find('\f', start);
        pages.emplace_back(text.substr(start, ff == std::string_view::npos ? std::string_view::npos : ff - start));
        if (ff == std::string_view::npos) break;
        start = ff + 1;
    }
    const std::set<std::string> repeating = _detect_repeating_header_footer_lines(pages);
    for (const auto& page : pages) {
        const std::string cleaned = _clean_page_text(page, repeating);
        if (valid_utf8(page)) check(valid_utf8(cleaned), "the cleaner made invalid UTF-8 of a valid page");
    }
    const std::string sanitized = _sanitize_text_for_ai(text);
    if (valid_in) check(valid_utf8(sanitized), "the sanitiser made invalid UTF-8 of valid text");
    const std::string boilerplate = sanitize_court_boilerplate(text);
    if (valid_in) check(valid_utf8(boilerplate), "the boilerplate rules made invalid UTF-8 of valid text");

    const std::string repaired = to_valid_utf8(text);
    check(valid_utf8(repaired), "to_valid_utf8 left invalid UTF-8");
    if (valid_in) check(repaired == text, "to_valid_utf8 changed valid text");
    check(code_point_count(text) <= text.size(), "more code points than bytes");
    (void)count_words(text);
    (void)split_lines(text);
    (void)_is_garbage_text(text);
    (void)_trimmed_length(text);
    (void)_clean_text_from_page_text(0, text);
    (void)_merge_ocr_text(text, OcrResult{std::string(text.substr(0, text.size() / 2)), 35.0});
    return 0;
}

}  // namespace kestrovan::fuzz
