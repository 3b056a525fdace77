// Every element the program looks up has several alternative definitions (by
// ARIA role and name, label, placeholder, text, alt text, CSS or XPath). For
// each level n, the pages are set up so that definition n is the first one
// that finds the element in Chromium (and none at level 0). The definitions
// below are written from the portals' descriptions, independently of the
// program's catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "tests/portal_sim/chromium_pipe.h"
#include "tests/portal_sim/portal_fixture.h"
#include "tests/support/test_support.h"

namespace kestrovan::portal_sim::test {
namespace {

// Checks, in a real Chromium driven through ChromiumPipe, that each definition listed here is the
// one that finds its element at the level the simulated portal was asked to render. For each
// level, the fixture restarts the portal with the selectors setting of the tested keys at that
// level and opens the page. It then counts matches definition by definition: role definitions are
// counted from the accessibility tree, and every other type by running PROBE_JS in the tab.
// expect_first_match requires that the first definition finding anything is number level and that
// it finds exactly one element. Keys with fewer definitions than the level are left out of that
// round, and at level 0 no definition may match.
struct Def {
    std::string type;   // css, xpath, role, label, placeholder, text, alt
    std::string value;  // selector, role, or pattern
    std::string name;   // role only: accessible-name pattern (may be empty)
    bool literal = false;  // text/label given as literal text rather than a pattern
};

using Catalogue = std::map<std::string, std::vector<Def>>;

// Definitions are tried in list order, so the position of each entry is the level at which the
// portal must render it; numero_processo has four entries, hence EsajSearchForm runs up to level
// 4.
const Catalogue ESAJ = {
    {"numero_processo",
     {{"role", "textbox", "Nº do processo"},
      {"placeholder", "Digite o número do processo|Número do processo", ""},
      {"css", "#numeroDigitoAnoUnificado", ""},
      {"css", "#nuProcesso", ""}}},
    {"foro_numero", {{"label", "Foro", ""}, {"css", "#foroNumeroUnificado", ""}}},
    {"btn_consultar", {{"role", "button", "^Consultar$"}, {"css", "#botaoConsultarProcessos", ""}, {"css", "#pbConsultar", ""}}},
    {"captcha_img", {{"alt", "captcha", ""}, {"css", "img[src*='captcha']", ""}}},
    {"mensagem_sistema", {{"role", "alert", ""}, {"css", "#spwTabelaMensagem", ""}}},
    {"cabecalho_processo", {{"css", ".unj-entity-header", ""}, {"css", "#containerDadosPrincipais", ""}}},
    {"visualizar_autos",
     {{"role", "link", "Visualizar Autos|Pasta Digital"},
      {"role", "button", "Visualizar Autos|Pasta Digital"},
      {"css", "#linkPasta", ""},
      {"css", "#pbVisualizarAutos", ""}}},
    {"v_btn_selecionar", {{"role", "button", "Selecionar"}, {"css", "#selecionarButton", ""}}},
    {"v_btn_salvar", {{"role", "button", "Salvar"}, {"css", "#salvarButton", ""}}},
    {"v_opcao_unico_pdf",
     {{"label", "Todas as peças em um único arquivo PDF", ""}, {"css", "#radioagruparpor1", ""}, {"css", "#opcao1", ""}}},
    {"v_opcao_zip", {{"label", "Um arquivo para cada documento", ""}, {"css", "#opcao2", ""}}},
    {"fechar_modal_certificado",
     {{"css", "#webSignerNaoInstalado > div > button.fecharModalInstalacao.spwBotao", ""},
      {"css", "button.fecharModalInstalacao", ""},
      {"css", "#fecharModal", ""},
      {"css", ".spwBotao[onclick*='fechar']", ""},
      {"css", "#webSignerNaoInstalado button", ""},
      {"text", "Fechar", "", true}}},
    {"link_ver_todas_mov", {{"role", "link", "Ver todas as movimentações"}, {"css", "a#linkmovimentacoes", ""}}},
    {"tabela_todas_movimentacoes", {{"css", "#tabelaTodasMovimentacoes", ""}}},
    {"expandir_midia", {{"text", "Mostrar gravações|Ver gravações", ""}, {"css", "i.glyph-chevron-right", ""}}},
};

// btn_abrir_processo has five definitions, the most in this catalogue, hence EprocPanel's levels 0
// to 5; the literal text open_in_new is matched with its regex characters escaped.
const Catalogue EPROC = {
    {"numero_processo",
     {{"css", "#txtNumProcessoPesquisaRapida", ""},
      {"css", "input[name='txtNumProcessoPesquisaRapida']", ""},
      {"placeholder", "Nº de processo|numero do processo", ""},
      {"css", "input.search-input", ""}}},
    {"btn_abrir_processo",
     {{"xpath", "//*[@id='formPesquisaRapida']/button[2]/i[1]", ""},
      {"css", "i.material-icons.icon-aligned.pr-0", ""},
      {"text", "open_in_new", "", true},
      {"css", "input[value='Pesquisar']", ""},
      {"css", "button[type='submit']", ""}}},
};

// Counts the visible elements a non-role definition finds, in the page.
const char* PROBE_JS = R"JS(
(function (type, value, literal) {
  const visivel = el => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const escapar = s => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const re = new RegExp(literal ? escapar(value) : value, 'i');
  const normal = s => (s || '').replace(/\s+/g, ' ').trim();
  let els = [];
  if (type === 'css') els = Array.from(document.querySelectorAll(value));
  if (type === 'xpath') {
    const r = document.evaluate(value, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    for (let i = 0; i < r.snapshotLength; i++) els.push(r.snapshotItem(i));
  }
  if (type === 'placeholder') els = Array.from(document.querySelectorAll('[placeholder]')).filter(e => re.test(e.placeholder));
  if (type === 'alt') els = Array.from(document.querySelectorAll('[alt]')).filter(e => re.test(e.getAttribute('alt')));
  if (type === 'label') {
    els = Array.from(document.querySelectorAll('input, select, textarea, button')).filter(e => {
      const textos = [e.getAttribute('aria-label') || ''];
      (e.getAttribute('aria-labelledby') || '').split(/\s+/).forEach(id => {
        const l = id && document.getElementById(id); if (l) textos.push(l.textContent); });
      Array.from(e.labels || []).forEach(l => textos.push(l.textContent));
      return textos.some(t => re.test(normal(t)));
    });
  }
  if (type === 'text') {
    // The smallest elements whose text matches.
    const todos = Array.from(document.body.querySelectorAll('*')).filter(e =>
      !['SCRIPT', 'STYLE', 'TEMPLATE'].includes(e.tagName) && re.test(normal(e.textContent)));
    els = todos.filter(e => !Array.from(e.children).some(c => re.test(normal(c.textContent))));
  }
  return els.filter(visivel).length;
})
)JS";

// Runs one Chromium per test, with a temporary profile and one browser context; the portal server
// and HTTP client come from PortalTest.
class CatalogueDefinitions : public PortalTest {
protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body, so machines without Chromium report the test
        // as skipped rather than failed.
        if (!ChromiumPipe::available()) GTEST_SKIP() << "chromium is not installed";
        browser_ = std::make_unique<ChromiumPipe>(profile_.path());
        kestrovan::test::TempDir downloads;
        // Every tab of the test is opened in this context by open().
        context_ = browser_->new_context(downloads.path());
    }
    void TearDown() override {
        if (browser_) {
            // Checked before reset, so a JavaScript error raised by any page during the test fails
            // it.
            EXPECT_TRUE(browser_->script_errors().empty());
        }
        browser_.reset();
        // The browser is closed before the base teardown runs.
        PortalTest::TearDown();
    }

    // Returns how many matches a definition finds in the tab. Role definitions read the
    // accessibility tree; every other type runs PROBE_JS, which counts visible elements only.
    int count(const std::string& tab, const Def& d) {
        if (d.type == "role") {
            // The accessibility domain is enabled on every call, before the full tree is
            // requested.
            browser_->call("Accessibility.enable", {}, tab);
            const auto tree = browser_->call("Accessibility.getFullAXTree", {}, tab);
            int n = 0;
            // An empty name pattern becomes ".*" and matches any name. A non-empty one is searched
            // anywhere in the accessible name, ignoring case, so "Salvar" also matches a name such
            // as "Salvar documento".
            const std::regex name(d.name.empty() ? std::string(".*") : d.name, std::regex::icase);
            for (const auto& node : tree["nodes"]) {
                // Nodes marked ignored, or without a role, never count. The role must equal value
                // exactly; value is not used as a pattern.
                if (node.value("ignored", false) || !node.contains("role")) continue;
                if (node["role"].value("value", "") != d.value) continue;
                const std::string accessible = node.contains("name") ? node["name"].value("value", "") : "";
                if (d.name.empty() || std::regex_search(accessible, name)) ++n;
            }
            return n;
        }
        // Arguments go through a JSON dump, so quotes and backslashes in selectors become valid
        // JavaScript string literals; the result is read as an integer count.
        return browser_->eval(tab, std::string(PROBE_JS) + "(" + nlohmann::json(d.type).dump() + ", " +
                                       nlohmann::json(d.value).dump() + ", " + (d.literal ? "true" : "false") + ")")
            .get<int>();
    }

    // The number of the first definition of `key` that finds exactly one
    // visible element; 0 when none finds anything.
    void expect_first_match(const std::string& tab, const Catalogue& catalogue, const std::string& key, int level) {
        const auto& defs = catalogue.at(key);
        int first = 0;
        int found = 0;
        // Stops at the first definition with any match, so found keeps that definition's count for
        // the uniqueness check below; later definitions are never counted.
        for (std::size_t i = 0; i < defs.size() && first == 0; ++i) {
            found = count(tab, defs[i]);
            if (found > 0) first = static_cast<int>(i) + 1;
        }
        // When nothing matches, first stays 0, which is what level 0 expects.
        EXPECT_EQ(first, level) << key;
        if (first > 0) {
            // A first hit that matches several visible elements would be ambiguous, so it must
            // match exactly one.
            EXPECT_EQ(found, 1) << key << ": definition " << first << " finds several elements";
        }
    }

    std::string open(const std::string& url) { return browser_->open(context_, url); }
    std::string case_page_url() {
        // Searching by the unified number answers with a redirect to the case page, and its
        // Location header is that page's address.
        const auto found = client_->get(esaj("/cpopg/search.do?numeroDigitoAnoUnificado=0001234-08.2023.8.26.0100"));
        EXPECT_EQ(found.status, 302);
        return found.header("location");
    }

    kestrovan::test::TempDir profile_;
    std::unique_ptr<ChromiumPipe> browser_;
    std::string context_;
};

// Builds a selectors JSON object giving every key the same level, e.g. level 2 with keys a and b
// gives {"a": 2, "b": 2}; no keys give {}.
std::string selectors_at(int level, const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ", ") + ("\"" + k + "\": " + std::to_string(level));
    return "{" + out + "}";
}

// Keys checked at a level: those with at least that many definitions.
std::vector<std::string> keys_at(const Catalogue& c, const std::vector<std::string>& keys, int level) {
    std::vector<std::string> out;
    for (const auto& k : keys) {
        // At level 3, foro_numero and captcha_img (two definitions each) are dropped, while
        // btn_consultar (three) and numero_processo (four) stay; at level 0 every key is kept.
        if (static_cast<int>(c.at(k).size()) >= level) out.push_back(k);
    }
    return out;
}

TEST_F(CatalogueDefinitions, EsajSearchForm) {
    const std::vector<std::string> keys = {"numero_processo", "foro_numero", "btn_consultar", "captcha_img"};
    // Level 4 is the largest definition count among these keys, that of numero_processo.
    for (int level = 0; level <= 4; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto checked = keys_at(ESAJ, keys, level);
        // Settings are given only at start, so each level stops any running server and starts a
        // fresh one.
        if (server_) server_->stop();
        // captcha must be on for captcha_img to have an element to find at levels 1 and 2.
        start(R"({"settings": {"search_form": {"split_number_form": true, "captcha": true, "selectors": )" +
              selectors_at(level, checked) + "}}}");
        const std::string tab = open(esaj("/cpopg/open.do"));
        for (const auto& k : checked) expect_first_match(tab, ESAJ, k, level);
    }
}

TEST_F(CatalogueDefinitions, EsajCasePage) {
    // The full movements table goes last: showing it shows a second expander.
    const std::vector<std::string> keys = {"mensagem_sistema", "cabecalho_processo", "visualizar_autos",
                                           "link_ver_todas_mov", "expandir_midia", "fechar_modal_certificado",
                                           "tabela_todas_movimentacoes"};
    // Level 6 is the definition count of fechar_modal_certificado, the key with the most
    // definitions.
    for (int level = 0; level <= 6; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto checked = keys_at(ESAJ, keys, level);
        if (server_) server_->stop();
        // The case has a collapsed recording, a notice and the certificate modal, so
        // expandir_midia, mensagem_sistema and fechar_modal_certificado each have an element. The
        // second argument true is the same flag the StartLoggedIn fixture passes.
        start(R"({"cases": {"0001234-08.2023.8.26.0100": {"recordings": [{"file": "a.wav"}], "scenario": {
            "notice": "Aviso da serventia", "recordings_collapsed": true, "certificate_modal": true,
            "selectors": )" + selectors_at(level, checked) + "}}}}", true);
        const std::string tab = open(case_page_url());
        // Waits until the modal is displayed, so its close button is visible when it is counted.
        ASSERT_TRUE(browser_->wait_until(tab, "document.getElementById('popupModalDiv').style.display === 'block'"));
        for (const auto& k : checked) {
            // The table is revealed only when its own key comes up, after every other key has been
            // counted.
            if (k == "tabela_todas_movimentacoes") {
                // Hidden until asked for: show it the way the page does.
                browser_->eval(tab, "document.querySelector('.js-tabela-todas').style.display = ''; true");
            }
            expect_first_match(tab, ESAJ, k, level);
        }
    }
}

// Level 3 is the definition count of v_opcao_unico_pdf; the two buttons have only two definitions
// each and drop out at level 3.
TEST_F(CatalogueDefinitions, EsajViewerAndItsOptions) {
    const std::vector<std::string> keys = {"v_btn_selecionar", "v_btn_salvar", "v_opcao_unico_pdf", "v_opcao_zip"};
    for (int level = 0; level <= 3; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto checked = keys_at(ESAJ, keys, level);
        if (server_) server_->stop();
        start(R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"selectors": )" + selectors_at(level, checked) +
                  "}}}}",
              true);
        // The viewer's address is taken from the case page fetched over HTTP, not from the
        // browser.
        const std::string page = client_->get(case_page_url()).body;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(page, m, std::regex("href=\"([^\"]*abrirPastaProcessoDigital[^\"]*)\"")));
        // The href comes HTML-escaped, so &amp; is turned back into & before the tab opens it.
        const std::string viewer = open(std::regex_replace(m[1].str(), std::regex("&amp;"), "&"));
        // The two buttons are checked before they are clicked, because the option controls appear
        // only after both clicks.
        for (const char* k : {"v_btn_selecionar", "v_btn_salvar"}) {
            if (std::find(checked.begin(), checked.end(), k) != checked.end()) expect_first_match(viewer, ESAJ, k, level);
        }
        // Clicks through the .js- hooks rather than any catalogue definition, so the options
        // dialog still opens at level 0, when no definition matches the buttons.
        browser_->eval(viewer, "document.querySelector('.js-selecionar').click(); "
                               "document.querySelector('.js-salvar').click(); true");
        // The options live in a blockUI dialog; waiting for its fieldset keeps the count from
        // running before the dialog renders.
        ASSERT_TRUE(browser_->wait_until(viewer, "!!document.querySelector('div.blockUI.blockMsg fieldset')"));
        for (const char* k : {"v_opcao_unico_pdf", "v_opcao_zip"}) {
            if (std::find(checked.begin(), checked.end(), k) != checked.end()) expect_first_match(viewer, ESAJ, k, level);
        }
    }
}

// Level 5 is the definition count of btn_abrir_processo; numero_processo, with four definitions,
// is left out at level 5.
TEST_F(CatalogueDefinitions, EprocPanel) {
    const std::vector<std::string> keys = {"numero_processo", "btn_abrir_processo"};
    for (int level = 0; level <= 5; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto checked = keys_at(EPROC, keys, level);
        if (server_) server_->stop();
        std::string selectors = selectors_at(level, checked);
        // Without a quick-search field the open button has nothing to open: keep the field there.
        if (level == 0) selectors = R"({"numero_processo": 1, "btn_abrir_processo": 0})";
        start(R"({"settings": {"eproc_panel": {"selectors": )" + selectors + "}}}", true);
        const std::string tab = open(eproc("/eproc/"));
        for (const auto& k : checked) {
            // The field was forced to definition 1 at this level, so checking it against level 0
            // would fail.
            if (level == 0 && k == "numero_processo") continue;
            expect_first_match(tab, EPROC, k, level);
        }
    }
}

}  // namespace
}  // namespace kestrovan::portal_sim::test
