// Layout-aware clean text of court documents.
//
// Splits each page into header, body and footer, by the position of MuPDF's
// text blocks on the page (header above 12 % of the height, footer below
// 90 %) and by the wording of court headers and signature footers; without
// MuPDF, by line position in the plain page text. Also strips court
// boilerplate (signature notices, verification instructions, sheet and page
// numbers, links to the court systems) from a text.
//
// Nothing here throws: a missing library leads to the next method, and a
// failing method to a warning in the process log and what was gathered.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::postprocess {

// One text block of a page; the box is in points, origin at the top left.
struct TextBlock {
    std::string text;
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    int page_num = 0;  // zero-based
    bool is_header = false;
    bool is_footer = false;
};

struct PageLayout {
    int page_num = 0;  // zero-based
    double width = 0.0;
    double height = 0.0;
    std::vector<TextBlock> blocks;
    double header_zone_y = 0.0;
    double footer_zone_y = 0.0;
};

struct CleanText {
    int page_num = 0;  // zero-based
    std::string body_text;
    std::string header_text;
    std::string footer_text;
    std::string full_text;
};

// Whether MuPDF can be used, and whether the text extractor can be used;
// decided when the program loads (a missing one is noted in the process log).
extern const bool _HAS_MUPDF;
extern const bool _HAS_TEXT_EXTRACTOR;

// Layouts of the first `max_pages` pages (all when 0); empty without MuPDF.
std::vector<PageLayout> extract_layout_mupdf(const std::filesystem::path& pdf_path, int max_pages = 0);

// One CleanText per page read (same page rule), or an empty list.
std::vector<CleanText> extract_clean_text(const std::filesystem::path& pdf_path, int max_pages = 0);

// The first `n_lines` non-empty body lines of the first page, trimmed and
// joined by LF; empty when there are none.
std::string extract_first_body_lines(const std::filesystem::path& pdf_path, int n_lines = 10);

// `text` without court boilerplate; blank runs become one empty line.
std::string sanitize_court_boilerplate(std::string_view text);

// Line tests (on the trimmed line; an empty line is neither).
bool _is_header_line(std::string_view line);
bool _is_footer_line(std::string_view line);
bool _is_pure_boilerplate_line(std::string_view line);

// extract_clean_text with the library availability given explicitly, so every
// fallback can be exercised where all libraries are present.
std::vector<CleanText> _extract_clean_text_with(const std::filesystem::path& pdf_path, int max_pages,
                                                bool has_mupdf, bool has_text_extractor);

// The line-position rules of the fallbacks, on one page's plain text.
CleanText _clean_text_from_page_text(int page_num, std::string_view page_text);

}  // namespace kestrovan::postprocess
