// The eproc case-file download on the simulated portal: the case and tree
// tabs, the three ways of marking, the captured window.open address, the
// direct download with the browser fallback, the audit and the tabs closed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/automation/download_eproc.h"
#include "backend/automation/download_esaj.h"
#include "tests/integration/test_download_cases.h"
#include "tests/integration/test_download_env.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;

// Fixture for the eproc flow: every test here runs on the shared download environment switched to
// the eproc portal, and can count the PDF downloads the portal recorded for each client.
class EprocDownload : public DownloadTest {
protected:
    // The base set-up runs first, so use_eproc acts on the host and portal it has already
    // prepared.
    void SetUp() override {
        DownloadTest::SetUp();
        use_eproc();
    }
    // Counts only the portal's downloads of kind "eproc_pdf" made by the given client: "http" for
    // the direct downloader, "browser" for a browser tab. Clear the activity first so earlier
    // tests do not add to the count.
    std::size_t downloads_by(const std::string& client) {
        std::size_t n = 0;
        for (const auto& d : portal().activity().downloads()) {
            if (d.kind == "eproc_pdf" && d.client == client) ++n;
        }
        return n;
    }
};

// Asks for a ZIP with the text export, and expects a warning and a fall back to a single PDF
// fetched once over HTTP. That PDF is recorded as OK and queued, and the tab count ends as it
// started.
TEST_F(EprocDownload, ZipAskedForStillGivesThePdfDirectlyOverHttp) {
    enable_http();
    // Clears the portal activity so the HTTP count below covers this run only.
    portal().activity().clear();
    const std::size_t tabs_before = open_tabs();
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(P_PLAIN, "autos_1g", "CPOPG", {{"download_format", "zip"}, {"export_txt", true}})));

    EXPECT_TRUE(host->has("WARNING", "[e-proc] Formato ZIP nao e suportado no fluxo original. Usando PDF."));
    // Exactly one file: no ZIP and no other file is stored, despite the options asked for.
    EXPECT_EQ(folder_files(), std::vector<std::string>{P_PLAIN + "_CPOPG.pdf"});
    EXPECT_EQ(read_file(folder / (P_PLAIN + "_CPOPG.pdf")).substr(0, 5), "%PDF-");
    EXPECT_TRUE(host->has("INFO", "[e-proc] Funcao checkTodosDocsArvore() executada."));
    // The address captured from window.open is relative here, so it is logged after being joined
    // to the eproc base.
    EXPECT_TRUE(host->has_part("[e-proc] URL convertida para absoluta: " + portal().eproc_base_url() + "controlador.php"));
    EXPECT_EQ(downloads_by("http"), 1u);
    EXPECT_EQ(host->audit_.find_process(P_PLAIN)->pdf_status, "OK");
    EXPECT_EQ(host->queued.size(), 1u);
    EXPECT_EQ(open_tabs(), tabs_before);
}

// A case whose document tree opens in a new tab and whose marking goes through the 'Marcar' link
// and a confirm dialog the flow must accept.
TEST_F(EprocDownload, TreeInANewTabMarkLinkDialogAndAbsoluteAddress) {
    enable_http();
    const std::size_t tabs_before = open_tabs();
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(P_NEW_TREE, "autos_1g", "CPOPG")));
    EXPECT_TRUE(host->has_part("[e-proc] Arvore aberta em nova aba: "));
    EXPECT_TRUE(host->has("INFO", "[e-proc] Botao 'Marcar' clicado."));
    EXPECT_TRUE(host->has("INFO", "[e-proc] Dialog aceito."));
    // Unlike the plain case, no address conversion may be logged here.
    EXPECT_FALSE(host->has_part("URL convertida para absoluta"));
    EXPECT_TRUE(fs::exists(folder / (P_NEW_TREE + "_CPOPG.pdf")));
    EXPECT_EQ(open_tabs(), tabs_before);
}

// Without enable_http, marking goes through the 'mark all' image by JavaScript, and only browser
// downloads may appear.
TEST_F(EprocDownload, MarkAllThroughTheImageWithoutAnHttpSession) {
    // No direct downloader: the PDF comes through a browser tab (the print
    // window the page opens itself also loads it).
    portal().activity().clear();
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(P_IMAGE, "autos_1g", "CPOPG")));
    EXPECT_TRUE(host->has("INFO", "[e-proc] Marcacao feita via JavaScript."));
    EXPECT_TRUE(fs::exists(folder / (P_IMAGE + "_CPOPG.pdf")));
    EXPECT_EQ(downloads_by("http"), 0u);
    // At least one, not exactly one, since more than one browser load of the same PDF may be
    // recorded.
    EXPECT_GE(downloads_by("browser"), 1u);
}

// The direct download meets a login redirect; the file must still arrive through a new browser
// tab, with no HTTP download counted.
TEST_F(EprocDownload, DirectDownloadRedirectedToLoginFallsBackToTheBrowser) {
    enable_http();
    portal().activity().clear();
    const std::size_t tabs_before = open_tabs();
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(P_REDIRECT, "autos_1g", "CPOPG")));
    EXPECT_TRUE(host->has("WARNING", "[HTTP] Sessao expirada, redirecionado para login"));
    EXPECT_TRUE(host->has_part("Tentando pelo navegador em nova aba"));
    EXPECT_EQ(downloads_by("http"), 0u);
    EXPECT_GE(downloads_by("browser"), 1u);
    EXPECT_TRUE(fs::exists(folder / (P_REDIRECT + "_CPOPG.pdf")));
    EXPECT_EQ(open_tabs(), tabs_before);
}

// The case's page never calls window.open, so the run must fail once the capture wait runs out.
// The audit stays "Pendente" rather than "ERRO", and no file is left behind.
TEST_F(EprocDownload, NoWindowOpenedEndsAfterTheCaptureLimit) {
    auto ctx = make_context();
    EXPECT_FALSE(run_download_autos(ctx, work(P_NO_WINDOW, "autos_1g", "CPOPG")));
    EXPECT_TRUE(host->has("ERROR", "[e-proc] URL do PDF nao foi capturada em 3 minutos."));
    EXPECT_EQ(host->audit_.find_process(P_NO_WINDOW)->pdf_status, "Pendente");
    EXPECT_TRUE(folder_files().empty());
}

// Neither the direct download nor the browser fallback yields a file; unlike the capture timeout,
// this marks the audit "ERRO" with exactly one error text.
TEST_F(EprocDownload, NeitherDownloadGivesAFileSoTheAuditRecordsTheError) {
    enable_http();
    auto ctx = make_context();
    EXPECT_FALSE(run_download_autos(ctx, work(P_EMPTY, "autos_1g", "CPOPG")));
    const auto* entry = host->audit_.find_process(P_EMPTY);
    EXPECT_EQ(entry->pdf_status, "ERRO");
    EXPECT_EQ(entry->errors, std::vector<std::string>{"Falha no download do PDF e-proc"});
    EXPECT_TRUE(folder_files().empty());
}

// A file already in the folder is taken as the download without searching the portal, and is still
// recorded as OK and queued.
TEST_F(EprocDownload, AnExistingPdfIsRecordedAndQueuedWithoutThePortal) {
    // 10241 bytes is one above the 10240 that the e-SAJ tests show still counts as not downloaded;
    // 10241 / 1048576 is about 0.0098, hence "0.0 MB" in the log line.
    write_file(folder / (P_PLAIN + "_CPOPG.pdf"), std::string(10241, 'x'));
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(P_PLAIN, "autos_1g", "CPOPG", {{"cortar_assinatura", true}})));
    EXPECT_TRUE(host->has("INFO", "[e-proc] PDF ja baixado: " + P_PLAIN + "_CPOPG.pdf (0.0 MB) - Pulando download."));
    EXPECT_EQ(host->audit_.find_process(P_PLAIN)->pdf_status, "OK");
    EXPECT_EQ(host->queued.size(), 1u);
    // The absence of "Buscando processo" shows the portal search never started.
    EXPECT_FALSE(host->has_part("Buscando processo"));
}

// The panel opens the case tab 12 s after the click: the flow waits for the
// tab and gets the PDF from it, through the tree in the same tab.
TEST_F(EprocDownload, ACaseTabOpenedLateIsStillFollowed) {
    const std::size_t tabs_before = open_tabs();
    auto ctx = make_context();
    ASSERT_TRUE(run_download_autos(ctx, work(P_SLOW_TAB, "autos_1g", "CPOPG")));
    EXPECT_TRUE(host->has_part("[e-proc] Processo aberto em nova aba: "));
    // The flow must wait out the 12 s delay rather than give up on the new tab.
    EXPECT_FALSE(host->has_part("Nova aba nao detectada"));
    // Once the late case tab is followed, the tree opens inside it rather than in yet another tab.
    EXPECT_TRUE(host->has("INFO", "[e-proc] Arvore na mesma aba."));
    EXPECT_EQ(folder_files(), std::vector<std::string>{P_SLOW_TAB + "_CPOPG.pdf"});
    EXPECT_EQ(read_file(folder / (P_SLOW_TAB + "_CPOPG.pdf")).substr(0, 5), "%PDF-");
    EXPECT_EQ(host->audit_.find_process(P_SLOW_TAB)->pdf_status, "OK");
    EXPECT_EQ(open_tabs(), tabs_before);
}

// The session ends in the middle of the case: the case tab (right away) or
// the tree (one page later) shows the single-sign-on login. The flow stops
// there with the session line instead of failing on the page's elements.
class EprocSessionExpiry : public EprocDownload {
protected:
    // Puts back DownloadEnv::cases() before the base tear-down, so later tests start from the
    // standard case list however this one ended.
    void TearDown() override {
        portal().replace_cases(DownloadEnv::cases());
        EprocDownload::TearDown();
    }
};

// Two rows: the login page shows in the case tab for one case and on the tree page for the other.
// Each must end with one session line, no file, the audit at "Pendente" and the tabs closed.
TEST_F(EprocSessionExpiry, TheLoginPageInTheCaseOrTreeTabEndsTheFlowWithTheSessionLine) {
    struct Row {
        std::string case_number;
        std::string where;
    };
    for (const Row& row : {Row{P_EXPIRES, "case tab"}, Row{P_EXPIRES_TREE, "tree"}}) {
        SCOPED_TRACE(row.where);
        // A new host for each row, so the log lines and audit of the first row cannot satisfy the
        // checks of the second.
        host = std::make_unique<DownloadHost>(engine_folder.path());
        use_eproc();
        const std::size_t tabs_before = open_tabs();
        auto ctx = make_context();
        EXPECT_FALSE(run_download_autos(ctx, work(row.case_number, "autos_1g", "CPOPG")));
        // Exactly one line mentions the expired session, so no later step reports it again.
        EXPECT_EQ(host->with("Sessão expirada").size(), 1u);
        EXPECT_TRUE(host->has("ERROR", "Sessão expirada durante o processo; faça login novamente."));
        // Neither the generic failure line nor document selection may appear: the flow stops at
        // the login page instead of going on.
        EXPECT_FALSE(host->has_part("Falha no fluxo de download de autos"));
        EXPECT_FALSE(host->has_part("Selecionando documentos"));
        EXPECT_TRUE(folder_files().empty());
        EXPECT_EQ(host->audit_.find_process(row.case_number)->pdf_status, "Pendente");
        EXPECT_EQ(open_tabs(), tabs_before);
        // Restores the cases between rows as well, so the second row starts from the standard
        // list.
        portal().replace_cases(DownloadEnv::cases());
    }
}

// Relative addresses are joined to the base. Leading slashes, one or three, are dropped, so the
// address stays under /eproc/ and not at the host root. Absolute addresses are kept whatever the
// case of their scheme. "../../x.php" climbs from /eproc/ to the host root, where the second step
// has nowhere higher to go.
TEST(EprocAddress, CapturedAddressesAreMadeAbsoluteUnderTheEprocBase) {
    const std::string base = "https://eproc1g.tjsp.jus.br/eproc/";
    struct Row {
        std::string captured;
        std::string expected;
    };
    for (const Row& row : {
             Row{"controlador.php?acao=x", base + "controlador.php?acao=x"},
             Row{"/controlador.php?acao=x", base + "controlador.php?acao=x"},
             Row{"///controlador.php?acao=x&y=1", base + "controlador.php?acao=x&y=1"},
             Row{"HTTP://outro/arquivo.pdf", "HTTP://outro/arquivo.pdf"},
             Row{"https://eproc1g.tjsp.jus.br/eproc/a.php", "https://eproc1g.tjsp.jus.br/eproc/a.php"},
             Row{"../../x.php", "https://eproc1g.tjsp.jus.br/x.php"},
         }) {
        EXPECT_EQ(downloads::absolute_eproc_url(row.captured, base), row.expected) << row.captured;
    }
    // The base is used as given, here with plain http and a port.
    EXPECT_EQ(downloads::absolute_eproc_url("c.php?a=1", "http://eproc1g.tjsp.localhost:8080/eproc/"),
              "http://eproc1g.tjsp.localhost:8080/eproc/c.php?a=1");
}

}  // namespace
}  // namespace kestrovan::test
