// Page-text cleaning: repeated header/footer lines, boilerplate line starts,
// noise and stamp removal, and the Unicode regex semantics they rely on.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "backend/postprocess/text_cleaning.h"
#include "backend/postprocess/text_patterns.h"
#include "backend/postprocess/text_regex.h"
#include "backend/postprocess/text_unicode.h"

using namespace kestrovan::postprocess;

namespace {

// Each page gets seven body lines carrying the page index, so no body line repeats across pages.
// The given line is prepended as the first line of only the first with_line pages, which makes it
// the only candidate for repetition.
std::vector<std::string> pages_with_line(std::size_t total, std::size_t with_line, const std::string& line) {
    std::vector<std::string> pages;
    for (std::size_t i = 0; i < total; ++i) {
        std::string body = "Corpo da folha " + std::to_string(i) + "\nSegunda linha " + std::to_string(i) +
                           "\nTerceira linha " + std::to_string(i) + "\nQuarta " + std::to_string(i) +
                           "\nQuinta " + std::to_string(i) + "\nSexta " + std::to_string(i) + "\nSétima " +
                           std::to_string(i);
        pages.push_back(i < with_line ? line + "\n" + body : body);
    }
    return pages;
}

}  // namespace

// ---------------------------------------------------------------- repeating lines

TEST(RepeatingLines, ThresholdIsSeventyPercentOfAllPages) {
    const std::string header = "Cabeçalho do escritório";
    // With 10 pages, 7 carrying the header is 70 % and is detected, while 6 (60 %) is not.
    auto seven = _detect_repeating_header_footer_lines(pages_with_line(10, 7, header));
    EXPECT_TRUE(seven.count(header));
    auto six = _detect_repeating_header_footer_lines(pages_with_line(10, 6, header));
    EXPECT_FALSE(six.count(header));
}

TEST(RepeatingLines, EmptyPagesCountInThePageNumber) {
    // 7 of 10 pages carry the footer; three pages are empty (scans): still 7 >= 7.
    std::vector<std::string> pages(10);
    // Pages 7 to 9 stay as empty strings. They still count toward the ten pages in the threshold.
    for (int i = 0; i < 7; ++i)
        pages[static_cast<std::size_t>(i)] = "texto " + std::to_string(i) + "\nRodapé fixo";
    EXPECT_TRUE(_detect_repeating_header_footer_lines(pages).count("Rodapé fixo"));
    // Emptying one footer page leaves 6 of 10. Because empty pages stay in the page count, that
    // falls below the threshold.
    pages[6].clear();
    EXPECT_FALSE(_detect_repeating_header_footer_lines(pages).count("Rodapé fixo"));
}

TEST(RepeatingLines, OnlyTheFirstAndLastThreeLinesCount) {
    // The repeated line is the fourth of seven lines on every page.
    std::vector<std::string> pages(4, "a1\na2\na3\nMeio repetido\nz1\nz2\nz3");
    // Appending the index changes only the last line, so "z3" differs on every page while "a1" and
    // "z2" still repeat. "Meio repetido" is on all four pages but, as the fourth of seven lines,
    // is never looked at.
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i] += std::to_string(i);
    auto lines = _detect_repeating_header_footer_lines(pages);
    EXPECT_FALSE(lines.count("Meio repetido"));
    EXPECT_TRUE(lines.count("a1"));
    EXPECT_TRUE(lines.count("z2"));
}

TEST(RepeatingLines, ALineCountsOncePerPageAndOnePageNeverReachesTwo) {
    // One page of three lines: each line is both in the first and last three.
    auto one = _detect_repeating_header_footer_lines({"Linha A\nLinha B\nLinha C"});
    // On a three-line page, every line is both in the first three and the last three but counts
    // once. One page therefore gives each line a count of 1, below the minimum of two, despite
    // being 100 % of pages.
    EXPECT_TRUE(one.empty());
    // With no repeating lines and no boilerplate, cleaning returns the text unchanged.
    EXPECT_EQ(_clean_page_text("Linha A\nLinha B\nLinha C", one), "Linha A\nLinha B\nLinha C");
    // An empty page list yields an empty set rather than dividing by zero pages.
    EXPECT_TRUE(_detect_repeating_header_footer_lines({}).empty());
}

TEST(RepeatingLines, LinesAreSplitAtEveryUnicodeBreakAndTrimmed) {
    // CR LF, CR, form feed, NEL, LS, PS and the record separator all break lines; NBSP is trimmed.
    std::vector<std::string> pages = {
        "  Cabeçalho\u00a0\r\ncorpo um\fcorpo dois",
        "Cabeçalho\rcorpo três\u2028mais\u2029fim",
        "\u0085Cabeçalho\x1e"
        "corpo quatro",
    };
    // After splitting at the listed breaks and trimming NBSP, every page starts with "Cabeçalho".
    // Each body piece occurs once, so the whole result set is exactly that one line.
    auto lines = _detect_repeating_header_footer_lines(pages);
    EXPECT_EQ(lines, (std::set<std::string>{"Cabeçalho"}));
}

// ---------------------------------------------------------------- page cleaning

TEST(CleanPage, HeaderAndPageNumberOnlyGivesEmptyText) {
    // Both the court header line and "Página 3 de 10" are boilerplate, so nothing is left. A page
    // of only blanks and tabs also cleans to an empty string.
    EXPECT_EQ(_clean_page_text("TRIBUNAL DE JUSTIÇA DO ESTADO DE SÃO PAULO\nPágina 3 de 10", {}), "");
    EXPECT_EQ(_clean_page_text("", {}), "");
    EXPECT_EQ(_clean_page_text(" \n\t\n", {}), "");
}

// Each case puts its line between two fixed lines, and "dropped" says whether cleaning must remove
// it.
struct DropCase {
    const char* line;
    bool dropped;
};

class CleanPageLineStarts : public ::testing::TestWithParam<DropCase> {};

TEST_P(CleanPageLineStarts, DropsBoilerplateLineStartsIgnoringCase) {
    const auto& c = GetParam();
    const std::string page = std::string("Texto antes do teste\n") + c.line + "\nTexto depois do teste";
    // A kept line is expected in stripped form, because cleaning trims every line before joining.
    const std::string kept =
        "Texto antes do teste\n" + std::string(strip(c.line)) + "\nTexto depois do teste";
    EXPECT_EQ(_clean_page_text(page, {}), c.dropped ? "Texto antes do teste\nTexto depois do teste" : kept)
        << c.line;
}

// Near misses pin the patterns. "Processo nº" is dropped but "Processo:" is kept. "PÁGINA 3 DE 10"
// is dropped but "Página 3" is kept. "Validação:" is dropped but "Validação pendente" is kept.
// Leading blanks and a doubled inner space still match, and case is ignored, including on accented
// letters.
INSTANTIATE_TEST_SUITE_P(
    Table, CleanPageLineStarts,
    ::testing::Values(DropCase{"Fls. 12", true}, DropCase{"fls.12 verso", true},
                      DropCase{"www.tjsp.jus.br/esaj", true}, DropCase{"https://esaj.tjsp.jus.br", true},
                      DropCase{"Processo nº 123", true}, DropCase{"Processo:", false},
                      DropCase{"PÁGINA 3 DE 10", true}, DropCase{"Página 3", false},
                      DropCase{"PODER JUDICIÁRIO", true}, DropCase{"poder judiciário", true},
                      DropCase{"TJSP - Foro Central", true},
                      DropCase{"  Assinado digitalmente por FULANO", true},
                      DropCase{"Documento  assinado digitalmente", true}, DropCase{"Validação: X1", true},
                      DropCase{"Validação pendente", false}, DropCase{"Para validação acesse o site", true},
                      DropCase{"Código de Autenticidade ABC", true}, DropCase{"Certifico e dou fé que", true},
                      DropCase{"Processos apensos", false}, DropCase{"Chave de Impressão", true},
                      DropCase{"Este é um documento", true}, DropCase{"Documento digitalizado", true}));

// The repeating line matches after trimming. Blank lines vanish, and the inner tab of
// "Segunda\tlinha" ends up as a single space.
TEST(CleanPage, RemovesRepeatingLinesAndJoinsTrimmedLines) {
    std::set<std::string> repeating = {"Escritório Silva Advogados"};
    EXPECT_EQ(_clean_page_text("  Escritório Silva Advogados \n\n   Primeira linha  \n\n\nSegunda\tlinha\n",
                               repeating),
              "Primeira linha\nSegunda linha");
}

// ---------------------------------------------------------------- sanitizing

TEST(Sanitize, SlashNumberRunsBecomeOneBlankAndLineEndTimesLoseTheirMinutes) {
    // A run such as "/03/2024" is dropped after the leading "12", and "14:30" at the end of the
    // line keeps only "14". "Folhas/12/13" loses the whole slash run. An ordinal like "5º" is
    // untouched.
    EXPECT_EQ(_sanitize_text_for_ai("Protocolado em 12/03/2024 às 14:30"), "Protocolado em 12 às 14");
    EXPECT_EQ(_sanitize_text_for_ai("Folhas/12/13 do processo"), "Folhas do processo");
    EXPECT_EQ(_sanitize_text_for_ai("Art. 5º, inciso II"), "Art. 5º, inciso II");
}

TEST(Sanitize, SquaresEmptyBracketsAndNullDisappear) {
    // Square glyphs and "[ ]" are removed, and NULL or null is removed as a whole word in any
    // case. The freed blanks collapse to one. "nullidade" survives because the match needs word
    // boundaries.
    EXPECT_EQ(_sanitize_text_for_ai("Texto□■ útil [ ] com NULL e null aqui"), "Texto útil com e aqui");
    EXPECT_EQ(_sanitize_text_for_ai("A nullidade do ato"), "A nullidade do ato");
    EXPECT_EQ(_sanitize_text_for_ai("Marcas ▪▫◻◼ fim"), "Marcas fim");
}

TEST(Sanitize, DoubledWordsOfFourOrMoreLettersCollapse) {
    // A word of four or more letters written twice or more in a row keeps one copy, so
    // "processoprocessoprocesso" becomes "processo". "abcabc" repeats a three-letter unit and
    // stays as written.
    EXPECT_EQ(_sanitize_text_for_ai("PETIÇÃOPETIÇÃO INICIAL"), "PETIÇÃO INICIAL");
    EXPECT_EQ(_sanitize_text_for_ai("o processoprocessoprocesso segue"), "o processo segue");
    EXPECT_EQ(_sanitize_text_for_ai("abcabc fica"), "abcabc fica");
    // Case as written: a different case is not a repetition.
    EXPECT_EQ(_sanitize_text_for_ai("PeçaPEÇA junta"), "PeçaPEÇA junta");
}

TEST(Sanitize, NoiseLinesAreDropped) {
    // A line of only numbers, slashes, dashes and empty brackets is noise and disappears together
    // with its line break.
    EXPECT_EQ(_sanitize_text_for_ai("Antes\n12 / 13 / 14 - [ ]\nDepois"), "Antes\nDepois");
    // 3 useful characters of 10 are exactly 30 %: kept; 2 of 10 are not.
    EXPECT_EQ(_sanitize_text_for_ai("abc 1234 5"), "abc 1234 5");
    EXPECT_EQ(_sanitize_text_for_ai("ab 12345 6"), "");
}

TEST(Sanitize, BlanksAndBlankLinesAreNormalised) {
    // Three or more line breaks shrink to one blank line. Runs of tabs, blanks and NBSP become one
    // space, and trailing blanks are cut. Empty or blank-only input gives "".
    EXPECT_EQ(_sanitize_text_for_ai("Primeiro parágrafo.\n\n\n\nSegundo\t\t  parágrafo.\u00a0fim  "),
              "Primeiro parágrafo.\n\nSegundo parágrafo. fim");
    EXPECT_EQ(_sanitize_text_for_ai(""), "");
    EXPECT_EQ(_sanitize_text_for_ai("  \n \n"), "");
}

TEST(Sanitize, CourtHeaderBlockIsRemoved) {
    const std::string text =
        "Tribunal de Justiça do Estado de São Paulo\n"
        "COMARCA DE SÃO PAULO\n"
        "FORO CENTRAL CÍVEL\n"
        "2ª VARA CÍVEL\n"
        "Av. Paulista, 1000 - Bela Vista - CEP 01310-100\n"
        "Horário de Atendimento ao Público: das 12h30min às 19h00min\n"
        "DECISÃO\nVistos.";
    // The tribunal, comarca, foro, vara, address-with-CEP and opening-hours lines form one header
    // block and are removed. The text then starts at the first real line, "DECISÃO".
    EXPECT_EQ(_sanitize_text_for_ai(text), "DECISÃO\nVistos.");
}

TEST(Sanitize, StampsAreRemoved) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"Texto. Chave de Impressão: AB12CD fim", "Texto. fim"},
        {"Hash 0123456789abcdef0123456789ABCDEF99 fim", "Hash fim"},
        {"Início\nEste documento é cópia do original, assinado por X\nconferir em site\ninforme o processo 1 "
         "e "
         "código AB12C.\nFim",
         "Início\n\nFim"},
        {"Para conferir o original, acesse o site https://x, informe o processo 1 e código XYZ9. Depois",
         "Depois"},
        {"Valor pago. Validação: AB-12.34 ok", "Valor pago. ok"},
        {"Código de Autenticidade: 7F3A.99 fim", "fim"},
        {"Documento digitalizado e juntado aos autos em 2024\nResto", "Resto"},
        {"Certifico e dou fé que o prazo decorreu\nResto", "Resto"},
        {"Observação\nFls. 12 - verso\nResto", "Observação\n\nResto"},
        {"Para validação acesse o portal\nResto", "Resto"},
        {"Consulte www.policiacivil.sp.gov.br hoje", "Consulte hoje"},
        {"Horário: 14\nseguinte", "Horário\nseguinte"},
    };
    // Each stamp is cut to its end marker. Examples: the print key, a 38-character hex hash, and
    // the "cópia do original" notice up to "código AB12C." across three lines. The latter and the
    // folio line leave an empty line in place. The URL-bearing "Para conferir" sentence is removed
    // with the blank after it.
    for (const auto& c : cases) EXPECT_EQ(_sanitize_text_for_ai(c.in), c.out) << c.in;
}

TEST(Sanitize, SlashDateSignatureStampsAreRemovedWhole) {
    // The signature stamp is cut through its date and time. The " ." after the time remains on its
    // own line. In the second case the stamp also swallows ", sob o número WXYZ1234." up to the
    // next sentence. A police-station stamp line and a bare date-and-time line are emptied but
    // keep their place.
    EXPECT_EQ(_sanitize_text_for_ai(
                  "Vistos.\nEste documento é cópia do original, assinado digitalmente por FULANO DE "
                  "TAL, liberado nos autos em 12/03/2024 às 14:30 .\nDecido."),
              "Vistos.\n.\nDecido.");
    EXPECT_EQ(_sanitize_text_for_ai(
                  "Inicial. Este documento é cópia do original, assinado digitalmente por FULANO e "
                  "BELTRANO, protocolado em 1/2/2024 às 9:05 , sob o número WXYZ1234. Pedido"),
              "Inicial. Pedido");
    EXPECT_EQ(
        _sanitize_text_for_ai("Boletim.\nPolícia Civil do Estado de São Paulo, em 05/06/2023 às 10:15\nFim"),
        "Boletim.\n\nFim");
    EXPECT_EQ(_sanitize_text_for_ai("Ato\n12/03/2024 14:30:59\nFim"), "Ato\n\nFim");
}

// ---------------------------------------------------------------- regex semantics

TEST(UnicodeRegex, ClassesAndCaseFoldingCoverUnicode) {
    // Word, digit and space classes are Unicode-aware: "ação" is all word characters, Arabic-Indic
    // digits count as digits, and an em space counts as space. Case folding also covers accented
    // capitals.
    EXPECT_TRUE(Regex(R"(^\w+$)").search("ação"));
    EXPECT_TRUE(Regex(R"(\bnull\b)", RE_IGNORECASE).search("é NULL."));
    EXPECT_FALSE(Regex(R"(\bnull\b)", RE_IGNORECASE).search("énull"));  // é is a word character
    EXPECT_TRUE(Regex("ÇÃO", RE_IGNORECASE).search("petição"));
    EXPECT_TRUE(Regex(R"(^\d+$)").search("١٢"));  // Arabic-Indic digits
    EXPECT_TRUE(Regex(R"(^\s$)").search("\u2003"));
    // `.` stops at LF only; `^` per line also matches after a final LF.
    EXPECT_EQ(Regex("^x?", RE_MULTILINE).sub("a\nb\n", "-"), "-a\n-b\n-");
    // Only "a\rb" matches, because "." stops only at LF and so accepts CR.
    EXPECT_EQ(Regex(R"(a.b)").count("a\rb a\nb"), 1u);
    // match() holds at the start only, search() anywhere.
    EXPECT_FALSE(Regex("fls", RE_IGNORECASE).match("as fls. 2"));
    EXPECT_TRUE(Regex("fls", RE_IGNORECASE).search("as fls. 2"));
    EXPECT_TRUE(Regex("FLS", RE_IGNORECASE).match("fls. 2"));
}

// Four threads each run the sanitizer 50 times on the same input and must all match a
// single-threaded result. The input mixes a doubled word, a folio line, a date and a long run to
// exercise several patterns.
TEST(UnicodeRegex, CompiledPatternsAreSharedSafelyBetweenThreads) {
    const std::string text = "PETIÇÃOPETIÇÃO INICIAL\nFls. 3\n12/03/2024 às 14:30 protocolado\n" +
                             std::string(2000, 'x') + "\nnull";
    const std::string expected = _sanitize_text_for_ai(text);
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 50; ++k) results[t] = _sanitize_text_for_ai(text);
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
    // The expected text pins the result: the doubled word collapses, the folio line leaves an
    // empty line, and "12/03/2024" becomes "12". "14:30" keeps its minutes here because it is not
    // at the end of its line.
    EXPECT_EQ(expected.rfind("PETIÇÃO INICIAL\n\n12 às 14:30 protocolado\nxxx", 0), 0u)
        << expected.substr(0, 60);
}

TEST(UnicodeRegex, InvalidUtf8IsRepairedNotFatal) {
    // Each invalid byte is replaced by U+FFFD (EF BF BD). This covers both the stray \xff and the
    // lead byte \xc3 cut off at the end.
    EXPECT_EQ(to_valid_utf8("a\xff"
                            "b\xc3"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // Malformed input reaches the regexes without an exception.
    EXPECT_NO_THROW(_sanitize_text_for_ai("texto \xff\xfe quebrado"));
}
