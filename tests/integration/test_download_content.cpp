// What a download must be before it counts, on the simulated portal in a real
// Chromium: an HTML page answered in place of the case file or of a recording,
// on the direct path and through the browser, is refused with a line that
// says so and leaves nothing on disk; a download never replaces a file the
// flow did not judge missing, and in single-folder mode the two instances of
// a case keep two ZIPs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/automation/download_esaj.h"
#include "backend/automation/download_media.h"
#include "tests/integration/test_download_cases.h"
#include "tests/integration/test_download_env.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;

const std::string HTML_PROBLEM = "a resposta foi uma página HTML, não o arquivo; sessão expirada?";

// Where a download came from, per client, for one kind of answer.
std::vector<std::string> clients_served(portal_sim::PortalServer& portal, const std::string& case_number,
                                        const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& d : portal.activity().downloads()) {
        if (d.case_number == case_number && d.kind == kind) out.push_back(d.client);
    }
    return out;
}

struct HtmlRow {
    std::string name;
    std::string system;       // "esaj" or "eproc"
    std::string case_number;
    std::string module_key;   // autos_1g or midias
    bool direct;              // an HTTP session exists
    // Lines (level, exact text) that say what came back, one per path tried.
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<std::string> clients;  // who was served the HTML page, in order
    std::string audit_status;          // the case file's status in the audit ("" for recordings)
    std::string audit_error;
};

class HtmlInPlaceOfTheFile : public DownloadTest, public ::testing::WithParamInterface<HtmlRow> {};

TEST_P(HtmlInPlaceOfTheFile, IsRefusedOnEveryPathAndLeavesNothing) {
    const HtmlRow& row = GetParam();
    if (row.system == "eproc") use_eproc();
    if (row.direct) enable_http();
    portal().activity().clear();
    const std::size_t tabs_before = open_tabs();
    auto ctx = make_context();
    const auto w = work(row.case_number, row.module_key, row.module_key == "midias" ? "" : "CPOPG");

    const bool ok = row.module_key == "midias" ? run_download_media(ctx, w) : run_download_autos(ctx, w);

    EXPECT_FALSE(ok);
    for (const auto& [level, text] : row.lines) EXPECT_TRUE(host->has(level, text)) << level << " " << text;
    EXPECT_EQ(clients_served(portal(), row.case_number, "html_page"), row.clients);
    // Nothing under the target name, no temporary name left either.
    EXPECT_EQ(folder_files(), std::vector<std::string>{});
    const auto* entry = host->audit_.find_process(row.case_number);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->medias.empty());
    if (!row.audit_status.empty()) {
        EXPECT_EQ(entry->pdf_status, row.audit_status);
        EXPECT_EQ(entry->errors, std::vector<std::string>{row.audit_error});
    }
    EXPECT_FALSE(host->has_part("✅"));
    EXPECT_EQ(open_tabs(), tabs_before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HtmlInPlaceOfTheFile,
    ::testing::Values(
        HtmlRow{"EsajCaseFileThroughTheBrowser", "esaj", C_HTML_AUTOS, "autos_1g", false,
                {{"ERROR", "Arquivo recusado (CPOPG): " + HTML_PROBLEM}}, {"browser"}, "ERRO",
                "Arquivo recusado: " + HTML_PROBLEM},
        HtmlRow{"EprocPdfDirectThenBrowser", "eproc", P_HTML, "autos_1g", true,
                {{"WARNING", "[HTTP] Download recusado (" + P_HTML + "_CPOPG.pdf): " + HTML_PROBLEM},
                 {"ERROR", "[e-proc] Download pelo navegador recusado: " + HTML_PROBLEM}},
                // The print window the page opens itself (where the address is
                // captured), then the direct request, then the browser tab.
                {"browser", "http", "browser"}, "ERRO", "Falha no download do PDF e-proc"},
        HtmlRow{"RecordingDirectThenBothClicks", "esaj", C_HTML_MEDIA, "midias", true,
                {{"WARNING", "[HTTP] Download recusado (" + C_HTML_MEDIA + "_Midia_1_audiencia.wav): " + HTML_PROBLEM},
                 {"ERROR", "Download recusado (Clique Direto): " + HTML_PROBLEM},
                 {"ERROR", "Download recusado (Clique via JS): " + HTML_PROBLEM},
                 {"WARNING", "Nenhuma mídia foi baixada com sucesso."}},
                {"http", "browser", "browser"}, "", ""}),
    [](const ::testing::TestParamInfo<HtmlRow>& param_info) { return param_info.param.name; });

using NoOverwrite = DownloadTest;

TEST_F(NoOverwrite, AFileUnderTheNameTheAnswerTakesIsKeptAndTheNewOneGoesBesideIt) {
    // A PDF was asked for and the portal sends a ZIP: the ZIP name is one the
    // flow never judged, and the user's file standing there stays as it was.
    const fs::path users_zip = folder / (E_REFUSED + ".zip");
    write_file(users_zip, "the user's own archive");
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(E_REFUSED, "autos_1g", "CPOPG", {{"download_format", "pdf"}})));

    EXPECT_EQ(read_file(users_zip), "the user's own archive");
    const fs::path stored = folder / (E_REFUSED + "_2.zip");
    EXPECT_EQ(folder_files(), (std::vector<std::string>{E_REFUSED + ".zip", E_REFUSED + "_2.zip"}));
    EXPECT_EQ(read_file(stored).substr(0, 2), "PK");
    EXPECT_TRUE(host->has_part("✅ Arquivo baixado (CPOPG): " + E_REFUSED + "_2.zip"));
    EXPECT_EQ(host->audit_.find_process(E_REFUSED)->pdf_file, stored.string());
}

TEST_F(NoOverwrite, SingleFolderKeepsOneZipPerInstance) {
    // Both instances write into one folder; the second instance runs first.
    const nlohmann::ordered_json options = {{"download_format", "zip"}, {"single_folder", true}};
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(E_PLAIN, "autos_2g", "CPOSG", options)));
    ASSERT_TRUE(run_download_autos(ctx, work(E_PLAIN, "autos_1g", "CPOPG", options)));

    EXPECT_EQ(folder_files(), (std::vector<std::string>{E_PLAIN + "_CPOPG.zip", E_PLAIN + "_CPOSG.zip"}));
    EXPECT_FALSE(host->has_part("Autos já baixados"));
    EXPECT_NE(read_file(folder / (E_PLAIN + "_CPOPG.zip")), read_file(folder / (E_PLAIN + "_CPOSG.zip")));
    // A later run finds each instance's own file.
    host->lines.clear();
    ASSERT_TRUE(run_download_autos(ctx, work(E_PLAIN, "autos_1g", "CPOPG", options)));
    EXPECT_TRUE(host->has_part("Autos já baixados: " + E_PLAIN + "_CPOPG.zip"));
}

}  // namespace
}  // namespace kestrovan::test
