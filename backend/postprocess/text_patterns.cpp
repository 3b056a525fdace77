/*
 * Holds the page-cleaning patterns as raw text with their flags and compiles them into one shared
 * CleaningRegexes object on first call of cleaning_regexes(). build() compiles each table and
 * fills the struct by aggregate initialisation, so its braces must follow the field order of
 * CleaningRegexes exactly. A list table gets one set of flags for all of its patterns; each single
 * spec brings its own. Because the object is a function-local static, compilation happens once,
 * and a Regex compile error (std::logic_error) leaves the first call and the ones after it
 * throwing.
 */
#include "backend/postprocess/text_patterns.h"

namespace kestrovan::postprocess {

namespace {
// Ignore-case plus multiline: in Regex the multiline flag also enables PCRE2_ALT_CIRCUMFLEX, so
// `^` and `$` work at every line break.
constexpr std::uint32_t LINES_NOCASE = RE_IGNORECASE | RE_MULTILINE;
}

// Compiled in build() with RE_IGNORECASE only, without multiline. None of these patterns carries
// an anchor.
const std::vector<std::string_view> LINE_DROP_PATTERNS = {
    R"re(Poder Judic[ií]ário)re",
    R"re(TRIBUNAL DE JUSTIÇA)re",
    R"re(TJSP)re",
    R"re(Página\s+\d+\s+de\s+\d+)re",
    R"re(Processo\s*n[ºo]?)re",
    R"re(Assinado digitalmente por)re",
    R"re(Documento\s+assinado\s+digitalmente)re",
    R"re(Este documento é cópia do original)re",
    R"re(Este documento foi assinado)re",
    R"re(Este é um documento)re",
    R"re(Para conferir o original)re",
    R"re(Validação:\s*\w+)re",
    R"re(Chave de Impressão)re",
    R"re(Fls\.\s*\d+)re",
    R"re(Certifico e dou fé)re",
    R"re(Documento digitalizado)re",
    R"re(https?://)re",
    R"re(www\.)re",
    R"re(Código de Autenticidade)re",
    R"re(Para validação,?\s*acesse)re",
};

// Signature stamps written with slash dates. They run before the slash-number
// runs are blanked (which would otherwise destroy the dates they look for).
const PatternSpec SLASH_DATE_STAMP_PATTERNS[5] = {
    {R"re(Este documento é cópia do original,?\s*assinado digitalmente por\s+[^,]+,?\s*liberado nos autos em\s+\d{1,2}/\d{1,2}/\d{4}\s+às\s+\d{1,2}:\d{2}\s*)re",
     LINES_NOCASE},
    {R"re(Este documento é cópia do original,?\s*assinado digitalmente por\s+[^,]+(?:\s+e\s+[^,]+)?,?\s*protocolado em\s+\d{1,2}/\d{1,2}/\d{4}\s+às\s+\d{1,2}:\d{2}\s*,?\s*sob o número\s+\w+\s*\.?\s*)re",
     LINES_NOCASE},
    {R"re(Este documento é cópia do original,?\s*assinado digitalmente por\s+[^,]+,?[^\.]*\d{1,2}/\d{1,2}/\d{4}[^\.]*\.)re",
     LINES_NOCASE},
    {R"re(Polícia Civil do Estado de São Paulo,?\s*em\s+\d{1,2}/\d{1,2}/\d{4}\s+às\s+\d{1,2}:\d{2})re",
     LINES_NOCASE},
    {R"re(^\d{1,2}/\d{1,2}/\d{4}\s+\d{1,2}:\d{2}(?::\d{2})?\s*$)re", LINES_NOCASE},
};

// One match covers a whole run: in "/12 /3 x" the part "/12 /3 " is a single match.
const PatternSpec RE_SLASH_NUMBERS_SPEC = {R"re((?:/\d+\s*)+)re", RE_NONE};
const PatternSpec SQUARE_SYMBOLS_SPEC = {R"re([□■▪▫◻◼]+)re", RE_NONE};
const PatternSpec EMPTY_BRACKETS_SPEC = {R"re(\[\s*\])re", RE_NONE};
// Under PCRE2_UCP, `\b` uses Unicode word characters, so "null" next to an accented letter is not
// matched.
const PatternSpec NULL_WORD_SPEC = {R"re(\bnull\b)re", RE_IGNORECASE};
// Case-sensitive. A word of four or more letters written twice or more with no gap, such as
// "PáginaPágina", matches with "Página" in group 1.
const PatternSpec REPEATED_WORD_SPEC = {R"re(\b([A-Za-zÀ-ÿ]{4,})\1+\b)re", RE_NONE};
// A single-character class: each match is one character, so count() on it gives a number of
// characters, not of runs.
const PatternSpec NOISE_CHARS_SPEC = {R"re([\d/\s\[\]□■\-])re", RE_NONE};
// With multiline, `^` may anchor at any line start. Each optional group takes one header line
// (comarca, foro, vara, address with CEP, opening hours) when it is present.
const PatternSpec COURT_HEADER_SPEC = {
    R"re(^TRIBUNAL DE JUSTI[ÇC]A DO ESTADO DE S[ÃA]O PAULO\s*(?:COMARCA\s+DE\s+[^\n]+\s*)?(?:FORO\s+(?:DE\s+)?[^\n]+\s*)?(?:\d+[ªºa]\s+VARA\s+[^\n]+\s*)?(?:[A-Z]{2,3}\.?\s+[^-\n]+,\s*\d+[^\n]*CEP\s*[\d\-]+\s*)?(?:Hor[áa]rio\s+de\s+Atendimento[^\n]*)?)re",
    LINES_NOCASE};

// Matched ignoring case and per line, in this order.
const std::vector<std::string_view> STAMP_PATTERNS = {
    R"re(Este documento é uma cópia do original,?\s*foi assinado digitalmente por:?\s*[^,\n]+,?\s*[^,\n]*,?\s*certificado[^\n]*\d{1,2}-\d{1,2}-\d{4}\s+\d{1,2}:\d{2})re",
    R"re(Para conferir o original,?\s*acesse o site[^\n]+informe o processo[^\n]+código\s+\w+\s*\.?)re",
    R"re(Chave de Impressão:\s*\w+)re",
    R"re(:\s*\d+\s*$)re",
    R"re(www\.policiacivil\.sp\.gov\.br)re",
    R"re(\b[A-F0-9]{32,}\b)re",
    R"re(Este documento é c[óo]pia do original[^\n]*(?:\n[^\n]*){0,3}c[óo]digo\s+\w+\s*\.?)re",
    R"re(Para conferir o original[^\n]*(?:\n[^\n]*){0,2}c[óo]digo\s+\w+\s*\.?)re",
    R"re(Valida[çc][ãa]o:\s*\w[\w\.\-]+)re",
    R"re(C[óo]digo de Autenticidade[:\s]*\w[\w\.\-]+)re",
    R"re(Documento digitalizado e juntado[^\n]*)re",
    R"re(Certifico e dou f[ée][^\n]*)re",
    R"re(Fls\.\s*\d+[^\n]*)re",
    R"re(Para valida[çc][ãa]o,?\s*acesse[^\n]*)re",
};

// White space other than a line feed, so line breaks survive this step.
const PatternSpec INLINE_BLANKS_SPEC = {R"re([^\S\n]+)re", RE_NONE};
// A line feed, any white space, then at least one more line feed. A run of blank lines, including
// lines holding only spaces, therefore counts as one match.
const PatternSpec BLANK_LINES_SPEC = {R"re(\n\s*\n+)re", RE_NONE};

namespace {

Regex compile(const PatternSpec& spec) {
    return Regex(spec.pattern, spec.flags);
}

// Every pattern in the list gets the same flags, and the results keep the list order.
std::vector<Regex> compile_all(const std::vector<std::string_view>& patterns, std::uint32_t flags) {
    std::vector<Regex> out;
    out.reserve(patterns.size());
    for (auto p : patterns) out.emplace_back(p, flags);
    return out;
}

// Each compile may throw. A throw here escapes from the static initialisation in
// cleaning_regexes().
CleaningRegexes build() {
    std::vector<Regex> slash_dates;
    // Keeps the five slash-date stamps in array order, the order in which they run.
    for (const auto& spec : SLASH_DATE_STAMP_PATTERNS) slash_dates.push_back(compile(spec));
    return CleaningRegexes{
        compile_all(LINE_DROP_PATTERNS, RE_IGNORECASE),
        std::move(slash_dates),
        compile(RE_SLASH_NUMBERS_SPEC),
        compile(SQUARE_SYMBOLS_SPEC),
        compile(EMPTY_BRACKETS_SPEC),
        compile(NULL_WORD_SPEC),
        compile(REPEATED_WORD_SPEC),
        compile(NOISE_CHARS_SPEC),
        compile(COURT_HEADER_SPEC),
        compile_all(STAMP_PATTERNS, LINES_NOCASE),
        compile(INLINE_BLANKS_SPEC),
        compile(BLANK_LINES_SPEC),
    };
}

}  // namespace

// Initialisation of a function-local static is thread-safe in C++11. If build() throws, the static
// stays uninitialised and the next call tries again.
const CleaningRegexes& cleaning_regexes() {
    static const CleaningRegexes compiled = build();
    return compiled;
}

// Returns the same compiled object that cleaning_regexes().slash_numbers holds; it is not a
// separate compilation.
const Regex& _RE_SLASH_NUMBERS() {
    return cleaning_regexes().slash_numbers;
}

}  // namespace kestrovan::postprocess
