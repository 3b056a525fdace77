// Page settling and the certificate modal on real pages: the download dialog
// that is not waited out, blocking overlays with and without buttons, each
// closing step of the modal being the one that works on the simulated portal,
// the second detection form, and the retry after a download.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/automation/fixed_pause.h"
#include "backend/automation/modals.h"
#include "backend/automation/page_readiness.h"
#include "tests/integration/test_portal_env.h"

namespace kestrovan::test {
namespace {

using portal::wait_for_esaj_loading;

const std::string LOADING_TIMEOUT_LINE = "Timeout (800ms) aguardando fim do loading (BlockUI/Spinner). Tentando continuar.";

// A page whose body's ninth child element is `ninth` (after eight plain divs).
std::string page_with_ninth_child(const std::string& ninth, const std::string& rest = "") {
    std::string body;
    for (int i = 1; i <= 8; ++i) body += "<div>bloco " + std::to_string(i) + "</div>";
    return "<!DOCTYPE html><html><body>" + body + ninth + rest + "</body></html>";
}

class Readiness : public PortalTest {};

TEST_F(Readiness, DownloadDialogOnScreenIsNotWaitedOut) {
    const std::string spinner = R"(<div class="spinner">Carregando…</div>)";
    open(fixture("loading/dialog.html",
                 page_with_ninth_child(R"(<div><input type="button" id="btnDownloadDocumento" value="Salvar documento"></div>)",
                                       spinner)));
    wait_for_esaj_loading(page, 800);
    EXPECT_FALSE(process_has("warning", LOADING_TIMEOUT_LINE));

    // The same spinner without the dialog is waited for, and outlasts the limit.
    open(fixture("loading/spinner.html", page_with_ninth_child("<div>nada</div>", spinner)));
    wait_for_esaj_loading(page, 800);
    EXPECT_TRUE(process_has("warning", LOADING_TIMEOUT_LINE));
}

// The network-idle waits of page settling are counted with the time spent in
// them, a wait that runs out included (the batch benchmark reports their share
// of a run's wall time).
TEST_F(Readiness, NetworkIdleWaitsAreCountedWithTheirTime) {
    open(fixture("loading/quiet.html", page_with_ninth_child("<div>nada</div>")));
    reset_network_idle_totals();
    wait_for_esaj_loading(page, 800);
    EXPECT_EQ(network_idle_totals().count, 1u);
    EXPECT_FALSE(process_has("warning", LOADING_TIMEOUT_LINE));

    // A page that never lets the network rest: the wait runs out at its limit
    // and still counts, with at least the limit's time.
    const std::string busy = "<script>setInterval(() => fetch('busy.html?t=' + Date.now()), 100);</script>";
    open(fixture("loading/busy.html", page_with_ninth_child("<div>nada</div>", busy)));
    reset_network_idle_totals();
    wait_for_esaj_loading(page, 800);
    EXPECT_TRUE(process_has("warning", LOADING_TIMEOUT_LINE));
    EXPECT_EQ(network_idle_totals().count, 1u);
    EXPECT_GE(network_idle_totals().total_ms, 700u);
}

struct OverlayRow {
    std::string name;
    std::string body;
    bool warned;
};

TEST_F(Readiness, BlockingOverlaysWithAndWithoutButtons) {
    const std::vector<OverlayRow> rows = {
        // Goes away by itself: waited for, no warning.
        {"leaves", R"(<div class="blockUI" id="b" style="position:fixed;inset:0">Aguarde</div>
            <script>setTimeout(() => document.getElementById('b').remove(), 300);</script>)",
         false},
        // Never goes away: the wait runs out twice, then the warning.
        {"stays", R"(<div class="blockUI" style="position:fixed;inset:0">Aguarde</div>)", true},
        // Holds a button: a dialog, not waited for.
        {"dialog", R"(<div class="blockUI" style="position:fixed;inset:0"><button>Continuar</button></div>)", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PortalEnv::get().clear_process_lines();
        open(fixture("overlay/" + row.name + ".html", "<!DOCTYPE html><html><body>" + row.body + "</body></html>"));
        wait_for_esaj_loading(page, 800);
        EXPECT_EQ(process_has("warning", LOADING_TIMEOUT_LINE), row.warned);
    }
}

struct ModalRow {
    std::string closes_with;
    std::string level;
    std::string message;
};

TEST_F(Readiness, EachClosingStepOfTheCertificateModal) {
    const std::vector<ModalRow> rows = {
        {"escape", "INFO", "✓ Modal container fechado com sucesso (ESC)"},
        {"button", "INFO", "✓ Modal Web Signer fechado com sucesso"},
        {"overlay", "SUCCESS", "Modal fechado clicando no overlay"},
        {"double_click", "SUCCESS", "Modal fechado com clique duplo no body"},
        {"script", "SUCCESS", "Modal fechado via JavaScript"},
    };
    const std::vector<std::string> all_outcomes = {
        "✓ Modal container fechado com sucesso (ESC)", "✓ Modal Web Signer fechado com sucesso (ESC)",
        "✓ Modal Web Signer fechado com sucesso",     "Modal fechado clicando no overlay",
        "Modal fechado com clique duplo no body",      "Modal fechado via JavaScript"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.closes_with);
        host->lines.clear();
        portal().replace_cases(PortalEnv::cases_with_search_form(
            R"({"certificate_modal": {"shown": true, "closes_with": ")" + row.closes_with + R"("}})"));
        open(portal().cpopg_url());
        ASSERT_TRUE(page.locator("#webSignerNaoInstalado").is_visible());

        EXPECT_TRUE(portal::_close_certificate_modal(*host, page));
        EXPECT_TRUE(host->has_line("INFO",
                                   "⚠️ Modal de certificado detectado: #webSignerNaoInstalado em body > div:nth-child(9)"));
        EXPECT_TRUE(host->has_line("DEBUG", "Seletor detectado: body > div:nth-child(9)"));
        EXPECT_TRUE(host->has_line(row.level, row.message));
        for (const auto& other : all_outcomes) {
            if (other != row.message) {
                EXPECT_TRUE(host->lines_with(other).empty()) << other;
            }
        }
        EXPECT_FALSE(page.locator("#webSignerNaoInstalado").is_visible());
    }
}

TEST_F(Readiness, NoModalMeansNothingToClose) {
    open(portal().cpopg_url());
    EXPECT_FALSE(portal::_close_certificate_modal(*host, page));
    EXPECT_TRUE(host->lines.empty());
}

TEST_F(Readiness, DialogContainerWithoutCertificateContentIsClosedByTheSecondForm) {
    open(fixture("modal/container.html", page_with_ninth_child(R"(<div id="aviso">Atenção: sistema em manutenção</div>)")));
    EXPECT_TRUE(portal::_close_certificate_modal(*host, page));
    EXPECT_TRUE(host->has_line("INFO", "⚠️ Modal Web Signer/Certificado detectado, fechando..."));
    EXPECT_TRUE(host->has_line("DEBUG", "Seletor detectado: body > div:nth-child(9)"));
    EXPECT_TRUE(host->has_line("SUCCESS", "Modal fechado via JavaScript"));
    EXPECT_FALSE(page.locator("#aviso").is_visible());
}

TEST_F(Readiness, ModalAfterDownloadIsDismissedAndClosedPagesAreLeftAlone) {
    portal().replace_cases(PortalEnv::cases_with_search_form(R"({"certificate_modal": {"shown": true, "closes_with": "button"}})"));
    open(portal().cpopg_url());
    portal::_dismiss_certificate_modal_after_download(*host, page);
    EXPECT_TRUE(host->has_line("INFO", "✓ Modal Web Signer fechado com sucesso"));
    EXPECT_FALSE(page.locator("#webSignerNaoInstalado").is_visible());

    host->lines.clear();
    auto other = context().new_page();
    other.close();
    portal::_dismiss_certificate_modal_after_download(*host, other);
    portal::_dismiss_certificate_modal_after_download(*host, browser::Page{});
    EXPECT_TRUE(host->lines.empty());
}

}  // namespace
}  // namespace kestrovan::test
