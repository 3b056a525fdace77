// Layout-aware clean text: MuPDF blocks by position and wording on a real
// three-page court document, the line-position fallbacks, the first body
// lines, the line tests and the boilerplate removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/layout_utils.h"
#include "tests/support/test_support.h"

using namespace kestrovan::postprocess;

namespace {

// KV_TEXT_TEST_DATA must be defined at build time as the folder holding the court-document
// fixture.
const std::filesystem::path CASE_FILE = std::filesystem::path(KV_TEXT_TEST_DATA) / "case_file.pdf";

const std::string HEADER_BLOCK =
    "TRIBUNAL DE JUSTIÇA DO ESTADO DE SÃO PAULO COMARCA DE SÃO PAULO FORO CENTRAL CÍVEL - 2ª VARA CÍVEL";
const std::string STAMP_BLOCK =
    "Este documento é cópia do original, assinado digitalmente por MARIA DA SILVA, liberado nos autos em "
    "12/03/2024 às 14:30 . Para conferir o original, acesse o site "
    "https://esaj.tjsp.jus.br/pastadigital/pg/abrirConferenciaDocumento.do, informe o processo "
    "1234567-89.2024.8.26.0100 e código 5A3F2B1.";

// Text plus both marks lets one EXPECT_EQ compare a whole page's classification. PrintTo makes
// gtest show failing blocks readably instead of as raw bytes.
struct BlockClass {
    std::string text;
    bool header;
    bool footer;
    bool operator==(const BlockClass&) const = default;
};

void PrintTo(const BlockClass& b, std::ostream* os) {
    *os << "{" << b.text << ", H=" << b.header << ", F=" << b.footer << "}";
}

}  // namespace

TEST(LayoutMupdf, BlocksAreZonedByPositionAndWording) {
    ASSERT_TRUE(_HAS_MUPDF);
    auto pages = extract_layout_mupdf(CASE_FILE);
    ASSERT_EQ(pages.size(), 3u);
    const auto& p = pages[0];
    EXPECT_EQ(p.page_num, 0);
    EXPECT_DOUBLE_EQ(p.width, 595);
    EXPECT_DOUBLE_EQ(p.height, 842);
    EXPECT_DOUBLE_EQ(p.header_zone_y, 842 * 0.12);
    EXPECT_DOUBLE_EQ(p.footer_zone_y, 842 * 0.9);

    std::vector<BlockClass> got;
    for (const auto& b : p.blocks) {
        EXPECT_EQ(b.page_num, 0);
        EXPECT_LT(b.y0, b.y1);
        got.push_back({b.text, b.is_header, b.is_footer});
    }
    // A block can be marked by its position or by its wording, and one block can carry both marks,
    // as the stamp shows.
    const std::vector<BlockClass> expected = {
        {HEADER_BLOCK, true, false},  // top 12 % of the page
        {"Processo nº 1234567-89.2024.8.26.0100 Classe: Procedimento Comum Cível", true, false},  // wording
        {"DECISÃO", false, false},
        {"Vistos. Trata-se de ação de cobrança ajuizada por MARIA DA SILVA contra BANCO EXEMPLO S.A. Defiro "
         "a "
         "tutela de urgência requerida às fls. 12/15, nos termos do Art. 300 do CPC.",
         false, true},                                           // "fls. 12" reads as a sheet number
        {"Poder Judiciário - decisão registrada", true, false},  // mid page, header wording
        {"Consulta realizada no sistema e-SAJ.", false, true},   // mid page, footer wording
        {"Intime-se. São Paulo, 12 de março de 2024.", false, false},
        {STAMP_BLOCK, true, true},  // bottom 10 %, and it names the case number
        {"Página 1 de 3", false, true},
    };
    EXPECT_EQ(got, expected);
    // The middle of the header block lies at about 5 % of the height; "Poder Judiciário" at about 36 %.
    EXPECT_LT((p.blocks[0].y0 + p.blocks[0].y1) / 2, 0.12 * 842);
    EXPECT_GT((p.blocks[4].y0 + p.blocks[4].y1) / 2, 0.3 * 842);
}

// A limit of 0 reads every page, and a limit above the page count stops at the 3 pages there are.
TEST(LayoutMupdf, MaxPagesLimitsThePagesRead) {
    EXPECT_EQ(extract_layout_mupdf(CASE_FILE, 1).size(), 1u);
    EXPECT_EQ(extract_layout_mupdf(CASE_FILE, 2).size(), 2u);
    EXPECT_EQ(extract_layout_mupdf(CASE_FILE, 9).size(), 3u);
    EXPECT_EQ(extract_layout_mupdf(CASE_FILE, 0).size(), 3u);
}

// Unreadable or missing files give empty results instead of throwing.
TEST(LayoutMupdf, UnreadableFileGivesNothing) {
    kestrovan::test::TempDir dir;
    kestrovan::test::write_file(dir / "x.pdf", "%PDF-1.4 broken");
    EXPECT_TRUE(extract_layout_mupdf(dir / "x.pdf").empty());
    EXPECT_TRUE(extract_layout_mupdf(dir / "missing.pdf").empty());
    EXPECT_TRUE(extract_clean_text(dir / "missing.pdf").empty());
    EXPECT_EQ(extract_first_body_lines(dir / "missing.pdf"), "");
}

TEST(CleanTextMupdf, PartsFollowTheBlockMarks) {
    auto pages = extract_clean_text(CASE_FILE);
    ASSERT_EQ(pages.size(), 3u);
    const auto& c = pages[0];
    // A block marked both header and footer (the stamp) goes only into header_text. Body text is
    // made only of blocks with neither mark, kept in page order.
    EXPECT_EQ(c.header_text, HEADER_BLOCK +
                                 "\nProcesso nº 1234567-89.2024.8.26.0100 Classe: Procedimento Comum Cível"
                                 "\nPoder Judiciário - decisão registrada\n" +
                                 STAMP_BLOCK);
    EXPECT_EQ(c.body_text, "DECISÃO\nIntime-se. São Paulo, 12 de março de 2024.");
    EXPECT_EQ(
        c.footer_text,
        "Vistos. Trata-se de ação de cobrança ajuizada por MARIA DA SILVA contra BANCO EXEMPLO S.A. Defiro a "
        "tutela de urgência requerida às fls. 12/15, nos termos do Art. 300 do CPC.\n"
        "Consulta realizada no sistema e-SAJ.\nPágina 1 de 3");
    // The nine blocks joined by newlines give 8 line breaks.
    EXPECT_EQ(std::count(c.full_text.begin(), c.full_text.end(), '\n'), 8);
    // The last page holds only the header, the stamp and the page number.
    EXPECT_EQ(pages[2].body_text, "");
    EXPECT_EQ(pages[2].footer_text, "Página 3 de 3");
}

TEST(CleanTextFallbacks, TextExtractorAndPdfLibraryUseLinePositions) {
    // The last argument picks one of the two fallback paths, and only two pages are read. These
    // paths judge lines by position, not by MuPDF blocks.
    for (bool extractor : {true, false}) {
        auto pages = _extract_clean_text_with(CASE_FILE, 2, false, extractor);
        ASSERT_EQ(pages.size(), 2u) << extractor;
        const auto& c = pages[0];
        // "COMARCA DE SÃO PAULO" is among the first four lines but is no header line.
        EXPECT_NE(c.header_text.find("TRIBUNAL DE JUSTIÇA DO ESTADO DE SÃO PAULO"), std::string::npos);
        EXPECT_NE(c.header_text.find("2ª VARA CÍVEL"), std::string::npos);
        EXPECT_EQ(c.header_text.find("COMARCA"), std::string::npos);
        EXPECT_NE(c.body_text.find("COMARCA DE SÃO PAULO"), std::string::npos);
        // "Poder Judiciário" far down the page stays in the body.
        EXPECT_NE(c.body_text.find("Poder Judiciário - decisão registrada"), std::string::npos);
        EXPECT_NE(c.footer_text.find("Página 1 de 3"), std::string::npos);
        EXPECT_NE(c.full_text.find("Intime-se."), std::string::npos);
    }
    auto extractor = _extract_clean_text_with(CASE_FILE, 0, false, true);
    ASSERT_EQ(extractor.size(), 3u);
    // On this path the header block is split into lines. The "COMARCA" line is left out of the
    // header, and the footer takes the last stamp lines.
    EXPECT_EQ(extractor[0].header_text,
              "TRIBUNAL DE JUSTIÇA DO ESTADO DE SÃO PAULO\nFORO CENTRAL CÍVEL - 2ª VARA CÍVEL\n"
              "Processo nº 1234567-89.2024.8.26.0100");
    EXPECT_EQ(extractor[0].footer_text,
              "Para conferir o original, acesse o site "
              "https://esaj.tjsp.jus.br/pastadigital/pg/abrirConferenciaDocumento.do,\n"
              "informe o processo 1234567-89.2024.8.26.0100 e código 5A3F2B1.\nPágina 1 de 3");
}

TEST(CleanTextFallbacks, LinePositionRules) {
    // "TRIBUNAL DE JUSTIÇA" as line number 4 is body; a header line among the first four is header.
    auto c = _clean_text_from_page_text(5, "a\nb\nc\nPODER JUDICIÁRIO\nTRIBUNAL DE JUSTIÇA\nd\ne\nf\ng\nh");
    EXPECT_EQ(c.page_num, 5);
    EXPECT_EQ(c.header_text, "PODER JUDICIÁRIO");
    EXPECT_EQ(c.body_text, "a\nb\nc\nTRIBUNAL DE JUSTIÇA\nd\ne\nf\ng\nh");
    EXPECT_EQ(c.footer_text, "");
    // Two lines: the second (number 1 >= 2 - 3) is a page number, so a footer; lines stay untrimmed.
    auto two = _clean_text_from_page_text(0, "  Corpo do texto \n12");
    EXPECT_EQ(two.body_text, "  Corpo do texto ");
    EXPECT_EQ(two.footer_text, "12");
    EXPECT_EQ(two.full_text, "  Corpo do texto \n12");
    // A footer line before the last three lines is body.
    auto early = _clean_text_from_page_text(0, "Página 1 de 9\nx\ny\nz\nw");
    EXPECT_EQ(early.footer_text, "");
}

TEST(FirstBodyLines, TakesUpToNTrimmedNonEmptyLines) {
    // Only two body lines exist on the first page, so the default count yields both.
    EXPECT_EQ(extract_first_body_lines(CASE_FILE), "DECISÃO\nIntime-se. São Paulo, 12 de março de 2024.");
    EXPECT_EQ(extract_first_body_lines(CASE_FILE, 1), "DECISÃO");
}

// One row per line, giving its expected header, footer and pure-boilerplate results.
struct LineCase {
    const char* line;
    bool header;
    bool footer;
    bool pure;
};

TEST(LineTests, HeaderFooterAndPureBoilerplate) {
    // The header test accepts "Justica" without its accent and ignores leading spaces. "Processo"
    // needs "n." and a case number, so "Processo 123" fails. One line can be both footer and pure
    // boilerplate. A lowercase address counts as pure boilerplate, but the same address in
    // capitals does not.
    const std::vector<LineCase> cases = {
        {"", false, false, false},
        {"   ", false, false, false},
        {"PODER JUDICIÁRIO", true, false, false},
        {"Tribunal de Justica de São Paulo", true, false, false},
        {"Foro Regional de Santana", true, false, false},
        {"  3ª Vara Cível", true, false, false},
        {"Ministério Público do Estado", true, false, false},
        {"Processo n. 1234567-89.2024", true, false, false},
        {"Processo 123", false, false, false},
        {"Página 2/10", false, true, false},
        {"fl. 33", false, true, true},
        {"  42  ", false, true, false},
        {"Sistema eSAJ", false, true, false},
        {"Assinado eletronicamente por JOÃO", false, true, true},
        {"Signatário: FULANO", false, true, true},
        {"protocolado em 01/02/2024", false, true, true},
        {", sob o número 123", false, true, true},
        {"https://exemplo.com/x", false, false, true},
        {"HTTPS://EXEMPLO.COM/X", false, false, false},
        {"1234567-89.2024.8.26.0100 e código ABC1", false, false, true},
        {"e código 7XYZ.", false, false, true},
        {"Chave de consulta: 99", false, true, true},
        {"Texto comum de uma petição", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_is_header_line(c.line), c.header) << "header: " << c.line;
        EXPECT_EQ(_is_footer_line(c.line), c.footer) << "footer: " << c.line;
        EXPECT_EQ(_is_pure_boilerplate_line(c.line), c.pure) << "pure: " << c.line;
    }
}

TEST(CourtBoilerplate, RemovesNoticesLinesAndLinks) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A removed notice on its own line leaves an empty line behind. Spaces around text removed
    // mid-line are kept, as the double space in "Ver  agora" shows. The first line loses its
    // leading spaces but keeps its trailing ones.
    const std::vector<Case> cases = {
        // The verification notice, on one line or spread over two.
        {"Decisão.\nPara conferir o original, acesse pastadigital, informe o processo e o código ABC.\nFim.",
         "Decisão.\n\nFim."},
        {"Decisão.\nPara conferir o original, acesse\npastadigital, informe o processo e o código ABC. Fim.",
         "Decisão.\n Fim."},
        // A full stop between "original" and "pastadigital": the notice is not removed mid-line.
        {"Texto. Para conferir o original, acesse www.site.com pastadigital, informe o processo e o código "
         "ABC.",
         "Texto. Para conferir o original, acesse www.site.com pastadigital, informe o processo e o código "
         "ABC."},
        // Sheet numbers, page numbers and bare addresses; blank runs shrink to one, none leads.
        {"\n\nPrimeiro.\nfls. 23\n\n\n\nhttps://esaj.tjsp.jus.br/pastadigital/x\nPágina 2 de 5\nPag. "
         "3\n\nSegundo.",
         "Primeiro.\n\nSegundo."},
        {"Assinado eletronicamente por FULANO DE TAL, ID 12345 - texto", "- texto"},
        {"Ver https://eproc1g.tjsp.jus.br/eproc/x?y=1 agora", "Ver  agora"},
        {"Este documento é cópia do original, assinado digitalmente por X, protocolado em\n12/03/2024 às "
         "14:30, sob o "
         "número 1234. Resto",
         "Resto"},
        {"Documento assinado digitalmente conforme MP, verificável em https://x.br/abc texto",
         "em https://x.br/abc texto"},
        {"Linha\n1234567-89.2024.8.26.0100 e código ABC123\nOutra", "Linha\nOutra"},
        {"   Recuo mantido   \nfim", "Recuo mantido   \nfim"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_court_boilerplate(c.in), c.out) << c.in;
}

TEST(CourtBoilerplate, BlankTextComesBackAsItWas) {
    // Whitespace-only input is returned untouched, unlike the leading spaces trimmed from text
    // that has content.
    EXPECT_EQ(sanitize_court_boilerplate("   "), "   ");
    EXPECT_EQ(sanitize_court_boilerplate(""), "");
    EXPECT_EQ(sanitize_court_boilerplate("\n\t\n"), "\n\t\n");
}
