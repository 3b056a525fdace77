/*
 * Splits PDF pages into header, footer and body text, and strips court boilerplate from any text.
 * With MuPDF, pages are read as structured text blocks, and a block's vertical position or a regex
 * test marks it as header or footer. Without MuPDF, whole page text from MuPDF's plain extraction
 * or from Poppler is split by line position and the same regex tests. All pattern tables are
 * compiled once, on first use, into one shared LayoutRegexes. Library availability is decided once
 * at static initialisation and logged when missing.
 */
#include "backend/layout_utils.h"

#include <mupdf/fitz.h>
#include <poppler-document.h>
#include <poppler-page.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "backend/postprocess/mupdf_context.h"
#include "backend/postprocess/text_patterns.h"
#include "backend/postprocess/text_regex.h"
#include "backend/postprocess/text_unicode.h"

namespace kestrovan::postprocess {

namespace {

constexpr std::uint32_t NOCASE = RE_IGNORECASE;
constexpr std::uint32_t NOCASE_DOTALL = RE_IGNORECASE | RE_DOTALL;

// Searched anywhere in the trimmed line.
const PatternSpec _HEADER_PATTERNS[] = {
    {R"re(PODER\s+JUDICI[AÁ]RIO)re", NOCASE},
    {R"re(TRIBUNAL\s+DE\s+JUSTI[CÇ]A)re", NOCASE},
    {R"re(FORO\s+(CENTRAL|REGIONAL|DA\s+COMARCA))re", NOCASE},
    {R"re(^\s*\d+[ªº]\s*VARA)re", NOCASE | RE_MULTILINE},
    {R"re(MINIST[EÉ]RIO\s+P[UÚ]BLICO)re", NOCASE},
    {R"re(DEFENSORIA\s+P[UÚ]BLICA)re", NOCASE},
    {R"re(Processo\s*(n[ºo.]?\s*)?\d{7})re", NOCASE},
};

// Searched anywhere in the trimmed line.
const PatternSpec _FOOTER_PATTERNS[] = {
    {R"re(P[aá]gina\s+\d+\s*(de|/)\s*\d+)re", NOCASE},
    {R"re(fls?\.\s*\d+)re", NOCASE},
    {R"re(^\s*\d+\s*$)re", RE_NONE},
    {R"re(Documento\s+assinado\s+digitalmente)re", NOCASE},
    {R"re(assinado\s+digitalmente\s+por)re", NOCASE},
    {R"re(assinatura\s+digital)re", NOCASE},
    {R"re(Certificado\s+digital)re", NOCASE},
    {R"re(e-?SAJ)re", NOCASE},
    {R"re(Validar\s+em\s+https?://)re", NOCASE},
    {R"re(Para\s+conferir\s+o\s+original)re", NOCASE},
    {R"re(acesse\s+o\s+site\s+https?://)re", NOCASE},
    {R"re(informe\s+o\s+processo\s+\d)re", NOCASE},
    {R"re(c[oó]pia\s+do\s+original)re", NOCASE},
    {R"re(protocolado\s+em\s+\d{2}/\d{2}/\d{4})re", NOCASE},
    {R"re(sob\s+o\s+n[uú]mero\s+\d)re", NOCASE},
    {R"re(Este\s+documento\s+[eé]\s+c[oó]pia)re", NOCASE},
    {R"re(c[oó]digo\s+de\s+valida[cç][aã]o)re", NOCASE},
    {R"re(autenticidade\s+d[eo]\s+documento)re", NOCASE},
    {R"re(chave\s+de\s+consulta)re", NOCASE},
    {R"re(ICP[\s-]?Brasil)re", NOCASE},
    {R"re(Assinado\s+(?:por|eletronicamente))re", NOCASE},
    {R"re(Signat[aá]rio[\s(:])re", NOCASE},
    {R"re(PJe[\s-])re", NOCASE},
    {R"re(e-?Proc)re", NOCASE},
    {R"re(PROJUDI)re", NOCASE},
    {R"re(SAJ[\s/])re", NOCASE},
    {R"re(Consulte\s+a\s+autenticidade)re", NOCASE},
};

// Removed wherever found, in this order.
const PatternSpec _BOILERPLATE_MULTI[] = {
    {R"re(Para\s+conferir\s+o\s+original[^.]{0,500}?(?:abrirConferenciaDocumento|pastadigital)[^.]{0,300}?\.)re",
     NOCASE_DOTALL},
    {R"re(Este\s+documento\s+[eé]\s+c[oó]pia\s+do\s+original[^.]{0,500}?(?:protocolado|n[uú]mero)\s+\d[^.]{0,300}?\.)re",
     NOCASE_DOTALL},
    {R"re(Documento\s+assinado\s+digitalmente[^.]{0,500}?(?:verifi\w+|https?://)\S{0,200})re", NOCASE_DOTALL},
    {R"re(Assinado\s+eletronicamente\s+por[^.]{0,500}?(?:ID|identifica\w+)\s*\S+)re", NOCASE_DOTALL},
    {R"re(Assinado\s+(?:digitalmente\s+)?(?:com\s+)?(?:certificado\s+)?ICP[\s-]?Brasil[^.]{0,500}?\.)re",
     NOCASE_DOTALL},
    {R"re(https?://(?:esaj|pje|eproc|projudi|consultasaj)\S+)re", NOCASE},
};

// Matched at the start of the trimmed line.
const PatternSpec _BOILERPLATE_LINES[] = {
    {R"re(^\s*fls?\.?\s*\d+\s*$)re", NOCASE},
    {R"re(^\s*(?:P[aá]gina|Pag\.?|Pg\.?)\s*\d+\s*(?:de\s*\d+)?\s*$)re", NOCASE},
    {R"re(^\s*e\s+c[oó]digo\s+\w+\s*\.?\s*$)re", NOCASE},
    {R"re(^\s*,\s*informe\s+o\s+processo)re", NOCASE},
};

// The tests of _is_pure_boilerplate_line, matched at the start of the trimmed line.
const PatternSpec PURE_BOILERPLATE_TESTS[] = {
    {R"re(^fls?\.?\s*\d+\s*$)re", NOCASE},
    {R"re(^e\s+c[oó]digo\s+\w+\s*\.?\s*$)re", NOCASE},
    {R"re(^https?://\S+\s*$)re", RE_NONE},
    {R"re(^Para\s+conferir\s+o\s+original)re", NOCASE},
    {R"re(^Este\s+documento\s+[eé]\s+c[oó]pia)re", NOCASE},
    {R"re(^Assinado\s+(digitalmente|eletronicamente))re", NOCASE},
    {R"re(^Documento\s+assinado)re", NOCASE},
    {R"re(^Signat[aá]rio\s*[:(])re", NOCASE},
    {R"re(^C[oó]digo\s+de\s+valida[cç][aã]o)re", NOCASE},
    {R"re(^Chave\s+de\s+consulta)re", NOCASE},
    {R"re(^Consulte\s+a\s+autenticidade)re", NOCASE},
    {R"re(^\d{7}[\d.-]+\d\s+e\s+c[oó]digo\s+\w+)re", NOCASE},
    {R"re(^,?\s*informe\s+o\s+processo)re", NOCASE},
    {R"re(^,?\s*sob\s+o\s+n[uú]mero)re", NOCASE},
    {R"re(^,?\s*protocolado\s+em\s+\d{2}/\d{2}/\d{4})re", NOCASE},
};

// Holds one compiled vector per table, in table order. three_or_more_lf collapses blank runs at
// the end of sanitize_court_boilerplate.
struct LayoutRegexes {
    std::vector<Regex> header, footer, multi, lines, pure;
    Regex three_or_more_lf{R"re(\n{3,})re"};
};

// N is taken from the array, so adding a row to a table needs no other change.
template <std::size_t N>
std::vector<Regex> compile(const PatternSpec (&specs)[N]) {
    std::vector<Regex> out;
    out.reserve(N);
    for (const auto& s : specs) out.emplace_back(s.pattern, s.flags);
    return out;
}

// Compiled once, on the first call, through a function-local static; every test below shares this
// object.
const LayoutRegexes& regexes() {
    static const LayoutRegexes compiled = [] {
        LayoutRegexes r;
        r.header = compile(_HEADER_PATTERNS);
        r.footer = compile(_FOOTER_PATTERNS);
        r.multi = compile(_BOILERPLATE_MULTI);
        r.lines = compile(_BOILERPLATE_LINES);
        r.pure = compile(PURE_BOILERPLATE_TESTS);
        return r;
    }();
    return compiled;
}

// Returns true on the first pattern found anywhere in s, so pattern order affects only speed.
bool any_search(const std::vector<Regex>& patterns, std::string_view s) {
    for (const auto& p : patterns) {
        if (p.search(s))
            return true;
    }
    return false;
}

// Same as any_search but uses Regex::match, which these tables treat as matching from the start of
// the text.
bool any_match(const std::vector<Regex>& patterns, std::string_view s) {
    for (const auto& p : patterns) {
        if (p.match(s))
            return true;
    }
    return false;
}

// Runs once, at static initialisation of _HAS_MUPDF.
bool decide_mupdf() {
    const bool ok = mupdf_available();
    if (!ok)
        spdlog::info("MuPDF indisponível: texto limpo por layout usará o texto simples das páginas");
    return ok;
}

// The table finder reads the page text through MuPDF as well.
bool decide_text_extractor() {
    const bool ok = mupdf_available();
    if (!ok)
        spdlog::info("Extrator de texto e tabelas indisponível: texto limpo usará o texto da biblioteca PDF");
    return ok;
}

// Encodes one code point as UTF-8. fz_runetochar writes at most four bytes, well within buf, and
// returns how many it used.
std::string utf8(int c) {
    char buf[8];
    const int n = fz_runetochar(buf, c);
    return std::string(buf, static_cast<std::size_t>(n));
}

// A text block's text: its spans (runs of characters of one font, size and
// colour) of all its lines, joined by single blanks and trimmed.
std::string block_text(const fz_stext_block* block) {
    std::vector<std::string> spans;
    // prev restarts at each line, so every line opens a new span; lines are therefore joined by a
    // blank instead of running together.
    for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
        const fz_stext_char* prev = nullptr;
        for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
            // Any change of font, size or colour starts a new span, so join inserts a blank at
            // that point, even inside a word.
            if (!prev || ch->font != prev->font || ch->size != prev->size || ch->color != prev->color) {
                spans.emplace_back();
            }
            spans.back() += utf8(ch->c);
            prev = ch;
        }
    }
    return std::string(strip(join(spans, " ")));
}

// Plain text of a structured-text page: lines joined by LF.
std::string plain_text(const fz_stext_page* page) {
    // Non-text blocks are skipped. `first` keeps a leading LF out, so the lines of all blocks are
    // joined by single LFs.
    std::string out;
    bool first = true;
    for (const fz_stext_block* b = page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (const fz_stext_line* line = b->u.t.first_line; line; line = line->next) {
            if (!first)
                out += '\n';
            first = false;
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) out += utf8(ch->c);
        }
    }
    return out;
}

// Structured text of page `index` with `flags`, and the page's bounds.
fz_stext_page* load_stext(fz_context* ctx, fz_document* doc, int index, int flags, fz_rect& bounds,
                          std::string& error) {
    fz_page* page = nullptr;
    fz_stext_page* text = nullptr;
    // fz_var keeps page and text valid after a longjmp out of fz_try, so fz_always can still drop
    // the page.
    fz_var(page);
    fz_var(text);
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, index);
        bounds = fz_bound_page(ctx, page);
        fz_stext_options options = {flags, 1.0f};
        text = fz_new_stext_page_from_page(ctx, page, &options);
    }
    fz_always(ctx) {
        // The page is dropped whether or not extraction failed, because the structured text no
        // longer needs it.
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        // On failure the message goes to `error` and nullptr is returned, which stops the caller's
        // page loop.
        error = fz_caught_message(ctx);
        return nullptr;
    }
    return text;
}

// Opens `pdf_path` and calls `on_page(index, stext, bounds)` for the first
// `max_pages` pages (all when 0). Returns the failure text, empty on success.
template <typename OnPage>
std::string for_each_stext_page(const std::filesystem::path& pdf_path, int max_pages, int flags,
                                OnPage on_page) {
    MupdfContext mctx;
    // A context that cannot start is reported as error text, not thrown.
    if (!mctx)
        return "MuPDF could not be started";
    fz_context* ctx = mctx.get();
    // MuPDF takes file names in UTF-8 on every system.
    const auto u8 = pdf_path.u8string();
    // u8string yields char8_t in C++20, so its bytes are copied into a std::string for the C API.
    const std::string path(u8.begin(), u8.end());
    fz_document* doc = nullptr;
    int count = 0;
    std::string error;
    fz_var(doc);
    fz_var(count);
    fz_try(ctx) {
        doc = fz_open_document(ctx, path.c_str());
        count = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        fz_drop_document(ctx, doc);
        return std::string(fz_caught_message(ctx));
    }
    // Zero or negative max_pages means all pages. With count 10 and max_pages 3, pages 0 to 2 are
    // read.
    const int pages = max_pages > 0 ? std::min(count, max_pages) : count;
    try {
        // The loop also ends once load_stext sets `error`. Pages already passed to on_page stay
        // delivered.
        for (int i = 0; i < pages && error.empty(); ++i) {
            fz_rect bounds{};
            fz_stext_page* text = load_stext(ctx, doc, i, flags, bounds, error);
            if (!text)
                break;
            try {
                on_page(i, text, bounds);
            } catch (...) {
                fz_drop_stext_page(ctx, text);
                throw;
            }
            fz_drop_stext_page(ctx, text);
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Reached after success and after caught failures, so the document is dropped once here.
    fz_drop_document(ctx, doc);
    return error;
}

// Each block is filed as header first, then footer, then body, so a block flagged as both header
// and footer counts as header. Every block also goes into the full-text list, in page order.
std::vector<CleanText> clean_texts_from_mupdf(const std::vector<PageLayout>& layouts) {
    std::vector<CleanText> out;
    for (const auto& layout : layouts) {
        std::vector<std::string> header, footer, body, all;
        for (const auto& block : layout.blocks) {
            all.push_back(block.text);
            if (block.is_header)
                header.push_back(block.text);
            else if (block.is_footer)
                footer.push_back(block.text);
            else
                body.push_back(block.text);
        }
        out.push_back(
            {layout.page_num, join(body, "\n"), join(header, "\n"), join(footer, "\n"), join(all, "\n")});
    }
    return out;
}

// The fallback of the text extractor: MuPDF's plain page text.
std::vector<CleanText> clean_texts_from_extractor(const std::filesystem::path& pdf_path, int max_pages) {
    std::vector<CleanText> out;
    std::string error =
        for_each_stext_page(pdf_path, max_pages, 0, [&](int i, const fz_stext_page* text, fz_rect) {
            out.push_back(_clean_text_from_page_text(i, plain_text(text)));
        });
    // Pages read before a failure are still returned.
    if (!error.empty())
        spdlog::warn("Falha ao extrair texto limpo pelo extrator de texto: {}", error);
    return out;
}

// The last fallback: Poppler's page text.
std::vector<CleanText> clean_texts_from_poppler(const std::filesystem::path& pdf_path, int max_pages) {
    std::vector<CleanText> out;
    // Any failure, including a file that cannot be opened, is logged, and the pages built so far
    // are returned.
    try {
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf_path.string()));
        if (!doc)
            throw std::runtime_error("não foi possível abrir " + pdf_path.string());
        const int count = doc->pages();
        const int pages = max_pages > 0 ? std::min(count, max_pages) : count;
        for (int i = 0; i < pages; ++i) {
            std::unique_ptr<poppler::page> page(doc->create_page(i));
            std::string text;
            // A page Poppler cannot create yields empty text, which keeps page numbers aligned
            // with indices.
            if (page) {
                const auto bytes = page->text().to_utf8();
                text.assign(bytes.begin(), bytes.end());
            }
            out.push_back(_clean_text_from_page_text(i, text));
        }
    } catch (const std::exception& e) {
        spdlog::warn("Falha ao extrair texto limpo pela biblioteca PDF: {}", e.what());
    }
    return out;
}

}  // namespace

// Both checks run once, at this file's static initialisation. extract_clean_text reads them, while
// _extract_clean_text_with takes the flags as arguments, so a caller can choose the path.
const bool _HAS_MUPDF = decide_mupdf();
const bool _HAS_TEXT_EXTRACTOR = decide_text_extractor();

bool _is_header_line(std::string_view line) {
    // The line is stripped first, so a blank line is never a header.
    const auto s = strip(line);
    return !s.empty() && any_search(regexes().header, s);
}

// These tests are broad: a line that only mentions PROJUDI, or a lone number such as "12", counts
// as a footer.
bool _is_footer_line(std::string_view line) {
    const auto s = strip(line);
    return !s.empty() && any_search(regexes().footer, s);
}

bool _is_pure_boilerplate_line(std::string_view line) {
    // There is no empty check here, but every pure test needs at least one character, so an empty
    // line never matches.
    return any_match(regexes().pure, strip(line));
}

std::vector<PageLayout> extract_layout_mupdf(const std::filesystem::path& pdf_path, int max_pages) {
    std::vector<PageLayout> layouts;
    // Without MuPDF this returns no pages.
    if (!_HAS_MUPDF)
        return layouts;
    std::string error = for_each_stext_page(
        pdf_path, max_pages, FZ_STEXT_PRESERVE_WHITESPACE,
        [&](int i, const fz_stext_page* text, fz_rect bounds) {
            PageLayout layout;
            layout.page_num = i;
            layout.width = static_cast<double>(bounds.x1) - static_cast<double>(bounds.x0);
            layout.height = static_cast<double>(bounds.y1) - static_cast<double>(bounds.y0);
            // The header zone is the top 12% of the page and the footer zone the bottom 10%. On an
            // 842-point page, a block whose mid y is below 101.04 or above 757.8 qualifies by
            // position alone.
            layout.header_zone_y = layout.height * 0.12;
            layout.footer_zone_y = layout.height * 0.9;
            for (const fz_stext_block* b = text->first_block; b; b = b->next) {
                if (b->type != FZ_STEXT_BLOCK_TEXT)
                    continue;
                TextBlock block;
                block.text = block_text(b);
                // Blocks with only whitespace are dropped before they are classified.
                if (block.text.empty())
                    continue;
                block.x0 = b->bbox.x0;
                block.y0 = b->bbox.y0;
                block.x1 = b->bbox.x1;
                block.y1 = b->bbox.y1;
                block.page_num = i;
                const double y_mid = (block.y0 + block.y1) / 2;
                // Either position or text is enough, so one block can be flagged both header and
                // footer.
                block.is_header = y_mid < layout.header_zone_y || _is_header_line(block.text);
                block.is_footer = y_mid > layout.footer_zone_y || _is_footer_line(block.text);
                layout.blocks.push_back(std::move(block));
            }
            layouts.push_back(std::move(layout));
        });
    if (!error.empty())
        spdlog::warn("Falha ao extrair layout com MuPDF de {}: {}", pdf_path.string(), error);
    return layouts;
}

CleanText _clean_text_from_page_text(int page_num, std::string_view page_text) {
    const auto lines = split_lf(page_text);
    const std::size_t n = lines.size();
    std::vector<std::string_view> header, footer, body;
    for (std::size_t k = 0; k < n; ++k) {
        const auto line = lines[k];
        if (k < 4 && _is_header_line(line))
            header.push_back(line);
        else if (k + 3 >= n && _is_footer_line(line))
            footer.push_back(line);
        else
            body.push_back(line);
    }
    // The page text is also kept unchanged as the last field.
    return {page_num, join(body, "\n"), join(header, "\n"), join(footer, "\n"), std::string(page_text)};
}

std::vector<CleanText> _extract_clean_text_with(const std::filesystem::path& pdf_path, int max_pages,
                                                bool has_mupdf, bool has_text_extractor) {
    // With MuPDF, the layout result is returned even when it is empty. Only the other path falls
    // back, to Poppler, when the extractor gives no pages.
    if (has_mupdf)
        return clean_texts_from_mupdf(extract_layout_mupdf(pdf_path, max_pages));
    std::vector<CleanText> results;
    if (has_text_extractor)
        results = clean_texts_from_extractor(pdf_path, max_pages);
    if (results.empty())
        results = clean_texts_from_poppler(pdf_path, max_pages);
    return results;
}

std::vector<CleanText> extract_clean_text(const std::filesystem::path& pdf_path, int max_pages) {
    return _extract_clean_text_with(pdf_path, max_pages, _HAS_MUPDF, _HAS_TEXT_EXTRACTOR);
}

std::string extract_first_body_lines(const std::filesystem::path& pdf_path, int n_lines) {
    // Only the first page is read. Lines are stripped and blank ones skipped, and at most n_lines
    // are kept, so 0 or less gives empty text.
    const auto pages = extract_clean_text(pdf_path, 1);
    if (pages.empty())
        return {};
    std::vector<std::string_view> lines;
    for (auto line : split_lf(strip(pages.front().body_text))) {
        const auto s = strip(line);
        if (s.empty())
            continue;
        if (static_cast<int>(lines.size()) >= n_lines)
            break;
        lines.push_back(s);
    }
    return join(lines, "\n");
}

std::string sanitize_court_boilerplate(std::string_view text) {
    // Whitespace-only input comes back unchanged, not stripped.
    if (strip(text).empty())
        return std::string(text);
    const auto& re = regexes();
    std::string t(text);
    // Multi-line notices are removed first, each pattern over the whole text, so a notice split
    // across lines is gone before the line tests see its pieces.
    for (const auto& p : re.multi) t = p.sub(t, "");

    std::vector<std::string_view> kept;
    for (auto line : split_lf(t)) {
        const auto s = strip(line);
        // A run of blank lines shrinks to one kept blank, and no blank is kept before the first
        // text line.
        if (s.empty()) {
            if (!kept.empty() && !strip(kept.back()).empty())
                kept.push_back("");
            continue;
        }
        // The tests use the stripped line, but the original line, with its indentation, is what
        // gets kept.
        if (any_match(re.lines, s) || _is_pure_boilerplate_line(s))
            continue;
        kept.push_back(line);
    }
    // Runs of three or more LFs left behind by removed text become one blank line, and both ends
    // are stripped.
    return std::string(strip(re.three_or_more_lf.sub(join(kept, "\n"), "\n\n")));
}

}  // namespace kestrovan::postprocess
