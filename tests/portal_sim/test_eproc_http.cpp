// eproc over HTTP: login through the single-sign-on service, the panel with
// its quick search, the case page, the document tree and the printable PDF
// behind the session cookie.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#include "tests/portal_sim/file_checks.h"
#include "tests/portal_sim/portal_fixture.h"

namespace kestrovan::portal_sim::test {
namespace {

// Drives the simulated eproc portal over real HTTP through the PortalTest fixture's client, whose
// cookie jar carries a login from one request into the next. Each test starts the server with the
// two cases below. When a test needs a session it logs in through the single-sign-on host with
// login_eproc, then fetches pages and checks their markup with substring finds and regular
// expressions. Some tests call replace_cases partway through, and the requests that follow render
// the new settings. The second case's scenario block turns the tree and panel knobs away from what
// the first case gets.
const char* CASES = R"({
  "cases": {
    "5005678-96.2023.8.26.0100": {
      "portal": "eproc",
      "instances": { "1g": { "documents": [ { "title": "Petição Inicial", "pages": 2 }, { "title": "Decisão", "pages": 1 } ] } },
      "recordings": [ { "file": "audiencia.wav" } ]
    },
    "5006666-90.2023.8.26.0100": {
      "portal": "eproc",
      "scenario": { "eproc": { "mark_all": "image", "confirm_dialog": true, "print_url": "absolute", "case_in_new_tab": false } }
    }
  }
})";

class Eproc : public PortalTest {
protected:
    void SetUp() override { start(CASES); }
    // Builds the printable-version address. digits is the case number with its punctuation
    // removed, and docs is a comma-separated list of zero-based document indexes. For the first
    // case, "0,1" selects the 2-page petition and the 1-page decision, so the PDF has 3 pages.
    std::string print_url(const std::string& digits, const std::string& docs) {
        return eproc("/eproc/controlador.php?acao=processo_versao_impressao&num_processo=" + digits +
                     "&documentos=" + docs + "&hash=0");
    }
};

TEST_F(Eproc, WithoutASessionTheRootSendsToTheSingleSignOnLogin) {
    const auto a = client_->get(eproc("/"));
    EXPECT_EQ(a.status, 302);
    const std::string location = a.header("location");
    // rfind at position 0 is a starts-with test, so the redirect must point at the single-sign-on
    // origin itself and not just mention it somewhere.
    EXPECT_EQ(location.rfind(sso("/"), 0), 0u) << location;
    EXPECT_NE(location.find("login"), std::string::npos);
    // Without the second argument the client does not follow redirects, which is why the 302 above
    // came back; the login page is fetched here by hand from the Location header.
    const auto page = client_->get(location);
    EXPECT_NE(page.body.find("id=\"username\""), std::string::npos);
    EXPECT_NE(page.body.find("Entrar com certificado digital"), std::string::npos);
}

TEST_F(Eproc, SingleSignOnLoginLandsOnThePanelWithAnEprocCookie) {
    // login_eproc goes through the whole single-sign-on round trip and returns the answer it
    // finally lands on, so its effective_url is the panel address.
    const auto panel = login_eproc();
    ASSERT_EQ(panel.status, 200);
    EXPECT_NE(panel.effective_url.find("acao=painel"), std::string::npos) << panel.effective_url;
    EXPECT_EQ(panel.effective_url.rfind(server_->eproc_origin(), 0), 0u);
    bool eproc_cookie = false;
    // cookies() returns jar lines with tab-separated fields; when several PHPSESSID lines exist,
    // the last one decides the result.
    for (const std::string& line : client_->cookies()) {
        // Host-only cookie: the jar line starts with the bare host name and flag FALSE.
        if (line.find("\tPHPSESSID\t") != std::string::npos) {
            // Jar lines for HttpOnly cookies carry the ten-character "#HttpOnly_" prefix, which is
            // stripped so the host check works for both kinds.
            const std::string jar_line = line.rfind("#HttpOnly_", 0) == 0 ? line.substr(10) : line;
            eproc_cookie = jar_line.rfind(server_->eproc_host() + "\tFALSE\t", 0) == 0;
        }
    }
    EXPECT_TRUE(eproc_cookie);
    // The quick search: the field and the open button as the second button's first icon.
    EXPECT_NE(panel.body.find("id=\"formPesquisaRapida\""), std::string::npos);
    EXPECT_NE(panel.body.find("id=\"txtNumProcessoPesquisaRapida\" name=\"txtNumProcessoPesquisaRapida\""),
              std::string::npos);
    // std::regex's dot does not match newlines, so [\s\S]*? spans line breaks lazily. The two
    // buttons must sit back to back with no whitespace, and the icon must be the second button's
    // first child.
    EXPECT_TRUE(std::regex_search(panel.body, std::regex("<form id=\"formPesquisaRapida\"[\\s\\S]*?<button[^>]*>[\\s\\S]*?"
                                                         "</button><button[^>]*><i class=\"material-icons icon-aligned "
                                                         "pr-0\">open_in_new</i></button>")));
    EXPECT_NE(panel.body.find("href=\"controlador.php?acao=sair\""), std::string::npos);
    // A second visit rides on the open single-sign-on session.
    client_->get(eproc("/eproc/controlador.php?acao=sair"), true);
    const auto again = client_->get(eproc("/eproc/"), true);
    // The visit after logout is expected to end on the single-sign-on host rather than on the
    // panel.
    EXPECT_NE(again.effective_url.find(server_->sso_host()), std::string::npos) << "logout also ends SSO";
}

TEST_F(Eproc, CasePageTreeAndPrintableVersion) {
    login_eproc();
    // The number is the first case, "5005678-96.2023.8.26.0100", written as its 20 digits.
    const auto page = client_->get(eproc("/eproc/controlador.php?acao=processo_selecionar&num_processo=50056789620238260100"));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("class=\"infraButton\" id=\"btnArvore\""), std::string::npos);
    EXPECT_NE(page.body.find(">Árvore<"), std::string::npos);
    EXPECT_NE(page.body.find(">Ver todas as movimentacoes<"), std::string::npos);
    EXPECT_NE(page.body.find("id=\"tabelaTodasMovimentacoes\""), std::string::npos);
    EXPECT_NE(page.body.find("gravacaoAudiencia="), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page.body, m, std::regex("href=\"(controlador.php\\?acao=arvore_documento_listar[^\"]+)\"")));
    // The href was read from HTML, so &amp; is turned back into & before the address is requested.
    const auto tree = client_->get(eproc("/eproc/" + std::regex_replace(m[1].str(), std::regex("&amp;"), "&")));
    ASSERT_EQ(tree.status, 200);
    EXPECT_NE(tree.body.find("<img name=\"checkbox_checked\""), std::string::npos);
    EXPECT_NE(tree.body.find(">Marcar todos<"), std::string::npos);
    EXPECT_NE(tree.body.find("\"funcaoMarcar\":true"), std::string::npos);
    EXPECT_NE(tree.body.find("\"enderecoAbsoluto\":false"), std::string::npos);

    const auto pdf = client_->get(print_url("50056789620238260100", "0,1"));
    ASSERT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.header("content-type"), "application/pdf");
    EXPECT_NE(pdf.header("content-disposition").find("attachment;"), std::string::npos);
    EXPECT_TRUE(pdf_is_well_formed(pdf.body));
    // Indexes 0 and 1 select documents of 2 and 1 pages, which gives 3.
    EXPECT_EQ(pdf_page_count(pdf.body), 3);
    // Non-ASCII characters in PDF strings appear as octal escapes in the inflated text, so the
    // needle is written the same way.
    EXPECT_NE(pdf_inflated_text(pdf.body).find("(Documento eletr\\364nico assinado por"), std::string::npos);
}

TEST_F(Eproc, RecordingsOfTheCasePageNeedTheSession) {
    login_eproc();
    const auto page = client_->get(eproc("/eproc/controlador.php?acao=processo_selecionar&num_processo=50056789620238260100"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page.body, m, std::regex("href=\"(abrirGravacaoAudiencia\\.do[^\"]+)\"")));
    const std::string url = eproc("/eproc/" + std::regex_replace(m[1].str(), std::regex("&amp;"), "&"));
    const auto wav = client_->get(url);
    EXPECT_EQ(wav.status, 200);
    // A WAV file starts with the four bytes "RIFF".
    EXPECT_EQ(wav.body.substr(0, 4), "RIFF");
    // With the jar emptied, the same recording URL must send the client to single sign-on.
    client_->forget_cookies();
    const auto refused = client_->get(url);
    EXPECT_EQ(refused.status, 302);
    EXPECT_NE(refused.header("location").find(server_->sso_host()), std::string::npos);
}

TEST_F(Eproc, PrintableVersionWithoutTheCookieRedirectsToLogin) {
    const auto a = client_->get(print_url("50056789620238260100", "0"), true);
    EXPECT_NE(a.effective_url.find("login"), std::string::npos) << a.effective_url;
    EXPECT_EQ(a.body.find("%PDF"), std::string::npos);
    // The activity log records no download, so the refused request produced no file.
    EXPECT_TRUE(server_->activity().downloads().empty());
}

TEST_F(Eproc, TreeKnobsReachThePageScript) {
    login_eproc();
    const auto tree = client_->get(eproc("/eproc/controlador.php?acao=arvore_documento_listar&num_processo=50066669020238260100"));
    EXPECT_EQ(tree.body.find(">Marcar todos<"), std::string::npos);
    EXPECT_NE(tree.body.find("<img name=\"checkbox_checked\""), std::string::npos);
    EXPECT_NE(tree.body.find("\"funcaoMarcar\":false"), std::string::npos);
    EXPECT_NE(tree.body.find("\"confirmar\":true"), std::string::npos);
    EXPECT_NE(tree.body.find("\"enderecoAbsoluto\":true"), std::string::npos);
    // case_in_new_tab false appears in the panel's script as mesmaAba true, keyed by the
    // digits-only number.
    const auto panel = client_->get(eproc("/eproc/controlador.php?acao=painel_advogado"));
    EXPECT_NE(panel.body.find("\"50066669020238260100\":{\"mesmaAba\":true}"), std::string::npos);
}

TEST_F(Eproc, UnknownCaseShowsNotFound) {
    login_eproc();
    // These 20 digits match neither case in CASES.
    const auto a = client_->get(eproc("/eproc/controlador.php?acao=processo_selecionar&num_processo=12345678901234567890"));
    EXPECT_NE(a.body.find("não encontrado"), std::string::npos);
    EXPECT_EQ(a.body.find("btnArvore"), std::string::npos);
}

TEST_F(Eproc, OneTimePasswordStepWhenTheSettingAsksForIt) {
    // The replacement document carries only settings, which switch on the one-time-password step
    // of the login form.
    server_->replace_cases(R"({"settings": {"eproc_panel": {"otp": true}}})");
    // This follows the redirect chain to the login page before the login form is posted below.
    client_->get(eproc("/eproc/"), true);
    const auto step = client_->post(sso("/auth/realms/tjsp/protocol/openid-connect/login"), "username=1&password=2", true);
    EXPECT_NE(step.body.find("id=\"otp\" name=\"otp\" class=\"form-control form-control-sm\""), std::string::npos);
    // A two-digit code is refused with the error message and the client stays on the form; the
    // six-digit code below is accepted and the flow ends on the panel.
    const auto wrong = client_->post(sso("/auth/realms/tjsp/protocol/openid-connect/login"),
                                     "username=1&password=2&otp=12", true);
    EXPECT_NE(wrong.body.find("Código de verificação inválido."), std::string::npos);
    const auto done = client_->post(sso("/auth/realms/tjsp/protocol/openid-connect/login"),
                                    "username=1&password=2&otp=123456", true);
    EXPECT_NE(done.effective_url.find("acao=painel"), std::string::npos);
}

TEST_F(Eproc, PanelLoginSignsAndQuickSearchVariants) {
    struct Row {
        const char* settings;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // Each row names a panel setting, the markers it must render and the markers it must not.
    // Variant 2 renames the field's id but keeps its name. Variant 4 drops the name and the label.
    // The two button variants change the open control. The "text" login sign with numero_processo
    // 0 shows only a heading, with no quick search, logout link or panel link.
    const Row rows[] = {
        {R"({"selectors": {"numero_processo": 2}})", {"id=\"txtPesquisaRapida\" name=\"txtNumProcessoPesquisaRapida\""},
         {"id=\"txtNumProcessoPesquisaRapida\""}},
        {R"({"selectors": {"numero_processo": 4}})", {"class=\"search-input"}, {"txtNumProcessoPesquisaRapida", "Nº de processo"}},
        {R"({"selectors": {"btn_abrir_processo": 2}})", {"<a href=\"#\" id=\"btnAbrirProcesso\" class=\"btn js-abrir\""}, {}},
        {R"({"selectors": {"btn_abrir_processo": 3}})", {"<span class=\"material-icons\">open_in_new</span>"},
         {"icon-aligned"}},
        {R"({"login_sign": "text", "selectors": {"numero_processo": 0}})", {"Consulta de processos"},
         {"formPesquisaRapida", "acao=sair\"", ">Painel do Advogado</a>"}},
    };
    // One login serves every row; each row only swaps the settings and fetches the panel again
    // with the same session.
    login_eproc();
    const std::string panel_url = eproc("/eproc/controlador.php?acao=painel_advogado");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.settings);
        // Each row is wrapped into a full settings document. For example, the first becomes
        // {"settings": {"eproc_panel": {"selectors": {"numero_processo": 2}}}}.
        server_->replace_cases(std::string(R"({"settings": {"eproc_panel": )") + r.settings + "}}");
        const auto panel = client_->get(panel_url);
        for (const char* p : r.present) EXPECT_NE(panel.body.find(p), std::string::npos) << p;
        for (const char* a : r.absent) EXPECT_EQ(panel.body.find(a), std::string::npos) << a;
    }
    server_->replace_cases(R"({"settings": {"eproc_panel": {"login_sign": "none"}}})");
    std::string lower = client_->get(panel_url).body;
    // The cast to unsigned char keeps UTF-8 bytes above 127 from reaching tolower as negative
    // values, which is undefined behaviour.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // With login sign "none", the lowered page must not contain both words anywhere, in any case
    // or position, and must not have the logout link.
    EXPECT_FALSE(lower.find("consulta") != std::string::npos && lower.find("processo") != std::string::npos);
    EXPECT_EQ(lower.find("href=\"controlador.php?acao=sair\""), std::string::npos);
}

}  // namespace
}  // namespace kestrovan::portal_sim::test
