// The pages in a real headless Chromium, clicked through as a person would:
// login, search, the case page, the Pasta Digital viewer with its dialogs and
// the download; the captcha and the origin field; each way of closing the
// certificate modal; the markup variants of the viewer's dialogs; and eproc's
// quick search, document tree and printable version. No script error may
// happen on the way. Set KV_PORTAL_SIM_SCREENSHOTS to a folder to keep
// screenshots of the main steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/portal_sim/chromium_pipe.h"
#include "tests/portal_sim/file_checks.h"
#include "tests/portal_sim/portal_fixture.h"
#include "tests/support/test_support.h"

namespace kestrovan::portal_sim::test {
namespace {

namespace fs = std::filesystem;

// Three cases used by several tests. The first has documents of 2 and 1 pages, so its single-file
// PDF has 3 pages. The eproc case has two 1-page documents, so its printable version has 2 pages.
const char* CASES = R"({
  "cases": {
    "0001234-08.2023.8.26.0100": {
      "instances": { "1g": { "documents": [ { "title": "Petição Inicial", "pages": 2 }, { "title": "Procuração", "pages": 1, "scanned": true } ] } },
      "recordings": [ { "file": "audiencia.wav" } ],
      "scenario": { "preparing_ms": 300 }
    },
    "1002345-47.2022.8.26.0002": { "scenario": { "split_number_form": true, "captcha": { "kind": "checkbox" } } },
    "5005678-96.2023.8.26.0100": {
      "portal": "eproc",
      "instances": { "1g": { "documents": [ { "title": "Petição Inicial", "pages": 1 }, { "title": "Decisão", "pages": 1 } ] } },
      "scenario": { "eproc": { "confirm_dialog": true } }
    }
  }
})";

// JavaScript: is the element visible (has a box and is not hidden)?
// JavaScript (one expression) defining two helpers in the page: whether an
// element is visible (has a box and is not hidden), and the number (from 1) of
// the first CSS definition that picks exactly one visible element (0 when none
// does; minus that number when an earlier definition's first match is visible,
// which a non-strict lookup would take).
const char* VISIBLE_JS =
    "(window.__visivel = el => !!el && el.getClientRects().length > 0 && el.offsetWidth > 0 && "
    "getComputedStyle(el).visibility !== 'hidden', "
    "window.__ganhadora = defs => { for (let i = 0; i < defs.length; i++) {"
    "  const els = Array.from(document.querySelectorAll(defs[i]));"
    "  if (els.length === 1 && __visivel(els[0])) return i + 1;"
    "  if (els.length > 0 && __visivel(els[0])) return -(i + 1); } return 0; }, true)";

// One Chromium for the whole executable; each test gets a fresh browser
// context (its own cookies and download folder).
class SharedChromium : public ::testing::Environment {
public:
    // Chromium is started on the first call, with its profile in a temporary folder held for the
    // whole run. Tests that skip never start it.
    static ChromiumPipe& get() {
        if (!browser_) browser_ = std::make_unique<ChromiumPipe>(profile_.path());
        return *browser_;
    }
    // Runs once, after all tests, so the browser is closed by the environment and not left to
    // static destruction.
    void TearDown() override { browser_.reset(); }

private:
    static inline kestrovan::test::TempDir profile_;
    static inline std::unique_ptr<ChromiumPipe> browser_;
};
// Registration happens during static initialisation. The variable itself is never read.
[[maybe_unused]] ::testing::Environment* const SHARED_CHROMIUM =
    ::testing::AddGlobalTestEnvironment(new SharedChromium);

class BrowserFlows : public PortalTest {
protected:
    // When the test is skipped here, browser_ and server_ stay null, and finish then only resets
    // what exists.
    void SetUp() override {
        if (!ChromiumPipe::available()) GTEST_SKIP() << "chromium is not installed";
    }

    // The server starts first, so the client and the pages have its hosts and port. Script errors
    // and dialogs accumulate across tests in the shared browser, so their current counts are
    // recorded here and later checks look only past them. The downloads folder is created before
    // the context that saves into it.
    void launch(const std::string& cases, bool logged_in) {
        start(cases, logged_in);
        browser_ = &SharedChromium::get();
        errors_before_ = browser_->script_errors().size();
        dialogs_before_ = browser_->dialogs().size();
        fs::create_directories(downloads());
        context_ = browser_->new_context(downloads());
    }
    // Ends the current browser context and server, for a test that needs several.
    void relaunch(const std::string& cases, bool logged_in) {
        // The previous run's script errors are reported before its context and server go away.
        finish();
        launch(cases, logged_in);
    }
    // The check runs only while a context is open, and clearing context_ makes a second call
    // harmless: for example, TearDown after a relaunch neither closes the context twice nor
    // reports errors twice.
    void finish() {
        if (browser_ != nullptr && !context_.empty()) {
            const auto errors = browser_->script_errors();
            for (std::size_t i = errors_before_; i < errors.size(); ++i) ADD_FAILURE() << "script error: " << errors[i];
            browser_->close_context(context_);
            context_.clear();
        }
        PortalTest::TearDown();
        // The server is destroyed, not just stopped, so the next launch starts from a clean state.
        server_.reset();
    }
    void TearDown() override { finish(); }
    // Only the dialogs raised since launch, counted from dialogs_before_.
    std::vector<std::string> new_dialogs() {
        const auto all = browser_->dialogs();
        return {all.begin() + static_cast<std::ptrdiff_t>(dialogs_before_), all.end()};
    }
    std::string open(const std::string& url) { return browser_->open(context_, url); }
    std::string follow_new_tab(const std::string& part) { return browser_->follow_new_tab(context_, part); }

    fs::path downloads() const { return dir_ / "downloads"; }

    // Waits only until the element exists, not until it is visible, and then fires a DOM click
    // through script rather than a mouse event. The JSON dump turns the selector into a quoted
    // JavaScript string literal.
    void click(const std::string& tab, const std::string& selector) {
        ASSERT_TRUE(browser_->wait_until(tab, "document.querySelector(" + nlohmann::json(selector).dump() + ")"))
            << "missing " << selector;
        browser_->eval(tab, "document.querySelector(" + nlohmann::json(selector).dump() + ").click(), true");
    }
    // The document is marked before the click, so a navigation that finishes quickly is still
    // noticed as a new page.
    void click_and_load(const std::string& tab, const std::string& selector) {
        browser_->mark_document(tab);
        click(tab, selector);
        ASSERT_TRUE(browser_->wait_new_document(tab)) << "no page after clicking " << selector;
    }
    bool visible(const std::string& tab, const std::string& selector) {
        // The helpers are injected again on every call because a page load wipes them from window.
        // A selector that matches nothing gives false through !!el.
        browser_->eval(tab, VISIBLE_JS);
        return browser_->eval(tab, "__visivel(document.querySelector(" + nlohmann::json(selector).dump() + "))")
            .get<bool>();
    }
    bool wait_visible(const std::string& tab, const std::string& selector) {
        browser_->eval(tab, VISIBLE_JS);
        // The helper definition sits inside the waited expression, so it is set up again on each
        // check even if the page reloads while waiting.
        return browser_->wait_until(tab, "(" + std::string(VISIBLE_JS) + ") && __visivel(document.querySelector(" +
                                             nlohmann::json(selector).dump() + "))");
    }
    // Where the tab is, for failure messages.
    std::string where(const std::string& tab) {
        try {
            // The || {} guard avoids a throw when the page has no such element; its text then
            // prints as "undefined". The dump returns the result as a JSON-quoted string.
            return browser_->eval(tab, "location.href + ' | ' + document.title + ' | ' + "
                                       "(document.querySelector('#mensagemRetorno') || {}).textContent")
                .dump();
        } catch (const std::exception& e) {
            // If the tab can no longer be evaluated, the exception text stands in for the
            // location.
            return e.what();
        }
    }
    void no_page_errors(const std::string& tab) {
        // getAttribute yields null when the page never set the attribute, which arrives here as
        // JSON null.
        EXPECT_TRUE(browser_->eval(tab, "document.documentElement.getAttribute('data-erros-js')").is_null());
    }
    void keep_screenshot(const std::string& tab, const std::string& name) {
        const char* folder = std::getenv("KV_PORTAL_SIM_SCREENSHOTS");
        // Screenshots are taken only when the variable is set; otherwise this does nothing.
        if (folder == nullptr) return;
        fs::create_directories(folder);
        std::ofstream(fs::path(folder) / (name + ".png"), std::ios::binary) << browser_->screenshot(tab);
    }
    // The first finished download with `extension`.
    std::string wait_download(const std::string& extension) {
        fs::path found;
        // The first wait polls up to 30 seconds for any file whose extension matches; the argument
        // includes the dot, as ".pdf".
        const bool ok = kestrovan::test::wait_for(
            [&] {
                if (!fs::exists(downloads())) return false;
                for (const auto& e : fs::directory_iterator(downloads())) {
                    if (e.path().extension() == extension) {
                        found = e.path();
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30));
        // No matching file within the time gives an empty result.
        if (!ok) return {};
        std::string bytes;
        // The file is renamed into place once complete; read it when its size settles.
        kestrovan::test::wait_for([&] {
            const std::string now = kestrovan::test::read_file(found);
            // Stops after two reads in a row that are equal and not empty. Reads of 0, 10 and 20
            // KB and then 20 KB again, taken 200 ms apart, finish on the fourth read.
            const bool same = !now.empty() && now == bytes;
            bytes = now;
            return same;
        }, std::chrono::seconds(10), std::chrono::milliseconds(200));
        return bytes;
    }

    // A per-test temporary folder; downloads() is a subfolder of it.
    kestrovan::test::TempDir dir_;
    ChromiumPipe* browser_ = nullptr;
    std::string context_;
    std::size_t errors_before_ = 0;
    std::size_t dialogs_before_ = 0;
};

TEST_F(BrowserFlows, EsajCaseFromLoginToTheDownloadedPdf) {
    launch(CASES, false);
    const std::string tab = open(esaj("/esaj/portal.do"));
    click_and_load(tab, ".esaj-conta__entrar");
    EXPECT_NE(browser_->eval(tab, "location.href").get<std::string>().find("/sajcas/login"), std::string::npos);
    browser_->type(tab, "#usernameForm", "12345678909");
    browser_->type(tab, "#passwordForm", "segredo");
    keep_screenshot(tab, "01_login");
    click_and_load(tab, "#pbEntrar");
    EXPECT_TRUE(visible(tab, "[data-testid='user-name']"));
    // Chromium kept the session cookie for the e-SAJ host and the court-wide one for the domain.
    std::map<std::string, std::string> domains;
    // The DevTools query is limited to this test's context. Cookies are keyed by name, so a later
    // cookie with the same name replaces an earlier one in the map.
    const auto cookies = browser_->call("Storage.getCookies", {{"browserContextId", context_}});
    for (const auto& c : cookies["cookies"]) domains[c["name"]] = c["domain"];
    EXPECT_EQ(domains["JSESSIONID"], "." + server_->esaj_host());
    EXPECT_EQ(domains["tjsp_preferencias"], "." + server_->court_domain());

    browser_->navigate(tab, esaj("/cpopg/open.do"));
    // Checks that the modal container is the ninth child of body, the position the "body >
    // div:nth-child(9)" selectors below depend on.
    EXPECT_EQ(browser_->eval(tab, "document.querySelector('body > div:nth-child(9)').id").get<std::string>(),
              "popupModalDiv");
    browser_->type(tab, "#numeroDigitoAnoUnificado", "0001234-08.2023.8.26.0100");
    keep_screenshot(tab, "02_consulta");
    click_and_load(tab, "#botaoConsultarProcessos");
    ASSERT_TRUE(wait_visible(tab, "#containerDadosPrincipais")) << where(tab);
    EXPECT_EQ(browser_->eval(tab, "document.querySelector('body > div:nth-child(9)').id").get<std::string>(),
              "popupModalDiv");
    // The full movements table stays hidden until its link is clicked.
    EXPECT_FALSE(visible(tab, "#tabelaTodasMovimentacoes"));
    click(tab, "#linkmovimentacoes");
    EXPECT_TRUE(wait_visible(tab, "#tabelaTodasMovimentacoes"));
    keep_screenshot(tab, "03_processo");
    no_page_errors(tab);

    click(tab, "#linkPasta");
    // The viewer opens in a new tab, found by a part of its URL.
    const std::string viewer = follow_new_tab("abrirPastaProcessoDigital");
    ASSERT_TRUE(wait_visible(viewer, "#selecionarButton"));
    click(viewer, "#selecionarButton");
    EXPECT_TRUE(browser_->eval(viewer, "Array.from(document.querySelectorAll('.checkDocumento')).every(c => c.checked)")
                    .get<bool>());
    click(viewer, "#salvarButton");
    ASSERT_TRUE(wait_visible(viewer, "div.blockUI.blockMsg"));
    EXPECT_TRUE(browser_->eval(viewer, "document.getElementById('radioagruparpor1').checked").get<bool>());
    EXPECT_EQ(browser_->eval(viewer, "document.querySelector(\"label[for='radioagruparpor1']\").textContent")
                  .get<std::string>(), "Todas as peças em um único arquivo PDF");
    keep_screenshot(viewer, "04_opcoes");
    click(viewer, "#botaoContinuar");
    ASSERT_TRUE(wait_visible(viewer, "body > div:nth-child(9) #btnDownloadDocumento"));
    keep_screenshot(viewer, "05_salvar_documento");
    click(viewer, "#btnDownloadDocumento");
    const std::string pdf = wait_download(".pdf");
    ASSERT_FALSE(pdf.empty()) << "no PDF arrived";
    EXPECT_TRUE(pdf_is_well_formed(pdf));
    // 3 pages: the 2- and 1-page documents of the first case in CASES, joined.
    EXPECT_EQ(pdf_page_count(pdf), 3);
    no_page_errors(viewer);
    // The server counted exactly one download, attributed to the browser.
    const auto served = server_->activity().downloads();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].client, "browser");
}

TEST_F(BrowserFlows, OriginFieldAndCaptchaGateTheSearch) {
    launch(CASES, true);
    const std::string tab = open(esaj("/cpopg/open.do"));
    // The origin field and the captcha appear only after a number that calls for them is typed.
    EXPECT_FALSE(visible(tab, "#foroNumeroUnificado"));
    EXPECT_FALSE(visible(tab, "img[alt*='captcha']"));
    browser_->type(tab, "#numeroDigitoAnoUnificado", "1002345-47.2022.8.26.0002");
    EXPECT_TRUE(visible(tab, "#foroNumeroUnificado"));
    // The typed full number is split: its last part goes into the origin field and the rest stays
    // here.
    EXPECT_EQ(browser_->eval(tab, "document.querySelector('#numeroDigitoAnoUnificado').value").get<std::string>(),
              "1002345-47.2022");
    EXPECT_EQ(browser_->eval(tab, "document.querySelector('#foroNumeroUnificado').value").get<std::string>(), "0002");
    EXPECT_TRUE(visible(tab, "img[alt*='captcha']"));
    EXPECT_TRUE(browser_->eval(tab, "document.querySelector('#botaoConsultarProcessos').disabled").get<bool>());
    keep_screenshot(tab, "06_captcha");
    click(tab, "#captchaNaoSouRobo");
    ASSERT_TRUE(browser_->wait_until(tab, "!document.querySelector('#botaoConsultarProcessos').disabled"));
    click_and_load(tab, "#botaoConsultarProcessos");
    EXPECT_TRUE(wait_visible(tab, "#containerDadosPrincipais"));
    no_page_errors(tab);
}

TEST_F(BrowserFlows, CertificateModalClosesOnlyByTheChosenMeans) {
    // Each mode gets a fresh server and browser context. The means are always tried in the same
    // order, and the first one that hides the modal is recorded, so a match with the configured
    // mode also shows that every earlier means failed.
    const char* modes[] = {"escape", "button", "overlay", "double_click", "script"};
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        relaunch(std::string(R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"certificate_modal": {
            "on_case_page": true, "closes_with": ")") + mode + "\"}}}}}", true);
        const std::string tab = open(esaj("/cpopg/open.do"));
        browser_->type(tab, "#numeroDigitoAnoUnificado", "0001234-08.2023.8.26.0100");
        click_and_load(tab, "#botaoConsultarProcessos");
        ASSERT_TRUE(wait_visible(tab, "body > div:nth-child(9) #webSignerNaoInstalado"));
        if (std::string(mode) == "escape") keep_screenshot(tab, "07_modal_certificado");
        std::string closed_by = "none";
        const std::string open = "body > div:nth-child(9)";
        // Uses this local open, the container's selector, which hides the fixture method of the
        // same name inside the loop.
        browser_->press_escape(tab);
        if (!visible(tab, open)) closed_by = "escape";
        if (closed_by == "none") {
            click(tab, "#webSignerNaoInstalado .js-fechar-modal");
            if (!visible(tab, open)) closed_by = "button";
        }
        if (closed_by == "none") {
            browser_->mouse_click(tab, 640, 450);  // the overlay, below the dialog
            if (!visible(tab, open)) closed_by = "overlay";
        }
        if (closed_by == "none") {
            // A double click (count 2) at a point away from the dialog.
            browser_->mouse_click(tab, 100, 700, 2);
            if (!visible(tab, open)) closed_by = "double_click";
        }
        if (closed_by == "none") {
            browser_->eval(tab, "document.querySelector('body > div:nth-child(9)').style.display = 'none'; "
                                "document.querySelectorAll('.ui-widget-overlay').forEach(e => e.style.display = 'none'); true");
            if (!visible(tab, open)) closed_by = "script";
        }
        EXPECT_EQ(closed_by, mode);
        // The overlay must go away together with the dialog.
        EXPECT_FALSE(visible(tab, ".ui-widget-overlay"));
    }
}

// The expected result of __ganhadora for the continue button and for the final download button.
// The same numbers are written into the case's selectors scenario, and 0 means no definition picks
// the button.
struct DialogVariant {
    int continuar;
    int salvar;
};

// Lets gtest print the parameter in failure messages.
void PrintTo(const DialogVariant& v, std::ostream* os) {
    *os << "v_btn_continuar " << v.continuar << ", v_btn_download_final " << v.salvar;
}

class ViewerDialogVariants : public BrowserFlows, public ::testing::WithParamInterface<DialogVariant> {};

TEST_P(ViewerDialogVariants, FirstMatchingDefinitionIsTheChosenOne) {
    const DialogVariant v = GetParam();
    launch(R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"preparing_ms": 100, "selectors": {
        "v_btn_continuar": )" + std::to_string(v.continuar) + R"(, "v_btn_download_final": )" + std::to_string(v.salvar) +
               "}}}}}",
           true);
    const std::string tab = open(esaj("/cpopg/open.do"));
    browser_->type(tab, "#numeroDigitoAnoUnificado", "0001234-08.2023.8.26.0100");
    click_and_load(tab, "#botaoConsultarProcessos");
    click(tab, "#linkPasta");
    const std::string viewer = follow_new_tab("abrirPastaProcessoDigital");
    click(viewer, "#selecionarButton");
    click(viewer, "#salvarButton");
    ASSERT_TRUE(wait_visible(viewer, "div.blockUI.blockMsg"));
    browser_->eval(viewer, VISIBLE_JS);
    const auto continuar = browser_->eval(
        viewer, R"(__ganhadora(['#botaoContinuar', 'div.blockUI #botaoContinuar', '.blockUI input#botaoContinuar',
                                 'div.blockMsg #botaoContinuar', "input[value='Continuar']"]))");
    EXPECT_EQ(continuar.get<int>(), v.continuar);
    // Clicks the first visible button in the dialog whose label is not Cancelar, so the step works
    // whichever markup variant is served.
    browser_->eval(viewer, "Array.from(document.querySelectorAll('div.blockMsg input[type=button], div.blockMsg button'))"
                           ".find(b => __visivel(b) && !/Cancelar/.test(b.value || b.textContent)).click(), true");
    // Waits for a visible save or download button in any variant before asking which definition
    // finds it. For example, with {1, 6} only the last, value-based definition in the next list
    // may pick that button.
    ASSERT_TRUE(browser_->wait_until(viewer, "document.querySelectorAll('.blockMsg, #popupModalDiv').length > 0 && "
                                             "Array.from(document.querySelectorAll('input[type=button]'))"
                                             ".some(b => /Salvar documento|Baixar arquivo/.test(b.value) && __visivel(b))"));
    const auto salvar = browser_->eval(
        viewer, R"(__ganhadora(['#btnDownloadDocumento', 'body > div:nth-child(9) #btnDownloadDocumento',
                                 'div.blockUI #btnDownloadDocumento', '.blockUI input#btnDownloadDocumento',
                                 'div.blockMsg #btnDownloadDocumento', "input[value='Salvar documento']"]))");
    EXPECT_EQ(salvar.get<int>(), v.salvar);
    browser_->eval(viewer, "Array.from(document.querySelectorAll('input[type=button]'))"
                           ".find(b => /Salvar documento|Baixar arquivo/.test(b.value) && __visivel(b)).click(), true");
    // The download button is found by its label, not by a selector, so this step works with every
    // variant.
    EXPECT_TRUE(pdf_is_well_formed(wait_download(".pdf")));
    no_page_errors(viewer);
}

// Each case gets a readable name, such as "continuar_1_salvar_6".
INSTANTIATE_TEST_SUITE_P(Variants, ViewerDialogVariants,
                         ::testing::Values(DialogVariant{1, 1}, DialogVariant{2, 2}, DialogVariant{3, 3},
                                           DialogVariant{4, 4}, DialogVariant{5, 5}, DialogVariant{1, 6},
                                           DialogVariant{0, 0}),
                         [](const ::testing::TestParamInfo<DialogVariant>& param) {
                             return "continuar_" + std::to_string(param.param.continuar) + "_salvar_" +
                                    std::to_string(param.param.salvar);
                         });

TEST_F(BrowserFlows, RefusedSinglePdfLeavesOnlyTheZipOption) {
    launch(R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"single_pdf_refused": true, "preparing_ms": 50}}}})",
           true);
    const std::string tab = open(esaj("/cpopg/open.do"));
    browser_->type(tab, "#numeroDigitoAnoUnificado", "0001234-08.2023.8.26.0100");
    click_and_load(tab, "#botaoConsultarProcessos");
    click(tab, "#linkPasta");
    const std::string viewer = follow_new_tab("abrirPastaProcessoDigital");
    click(viewer, "#selecionarButton");
    click(viewer, "#salvarButton");
    ASSERT_TRUE(wait_visible(viewer, "div.blockUI.blockMsg"));
    // With a single PDF refused, that option is disabled and the ZIP option comes preselected.
    EXPECT_TRUE(browser_->eval(viewer, "document.getElementById('radioagruparpor1').disabled").get<bool>());
    EXPECT_TRUE(browser_->eval(viewer, "document.getElementById('radioagruparpor2').checked").get<bool>());
    click(viewer, "#botaoContinuar");
    ASSERT_TRUE(wait_visible(viewer, "#btnDownloadDocumento"));
    click(viewer, "#btnDownloadDocumento");
    const std::string zip = wait_download(".zip");
    ASSERT_FALSE(zip.empty());
    EXPECT_EQ(read_zip(zip).size(), 6u);
}

TEST_F(BrowserFlows, CertificateModalReturnsOnTheCasePageAfterADownload) {
    launch(R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"preparing_ms": 50,
        "certificate_modal": {"after_download": true, "closes_with": "button"}}}}})", true);
    const std::string tab = open(esaj("/cpopg/open.do"));
    browser_->type(tab, "#numeroDigitoAnoUnificado", "0001234-08.2023.8.26.0100");
    click_and_load(tab, "#botaoConsultarProcessos");
    // In this scenario the modal is not shown on the first arrival at the case page.
    EXPECT_FALSE(visible(tab, "#webSignerNaoInstalado"));
    click(tab, "#linkPasta");
    const std::string viewer = follow_new_tab("abrirPastaProcessoDigital");
    click(viewer, "#selecionarButton");
    click(viewer, "#salvarButton");
    ASSERT_TRUE(wait_visible(viewer, "#botaoContinuar"));
    click(viewer, "#botaoContinuar");
    ASSERT_TRUE(wait_visible(viewer, "#btnDownloadDocumento"));
    click(viewer, "#btnDownloadDocumento");
    EXPECT_FALSE(wait_download(".pdf").empty());
    // The modal comes back on the original case tab, not in the viewer tab.
    EXPECT_TRUE(wait_visible(tab, "body > div:nth-child(9) #webSignerNaoInstalado"));
    click(tab, "button.fecharModalInstalacao");
    EXPECT_FALSE(visible(tab, "#webSignerNaoInstalado"));
}

TEST_F(BrowserFlows, LateSaveButtonAndAbsentOptionsDialog) {
    launch(R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"preparing_ms": 50,
        "save_button_delay_ms": 1500, "options_dialog": "absent"}}}})", true);
    const std::string tab = open(esaj("/cpopg/open.do"));
    browser_->type(tab, "#numeroDigitoAnoUnificado", "0001234-08.2023.8.26.0100");
    click_and_load(tab, "#botaoConsultarProcessos");
    click(tab, "#linkPasta");
    const std::string viewer = follow_new_tab("abrirPastaProcessoDigital");
    // The save button is hidden at first; wait_visible then covers its 1500 ms delay.
    EXPECT_FALSE(visible(viewer, "#salvarButton"));
    click(viewer, "#selecionarButton");
    ASSERT_TRUE(wait_visible(viewer, "#salvarButton"));
    click(viewer, "#salvarButton");
    ASSERT_TRUE(wait_visible(viewer, "#btnDownloadDocumento"));
    // With the options dialog absent, there are no grouping radios and the flow goes straight to
    // the download button.
    EXPECT_FALSE(browser_->eval(viewer, "!!document.querySelector('input[name=agruparPor]')").get<bool>());
    click(viewer, "#btnDownloadDocumento");
    EXPECT_TRUE(pdf_is_well_formed(wait_download(".pdf")));
}

TEST_F(BrowserFlows, CollapsedRecordingsOpenAndDownloadByClick) {
    launch(R"({"cases": {"0001234-08.2023.8.26.0100": {"recordings": [{"file": "audiencia.wav"}],
        "scenario": {"recordings_collapsed": true, "selectors": {"expandir_midia": 2}}}}})", true);
    const std::string tab = open(esaj("/cpopg/open.do"));
    browser_->type(tab, "#numeroDigitoAnoUnificado", "0001234-08.2023.8.26.0100");
    click_and_load(tab, "#botaoConsultarProcessos");
    const std::string link = "#tabelaUltimasMovimentacoes a.linkGravacaoAudiencia:not(.js-recolher-gravacoes)";
    EXPECT_FALSE(visible(tab, link));
    ASSERT_TRUE(visible(tab, "#tabelaUltimasMovimentacoes i.glyph-chevron-right"));
    // Clicking the expander twice leaves the block open.
    click(tab, "#tabelaUltimasMovimentacoes i.glyph-chevron-right");
    click(tab, "#tabelaUltimasMovimentacoes i.glyph-chevron-right");
    EXPECT_TRUE(visible(tab, link));
    click(tab, link);
    const std::string wav = wait_download(".wav");
    // 44 bytes is the size of a canonical WAV header, so anything shorter cannot hold one.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
}

TEST_F(BrowserFlows, EprocFromSingleSignOnToThePrintableVersion) {
    launch(CASES, false);
    const std::string tab = open(eproc("/eproc/"));
    // Opening eproc first lands on the single-sign-on host.
    EXPECT_NE(browser_->eval(tab, "location.host").get<std::string>().find(server_->sso_host()), std::string::npos);
    browser_->type(tab, "#username", "12345678909");
    browser_->type(tab, "#password", "segredo");
    keep_screenshot(tab, "08_sso");
    click_and_load(tab, "#kc-login");
    ASSERT_TRUE(browser_->wait_until(tab, "location.href.includes('acao=painel') && document.readyState === 'complete'"));
    browser_->type(tab, "#txtNumProcessoPesquisaRapida", "5005678-96.2023.8.26.0100");
    keep_screenshot(tab, "09_painel");
    // The icon is the second button's first <i>, as the quick search has it.
    EXPECT_EQ(browser_->eval(tab, "document.evaluate(\"//*[@id='formPesquisaRapida']/button[2]/i[1]\", document, null, "
                                  "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.textContent")
                  .get<std::string>(), "open_in_new");
    click(tab, "i.material-icons.icon-aligned.pr-0");
    const std::string process = follow_new_tab("processo_selecionar");
    ASSERT_TRUE(wait_visible(process, "a.infraButton"));
    keep_screenshot(process, "10_processo_eproc");
    click_and_load(process, "#btnArvore");
    ASSERT_TRUE(browser_->wait_until(process, "typeof checkTodosDocsArvore === 'function'"));
    browser_->eval(process, "checkTodosDocsArvore(), true");
    EXPECT_TRUE(browser_->eval(process, "Array.from(document.querySelectorAll('input[name=chkDocumento]')).every(c => c.checked)")
                    .get<bool>());
    // Wraps window.open so the URL it is given is recorded while the original function still runs,
    // letting the download proceed.
    browser_->eval(process, "window._captured_pdf_url = ''; const abrir = window.open; "
                            "window.open = function (u) { window._captured_pdf_url = u; return abrir.apply(this, arguments); }; true");
    browser_->eval(process, "gerarVersaoImpressao(), true");
    ASSERT_TRUE(browser_->wait_until(process, "window._captured_pdf_url !== ''"));
    const std::string captured = browser_->eval(process, "window._captured_pdf_url").get<std::string>();
    // The case number appears with its punctuation removed: 5005678-96.2023.8.26.0100 becomes
    // 50056789620238260100.
    EXPECT_EQ(captured.rfind("controlador.php?acao=processo_versao_impressao&num_processo=50056789620238260100", 0), 0u)
        << captured;
    // The confirm dialog switched on by the case's scenario must have been raised during the flow.
    ASSERT_FALSE(new_dialogs().empty());
    EXPECT_NE(new_dialogs().front().find("Gerar a versão para impressão"), std::string::npos);
    const std::string pdf = wait_download(".pdf");
    ASSERT_FALSE(pdf.empty());
    // 2 pages: the two 1-page documents of the eproc case.
    EXPECT_EQ(pdf_page_count(pdf), 2);
    no_page_errors(process);
}

}  // namespace
}  // namespace kestrovan::portal_sim::test
