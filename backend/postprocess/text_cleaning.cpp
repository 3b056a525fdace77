/*
 * Turns raw page texts into export text in two stages. _detect_repeating_header_footer_lines
 * counts the trimmed lines in the top three and bottom three of each page across the whole
 * document. _clean_page_text then drops those lines and any line a line_drop pattern matches, and
 * hands the rest to _sanitize_text_for_ai. The sanitizer applies the shared cleaning_regexes in a
 * fixed order, removes lines that are mostly digits and punctuation, and normalises blanks.
 * Callers compute the repeating set once per document and pass the same set to every page.
 */
#include "backend/postprocess/text_cleaning.h"

#include <algorithm>
#include <map>

#include "backend/postprocess/text_patterns.h"
#include "backend/postprocess/text_unicode.h"

namespace kestrovan::postprocess {

namespace {

// The non-empty trimmed lines of a text.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto line : split_lines(text)) {
        auto t = strip(line);
        if (!t.empty())
            out.push_back(t);
    }
    return out;
}

// A line is noise when fewer than 30 % of its trimmed characters are useful
// (not digits, slashes, blanks, square brackets, square symbols or hyphens).
bool is_noise_line(std::string_view line, const Regex& noise_chars) {
    const std::size_t trimmed_len = code_point_count(strip(line));
    if (trimmed_len == 0)
        return false;
    const std::size_t useful = code_point_count(noise_chars.sub(line, ""));
    // Integer form of useful/trimmed < 0.3. For a 20-character line, 5 useful gives 50 < 60, so
    // the line is noise. With 6 useful, 60 < 60 fails and the line is kept.
    return useful * 10 < trimmed_len * 3;  // exact: 3 useful of 10 is 30 %, not fewer
}

}  // namespace

std::set<std::string> _detect_repeating_header_footer_lines(const std::vector<std::string>& pages_text) {
    std::set<std::string> repeating;
    if (pages_text.empty())
        return repeating;

    std::map<std::string, std::size_t, std::less<>> counts;
    for (const auto& page : pages_text) {
        const auto lines = trimmed_lines(page);
        if (lines.empty())
            continue;
        std::set<std::string_view> zone;
        const std::size_t n = lines.size();
        for (std::size_t k = 0; k < std::min<std::size_t>(3, n); ++k) zone.insert(lines[k]);
        for (std::size_t k = n - std::min<std::size_t>(3, n); k < n; ++k) zone.insert(lines[k]);
        // The keys are copied into strings because the views die with `lines` at the end of the
        // iteration.
        for (auto line : zone) ++counts[std::string(line)];
    }

    // floor(0.7 × pages) computed as a double, as the threshold was always computed.
    const auto seventy = static_cast<std::size_t>(0.7 * static_cast<double>(pages_text.size()));
    // With 2 pages the floor is 1, raised to 2, so a line must appear on both pages; 10 pages need
    // 7. A one-page document never reaches 2, so it yields no repeating lines.
    const std::size_t threshold = std::max<std::size_t>(2, seventy);
    for (const auto& [line, count] : counts) {
        if (count >= threshold)
            repeating.insert(line);
    }
    return repeating;
}

std::string _clean_page_text(std::string_view raw_text, const std::set<std::string>& repeating_lines) {
    if (raw_text.empty())
        return {};
    const auto& re = cleaning_regexes();
    std::vector<std::string_view> kept;
    for (auto line : trimmed_lines(raw_text)) {
        // The lookup uses the trimmed line, as the set was built from trimmed lines; only an exact
        // match drops it.
        if (repeating_lines.count(std::string(line)))
            continue;
        bool drop = false;
        for (const auto& pattern : re.line_drop) {
            if (pattern.match(line)) {
                drop = true;
                break;
            }
        }
        if (!drop)
            kept.push_back(line);
    }
    // Kept lines are joined with single newlines, and the sanitizer may remove more of them.
    return _sanitize_text_for_ai(join(kept, "\n"));
}

std::string _sanitize_text_for_ai(std::string_view text) {
    if (text.empty())
        return {};
    const auto& re = cleaning_regexes();

    // Signature stamps with slash dates, while their dates are still whole.
    std::string t(text);
    for (const auto& stamp : re.slash_date_stamps) t = stamp.sub(t, "");

    // Slash-number runs become a space rather than nothing, so the words on either side do not
    // fuse.
    t = re.slash_numbers.sub(t, " ");
    t = re.square_symbols.sub(t, "");
    t = re.empty_brackets.sub(t, "");
    t = re.null_word.sub(t, "");
    // The replacement is expanded, so `$1` stands for the first group and one copy of the doubled
    // word stays.
    t = re.repeated_word.sub(t, "$1", /*expand=*/true);

    std::vector<std::string_view> kept;
    // Lines are judged after the symbol removals above. A line they emptied has trimmed length
    // zero, so it is kept here and collapsed later by the blank-line step.
    for (auto line : split_lf(t)) {
        if (!is_noise_line(line, re.noise_chars))
            kept.push_back(line);
    }
    t = join(kept, "\n");

    // These patterns run on the whole joined text, not line by line.
    t = re.court_header.sub(t, "");
    for (const auto& stamp : re.stamps) t = stamp.sub(t, "");
    t = re.inline_blanks.sub(t, " ");
    // Runs of blank lines shrink to one empty line; the final strip removes whitespace that the
    // removals left at both ends.
    t = re.blank_lines.sub(t, "\n\n");
    return std::string(strip(t));
}

}  // namespace kestrovan::postprocess
