// The case searches on the simulated portal: every outcome of the e-SAJ search
// (found, not found, a notice beside the header, a list of three, the split
// number, a captcha the test solves, a captcha never solved), the debug
// screenshot of a failed search, and the eproc quick search opening the case
// in a new tab.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "backend/automation/audit.h"
#include "backend/automation/events.h"
#include "backend/automation/search_eproc.h"
#include "backend/automation/search_esaj.h"
#include "tests/integration/test_portal_env.h"

namespace kestrovan::test {
namespace {

using portal::_navigate_and_search;
using portal::_navigate_and_search_eproc;

// Every test drives the e-SAJ search through `_navigate_and_search` unless it switches the host to
// eproc. The checks then cover the host's log lines, its events and its session audit.
class Search : public PortalTest {
protected:
    void SetUp() override {
        PortalTest::SetUp();
        // Short bounds where a test would otherwise wait out production limits.
        bounds.result_wait = 3000;
        bounds.selection_header_wait = 5000;
        bounds.captcha_solve_timeout = 5000;
        bounds.loading_timeout = 5000;
    }
    // The number is registered with the session audit before the search, so `audit_entry` can find
    // its record afterwards. "CPOPG" and "CPOSG" pick which of the host's addresses is opened.
    bool search(const std::string& number, const std::string& address_key = "CPOPG") {
        host->session_audit()->add_process(number);
        return _navigate_and_search(*host, page, number, address_key, bounds);
    }
    // This returns the audit record that `search` registered. EXPECT_NE only reports an absent
    // record; it does not stop the test.
    const SessionAudit::CaseEntry& audit_entry(const std::string& number) {
        const auto* entry = host->session_audit()->find_process(number);
        EXPECT_NE(entry, nullptr);
        return *entry;
    }
    // Requests of the search form's submission.
    std::vector<portal_sim::RequestRecord> submissions() { return portal().activity().requests_to("/cpopg/search.do"); }

    // gtest builds a new fixture object for each test, so `SetUp` sets these bounds afresh every
    // time.
    portal::SearchBounds bounds;
};

// The search should land on the case page, show.do, by an exact match, without needing the
// origin-field split or the captcha step.
TEST_F(Search, FoundCaseIsAnExactSelection) {
    const std::string number = "0001234-08.2023.8.26.0100";
    ASSERT_TRUE(search(number));
    EXPECT_TRUE(host->has_line("INFO", "Navegando para CPOPG..."));
    EXPECT_TRUE(host->has_line("INFO", "Preenchendo número: " + number));
    EXPECT_TRUE(host->has_line("INFO", "Clicando em 'Consultar'..."));
    EXPECT_TRUE(host->has_line("INFO", "Aguardando resultado da consulta..."));
    EXPECT_TRUE(host->has_line("INFO", "✓ Processo encontrado."));
    EXPECT_TRUE(host->lines_with("Campo de foro").empty());
    EXPECT_TRUE(host->lines_with("CAPTCHA").empty());
    EXPECT_NE(page.url().find("/cpopg/show.do"), std::string::npos);

    const auto& entry = audit_entry(number);
    EXPECT_EQ(entry.selection_mode, "exact");
    EXPECT_EQ(entry.selected_reference.value_or(""), number);
    EXPECT_EQ(entry.requested_reference.value_or(""), number);
    // An exact match emits no CASE_SELECTION event. The list-of-three test shows that event
    // appearing for an ambiguous pick.
    EXPECT_TRUE(host->events_named(event::CASE_SELECTION).empty());
}

// The page URL containing "/cposg/" shows that the CPOSG address, not the CPOPG one, was opened.
TEST_F(Search, SecondInstanceSearchUsesItsOwnAddress) {
    const std::string number = "0001234-08.2023.8.26.0100";
    // The case has no second instance in the simulated portal: "not found".
    EXPECT_FALSE(search(number, "CPOSG"));
    EXPECT_TRUE(host->has_line("INFO", "Navegando para CPOSG..."));
    EXPECT_NE(page.url().find("/cposg/"), std::string::npos);
    EXPECT_TRUE(host->has_line("INFO", "Processo " + number + " não localizado no sistema."));
}

// A case the portal does not know leaves the audit mode at "unknown" and logs no system notice.
TEST_F(Search, UnknownCaseIsNotFoundWithoutSelection) {
    const std::string number = "1004567-58.2024.8.26.0053";
    EXPECT_FALSE(search(number));
    EXPECT_TRUE(host->has_line("INFO", "Processo " + number + " não localizado no sistema."));
    EXPECT_TRUE(host->lines_with("✓ Processo encontrado.").empty());
    EXPECT_TRUE(host->lines_with("Mensagem do sistema recebida").empty());
    EXPECT_EQ(audit_entry(number).selection_mode, "unknown");
}

// A notice shown beside the header is logged as a WARNING with its text, yet the match still
// counts as exact.
TEST_F(Search, NoticeBesideTheHeaderIsAWarningAndTheCaseIsFound) {
    const std::string number = "0005678-90.2022.8.26.0100";
    ASSERT_TRUE(search(number));
    EXPECT_TRUE(host->has_line("WARNING", "Mensagem do sistema recebida: Processo com tramitação prioritária."));
    EXPECT_TRUE(host->has_line("INFO", "✓ Processo encontrado."));
    EXPECT_EQ(audit_entry(number).selection_mode, "exact");
}

// From a list of three results, the search opens the last one: `third`, which is the number plus
// "/02". The selection is reported as ambiguous.
TEST_F(Search, ListOfThreePicksTheLastAndReportsAnAmbiguousSelection) {
    const std::string number = "0003456-33.2021.8.26.0224";
    const std::string third = number + "/02";
    ASSERT_TRUE(search(number));
    EXPECT_TRUE(host->has_line("INFO", "Resultado imediato não detectado. Verificando lista de múltiplos resultados..."));
    EXPECT_TRUE(host->has_line("WARNING", "[SelecaoAmbigua] solicitado='" + number + "' candidatos=3 selecionado='" +
                                              third + "'"));

    const auto selections = host->events_named(event::CASE_SELECTION);
    ASSERT_EQ(selections.size(), 1U);
    // ordered_json keeps insertion order, so comparing `dump()` output checks the field order as
    // well as the values.
    const nlohmann::ordered_json expected = {{"case", number},
                                             {"selection_mode", "ambiguous"},
                                             {"selected_reference", third},
                                             {"candidates", 3},
                                             {"system", "esaj"}};
    EXPECT_EQ(selections[0].dump(), expected.dump());

    const auto& entry = audit_entry(number);
    EXPECT_EQ(entry.selection_mode, "ambiguous");
    EXPECT_EQ(entry.selected_reference.value_or(""), third);
    EXPECT_EQ(entry.requested_reference.value_or(""), number);
    // The third result's case page is open.
    EXPECT_NE(page.url().find("/cpopg/show.do"), std::string::npos);
    // `.first()` narrows the header locator to a single element before its visibility is checked.
    EXPECT_TRUE(page.locator(".unj-entity-header").first().is_visible());
}

// The list prints references without punctuation, but the requested number still matches by its
// digits. The selected reference is logged exactly as printed, "00045678920218260224/02".
TEST_F(Search, ListPrintingPlainNumbersIsMatchedByTheDigits) {
    const std::string number = "0004567-89.2021.8.26.0224";
    ASSERT_TRUE(search(number));
    EXPECT_TRUE(host->has_line("WARNING", "[SelecaoAmbigua] solicitado='" + number +
                                              "' candidatos=3 selecionado='00045678920218260224/02'"));
}

// "1002345-47.2022.8.26.0002" has 25 characters. It goes into the two fields as "1002345-47.2022"
// and the origin "0002". The last submission's query shows both parts.
TEST_F(Search, SplitNumberIsTypedAsItsTwoParts) {
    const std::string number = "1002345-47.2022.8.26.0002";
    ASSERT_TRUE(search(number));
    EXPECT_TRUE(host->has_line("INFO", "Campo de foro detectado. Ajustando numeração dividida..."));
    EXPECT_TRUE(host->has_line("INFO", "✓ Campos divididos preenchidos."));
    const auto sent = submissions();
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.back().query.find("numeroDigitoAnoUnificado=1002345-47.2022"), std::string::npos) << sent.back().query;
    EXPECT_NE(sent.back().query.find("foroNumeroUnificado=0002"), std::string::npos) << sent.back().query;
}

TEST_F(Search, TwentyDigitsWithoutSeparatorsAreTypedWhole) {
    // The page still shows the origin field (and splits the number itself),
    // but a number shorter than 25 characters is not split by the search.
    ASSERT_TRUE(search("10023454720228260002"));
    // No split line appears, yet the case is still found, with the page splitting the 20 digits
    // itself.
    EXPECT_TRUE(host->lines_with("Campo de foro detectado").empty());
    EXPECT_TRUE(host->has_line("INFO", "✓ Processo encontrado."));
}

TEST_F(Search, CaptchaSolvedByTheUserLetsTheSearchGoOn) {
    const std::string number = "1003456-78.2022.8.26.0002";
    // The test plays the user: when told about the captcha, it ticks the box.
    host->on_log = [this](const LogLine& line) {
        if (line.message.find("CAPTCHA detectado") != std::string::npos) page.locator("#captchaNaoSouRobo").check();
    };
    ASSERT_TRUE(search(number));
    // The warning's text still reads "5 min", even though `captcha_solve_timeout` was shortened in
    // SetUp.
    EXPECT_TRUE(host->has_line("WARNING",
                               "🤖 CAPTCHA detectado! Por favor, resolva manualmente no navegador (Tempo limite: 5 min)."));
    EXPECT_TRUE(host->has_line("SUCCESS", "CAPTCHA resolvido pelo usuário."));
    EXPECT_TRUE(host->has_line("INFO", "✓ Processo encontrado."));
}

// Nothing ticks the box, so the captcha limit runs out. The search ends before "Consultar" is
// clicked, and no request reaches /cpopg/search.do.
TEST_F(Search, CaptchaNeverSolvedEndsTheSearch) {
    const std::string number = "1003456-78.2022.8.26.0002";
    host->set_debug(true);
    EXPECT_FALSE(search(number));
    EXPECT_TRUE(host->has_line("ERROR", "Tempo limite para resolução do CAPTCHA excedido."));
    EXPECT_TRUE(host->lines_with("Clicando em 'Consultar'").empty());
    EXPECT_TRUE(submissions().empty());
    // Debug mode keeps a picture of the captcha.
    bool shot = false;
    for (const auto& entry : std::filesystem::directory_iterator(engine_folder.path() / "debug_screenshots")) {
        if (entry.path().filename().string().find("_CAPTCHA_detectado.png") != std::string::npos) shot = true;
    }
    EXPECT_TRUE(shot);
}

TEST_F(Search, NavigationFailureIsLoggedWithADebugScreenshot) {
    host->set_debug(true);
    // The e-SAJ addresses are reduced to CPOPG on port 1 of a local host. The navigation then
    // fails, and the search's error path is taken.
    host->set_system("esaj", {{"CPOPG", "http://esaj.tjsp.localhost:1/cpopg/open.do"}});
    const std::string number = "0001234-08.2023.8.26.0100";
    EXPECT_FALSE(search(number));
    const auto errors = host->lines_with("Erro durante navegação/busca em CPOPG: ");
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].level, "ERROR");
    bool shot = false;
    for (const auto& entry : std::filesystem::directory_iterator(engine_folder.path() / "debug_screenshots")) {
        const std::string name = entry.path().filename().string();
        // The screenshot name carries the number with its dots turned into dashes:
        // "0001234-08.2023.8.26.0100" becomes "0001234-08-2023-8-26-0100".
        if (name.find("_0001234-08-2023-8-26-0100_ERRO_BUSCA_CPOPG.png") != std::string::npos) shot = true;
    }
    EXPECT_TRUE(shot);
}

TEST_F(Search, EprocQuickSearchOpensTheCaseInANewTab) {
    use_eproc();
    const std::string number = "5005678-96.2023.8.26.0100";
    const auto tabs_before = context().pages().size();
    portal::EprocSearchBounds quick;
    // `after_open_wait` is shortened to 500, yet the log line below still says "1 segundo".
    quick.after_open_wait = 500;
    ASSERT_TRUE(_navigate_and_search_eproc(*host, page, number, quick));
    EXPECT_TRUE(host->has_line("INFO", "Buscando processo no e-proc..."));
    EXPECT_TRUE(host->has_line("INFO", "Navegando para o painel e-proc..."));
    EXPECT_TRUE(host->has_line("INFO", "Preenchendo pesquisa rápida: " + number));
    EXPECT_TRUE(host->has_line("INFO", "Aguardando 1 segundo antes de clicar..."));
    EXPECT_TRUE(host->has_line("INFO", "Clicando no botão de abrir processo..."));
    EXPECT_TRUE(host->has_line("INFO", "Aguardando abertura do processo..."));
    EXPECT_TRUE(host->has_line("SUCCESS", "Processo " + number + " aberto com sucesso!"));
    // The case opens in a tab of its own, which can appear after the search call returns. The
    // check polls for up to 10 s for one more page than before.
    ASSERT_TRUE(wait_for([&] { return context().pages().size() == tabs_before + 1; }, std::chrono::seconds(10)));
    // The new tab is taken to be the last page in the context's list.
    const auto tab = context().pages().back();
    EXPECT_NE(tab.url().find("acao=processo_selecionar"), std::string::npos) << tab.url();

    // With the panel already shown, the search types at once.
    host->lines.clear();
    // The panel is still open from the first search, so this search types at once and logs no
    // navigation line.
    ASSERT_TRUE(_navigate_and_search_eproc(*host, page, number, quick));
    EXPECT_TRUE(host->lines_with("Navegando para o painel").empty());
}

TEST_F(Search, EprocSearchThroughTheCommonEntryAndWithoutPortalAddress) {
    use_eproc();
    const std::string number = "5005678-96.2023.8.26.0100";
    // With eproc active, the common entry runs the eproc quick search and never navigates to a
    // CPOPG address.
    EXPECT_TRUE(_navigate_and_search(*host, page, number, "CPOPG", bounds));
    EXPECT_TRUE(host->has_line("SUCCESS", "Processo " + number + " aberto com sucesso!"));
    EXPECT_TRUE(host->lines_with("Navegando para CPOPG").empty());

    host->lines.clear();
    // With an empty eproc address map, the search fails before touching the page. The only line
    // logged is the error about the missing portal URL.
    host->set_system("eproc", {});
    EXPECT_FALSE(_navigate_and_search_eproc(*host, page, number));
    ASSERT_EQ(host->lines.size(), 1U);
    EXPECT_TRUE(host->has_line("ERROR", "URL de portal do e-proc não configurada."));
}

}  // namespace
}  // namespace kestrovan::test
