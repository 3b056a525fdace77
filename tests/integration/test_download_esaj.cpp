// The e-SAJ case-file download on the simulated portal: the stored names, the
// existing-file rule, the audit, the viewer tab closed, and each fallback the
// portal's pages can make necessary.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/automation/download_esaj.h"
#include "tests/integration/test_download_cases.h"
#include "tests/integration/test_download_env.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;

using EsajDownload = DownloadTest;

// An undersized leftover under the final name is replaced by a real PDF. The run logs the
// single-PDF line, records the full path in the audit, queues that same path and closes the viewer
// tab.
TEST_F(EsajDownload, StoresThePdfUnderItsFixedNameRecordsItAndClosesTheViewer) {
    // A PDF of 10240 bytes counts as not downloaded and is fetched again.
    write_file(folder / (E_PLAIN + "_CPOPG.pdf"), std::string(10240, 'x'));
    const std::size_t tabs_before = open_tabs();
    auto ctx = make_context();
    // Asks explicitly for the PDF format together with compression.
    const auto w = work(E_PLAIN, "autos_1g", "CPOPG", {{"download_format", "pdf"}, {"comprimir_pdf", true}});

    ASSERT_TRUE(run_download_autos(ctx, w));

    const fs::path pdf = folder / (E_PLAIN + "_CPOPG.pdf");
    EXPECT_EQ(folder_files(), std::vector<std::string>{E_PLAIN + "_CPOPG.pdf"});
    EXPECT_EQ(read_file(pdf).substr(0, 5), "%PDF-");
    // Strictly larger than 10240 bytes shows the leftover was overwritten by the downloaded file.
    EXPECT_GT(fs::file_size(pdf), 10240u);
    EXPECT_TRUE(host->has("INFO", "Configurando download (Formato: PDF)..."));
    EXPECT_TRUE(host->has("SUCCESS", "PDF único baixado: " + E_PLAIN + "_CPOPG.pdf"));
    const auto* entry = host->audit_.find_process(E_PLAIN);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->pdf_status, "OK");
    // The audit keeps the full path, not only the file name.
    EXPECT_EQ(entry->pdf_file, pdf.string());
    ASSERT_EQ(host->queued.size(), 1u);
    EXPECT_EQ(host->queued[0].path.string(), pdf.string());
    EXPECT_EQ(open_tabs(), tabs_before);
}

// A second-instance request is stored with the CPOSG suffix instead of CPOPG.
TEST_F(EsajDownload, SecondInstanceGetsItsOwnName) {
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(E_PLAIN, "autos_2g", "CPOSG")));
    EXPECT_EQ(folder_files(), std::vector<std::string>{E_PLAIN + "_CPOSG.pdf"});
}

// For each format, a file above the size limit under that format's name makes the run skip the
// portal entirely. The audit stays "Pendente" here, whereas the eproc flow records an existing PDF
// as OK.
TEST_F(EsajDownload, AFileAlreadyThereIsNotFetchedAgainPerFormat) {
    struct Row {
        std::string format;
        std::string existing;  // name written before the run (10241 bytes)
    };
    // The PDF name carries the CPOPG suffix while the ZIP name is the bare case number; the first
    // row's PDF stays on disk during the second row.
    for (const Row& row : {Row{"pdf", "_CPOPG.pdf"}, Row{"zip", ".zip"}}) {
        SCOPED_TRACE(row.format);
        // Clears only the log, so has() sees just this row's lines; earlier files and audit
        // entries remain.
        host->lines.clear();
        write_file(folder / (E_PLAIN + row.existing), std::string(10241, 'x'));
        auto ctx = make_context();
        ASSERT_TRUE(run_download_autos(ctx, work(E_PLAIN, "autos_1g", "CPOPG", {{"download_format", row.format}})));
        EXPECT_TRUE(host->has("INFO", "Autos já baixados: " + E_PLAIN + row.existing + " (0.0 MB) - Pulando download."));
        // No navigation line shows that the portal was never opened.
        EXPECT_FALSE(host->has_part("Navegando para"));
        EXPECT_EQ(host->audit_.find_process(E_PLAIN)->pdf_status, "Pendente");
    }
}

// An existing PDF, even one of 20000 bytes, does not count for a ZIP request: the ZIP is still
// fetched and stored as <case>.zip.
TEST_F(EsajDownload, AZipAskedForIsStoredUnderTheZipNameDespiteAnExistingPdf) {
    write_file(folder / (E_PLAIN + "_CPOPG.pdf"), std::string(20000, 'x'));
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(E_PLAIN, "autos_1g", "CPOPG", {{"download_format", "zip"}})));
    const fs::path zip = folder / (E_PLAIN + ".zip");
    ASSERT_TRUE(fs::exists(zip));
    // "PK" is the signature every ZIP archive begins with.
    EXPECT_EQ(read_file(zip).substr(0, 2), "PK");
    EXPECT_TRUE(host->has("INFO", "Selecionando opção: Um arquivo para cada documento (ZIP)"));
}

// One fallback case: name becomes the test's name, stored_suffix appended to the case number gives
// the only file expected, and expected_line shows which branch ran.
struct FallbackRow {
    std::string name;
    std::string case_number;
    std::string stored_suffix;
    std::string expected_line;  // a line that only this branch logs
};

class EsajFallback : public DownloadTest, public ::testing::WithParamInterface<FallbackRow> {};

// Each row must end with exactly its stored file, its branch's log line and an OK audit.
TEST_P(EsajFallback, DownloadsThroughTheBranch) {
    const auto& row = GetParam();
    // Only the split-number case shows a CAPTCHA, so only that case gets a log hook.
    if (row.case_number == E_SPLIT) {
        // The user ticks "Não sou um robô" when told to.
        host->on_log = [this](const HostLine& line) {
            // The hook reacts to the log line announcing the CAPTCHA and ticks the box on the page
            // as the user would, which lets the flow log "CAPTCHA resolvido pelo usuário.".
            if (line.message.find("CAPTCHA detectado") != std::string::npos) {
                page.locator("#captchaNaoSouRobo").check();
            }
        };
    }
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(row.case_number, "autos_1g", "CPOPG")));
    EXPECT_EQ(folder_files(), std::vector<std::string>{row.case_number + row.stored_suffix});
    EXPECT_TRUE(host->has_part(row.expected_line)) << row.expected_line;
    EXPECT_EQ(host->audit_.find_process(row.case_number)->pdf_status, "OK");
}

// The lambda names each instance after its row, so googletest requires the names to stay unique
// and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Branches, EsajFallback,
    ::testing::Values(
        FallbackRow{"LaterDefinitions", E_LATER, "_CPOPG.pdf", "Botão 'Continuar' clicado via seletor padrão"},
        FallbackRow{"NoOptionsDialog", E_NO_OPTIONS, "_CPOPG.pdf", "Modal não apareceu, tentando continuar"},
        FallbackRow{"LateSaveButton", E_LATE_SAVE, "_CPOPG.pdf", "Botão 'Salvar documento' não apareceu em 5 minutos"},
        FallbackRow{"PdfRefusedSoZip", E_REFUSED, ".zip", "Falha ao selecionar PDF único. Tentando ZIP como fallback..."},
        FallbackRow{"SaveButtonByCatalogue", E_NO_FINAL, "_CPOPG.pdf",
                    "Botão 'Salvar documento' clicado via find_element_robustly"},
        FallbackRow{"AmbiguousList", E_LIST, "_CPOPG.pdf", "[SelecaoAmbigua]"},
        FallbackRow{"SplitNumberAndCaptcha", E_SPLIT, "_CPOPG.pdf", "CAPTCHA resolvido pelo usuário."}),
    [](const ::testing::TestParamInfo<FallbackRow>& param_info) { return param_info.param.name; });

// With DOWNLOAD_ONLY_MODE on, the ZIP fallback for a refused PDF stays a ZIP: no line mentions a
// PDF conversion and nothing is queued.
TEST_F(EsajDownload, PdfRefusedGivesAZipWithoutTheConversionNote) {
    host->engine().DOWNLOAD_ONLY_MODE = true;
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(E_REFUSED, "autos_1g", "CPOPG")));
    EXPECT_TRUE(fs::exists(folder / (E_REFUSED + ".zip")));
    EXPECT_FALSE(host->has_part("conversão para PDF"));
    EXPECT_TRUE(host->queued.empty());
}

// The ambiguous search result is also stored in the audit's selection mode.
TEST_F(EsajDownload, AnAmbiguousSearchIsRecordedInTheAudit) {
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(E_LIST, "autos_1g", "CPOPG")));
    EXPECT_EQ(host->audit_.find_process(E_LIST)->selection_mode, "ambiguous");
}

// A download that arrives empty is rejected. The error is logged under the final PDF name, the
// audit gets "ERRO" with one error, no file is kept and the viewer tab is closed.
TEST_F(EsajDownload, AnEmptyDownloadFailsIsRecordedAsErrorAndLeavesNoFile) {
    const std::size_t tabs_before = open_tabs();
    auto ctx = make_context();
    const auto w = work(E_EMPTY, "autos_1g", "CPOPG");
    EXPECT_FALSE(run_download_autos(ctx, w));
    EXPECT_TRUE(host->has("ERROR", "Arquivo baixado parece estar corrompido ou vazio: " + E_EMPTY + "_CPOPG.pdf"));
    const auto* entry = host->audit_.find_process(E_EMPTY);
    EXPECT_EQ(entry->pdf_status, "ERRO");
    EXPECT_EQ(entry->errors, std::vector<std::string>{"Arquivo corrompido ou vazio"});
    EXPECT_TRUE(folder_files().empty());
    EXPECT_EQ(open_tabs(), tabs_before);

    // The worker's second attempt meets the same portal and fails the same way,
    // without taking a leftover for a download.
    host->lines.clear();
    // The same context and work item run again, as a worker retry would run them.
    EXPECT_FALSE(run_download_autos(ctx, w));
    // The first run's rejected file must not remain to be taken for an existing download.
    EXPECT_FALSE(host->has_part("Autos já baixados"));
    // Each failed run adds one error, so the audit now holds two.
    EXPECT_EQ(host->audit_.errors().size(), 2u);
}

// A case number the portal does not know fails without a file and leaves its audit entry at
// "Pendente".
TEST_F(EsajDownload, AnUnknownCaseFailsWithoutTouchingTheAudit) {
    auto ctx = make_context();
    const std::string unknown = "0099999-99.2020.8.26.0100";
    EXPECT_FALSE(run_download_autos(ctx, work(unknown, "autos_1g", "CPOPG")));
    EXPECT_EQ(host->audit_.find_process(unknown)->pdf_status, "Pendente");
    EXPECT_TRUE(folder_files().empty());
}

// Only the last extension counts, in any letter case: "autos.pdf.zip" is not a PDF, and neither is
// a name with no extension.
TEST(EsajDownloadNames, SuggestedExtensionDecidesTheName) {
    EXPECT_TRUE(downloads::has_pdf_extension("Autos 1 - 1º Grau.pdf"));
    EXPECT_TRUE(downloads::has_pdf_extension("AUTOS.PDF"));
    EXPECT_FALSE(downloads::has_pdf_extension("autos.zip"));
    EXPECT_FALSE(downloads::has_pdf_extension("autos"));
    EXPECT_FALSE(downloads::has_pdf_extension("autos.pdf.zip"));
}

}  // namespace
}  // namespace kestrovan::test
