// e-SAJ over HTTP: the login cookie and the login signs of the pages, each
// search answer per scenario, the case page markup each catalogue variant
// asks for, and the viewer behind the session.
#include <gtest/gtest.h>

#include <regex>

#include "tests/portal_sim/portal_fixture.h"

namespace kestrovan::portal_sim::test {
namespace {

// Exercises the simulated e-SAJ host through the PortalTest fixture's HTTP client, starting each
// test with the seven cases below. Five of those cases carry a scenario that picks a search
// answer: a list of several results, digits-only numbers in that list, a not-found message, a code
// captcha with the split number form, or a notice on the case page. Searches go straight to
// search.do under /cpopg or /cposg. A found case answers with a redirect to show.do, whose page
// links to recordings and to the document viewer. Session checks log in through /sajcas/login, and
// replace_cases switches the login-sign setting between requests.
const char* CASES = R"({
  "cases": {
    "0001234-08.2023.8.26.0100": {
      "instances": { "1g": {}, "2g": {} },
      "recordings": [ { "file": "audiencia 01.wav" } ]
    },
    "0003456-33.2021.8.26.0224": { "scenario": { "results": 3 } },
    "0004567-89.2021.8.26.0224": { "scenario": { "results": 2, "results_plain_numbers": true } },
    "1004567-58.2024.8.26.0053": { "scenario": { "not_found": true, "not_found_message": "Nenhum processo encontrado" } },
    "1002345-47.2022.8.26.0002": { "scenario": { "captcha": { "kind": "code", "code": "X7K2P" }, "split_number_form": true } },
    "5005678-96.2023.8.26.0100": { "portal": "eproc" },
    "1007890-95.2022.8.26.0100": {
      "scenario": { "notice": "Processo em segredo parcial: alguns documentos não são exibidos." }
    }
  }
})";

class EsajHttp : public PortalTest {
protected:
    void SetUp() override { start(CASES); }

    // The query is appended as given, so callers pass parameters already URL-safe. The request is
    // not followed, so a found case comes back as its 302.
    HttpAnswer search(const std::string& prefix, const std::string& query) {
        return client_->get(esaj(prefix + "/search.do?" + query));
    }
};

// Counts occurrences, including overlapping ones, because each search restarts one character after
// the last hit: count("aaa", "aa") is 2. It returns 0 when there is no match, and an empty needle
// counts text.size() + 1.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST_F(EsajHttp, LoginSetsTheSessionCookieForTheEsajHostAndReturnsToTheService) {
    const std::string service = esaj("/cpopg/open.do");
    // The post is not followed, so the redirect back to the service address can be checked as
    // sent.
    const auto a = client_->post(esaj("/sajcas/login"), "username=123&password=x&service=" + service);
    EXPECT_EQ(a.status, 302);
    EXPECT_EQ(a.header("location"), service);
    bool session_cookie = false;
    // all() yields every Set-Cookie header. Each JSESSIONID one must name the e-SAJ host as its
    // Domain and be HttpOnly.
    for (const std::string& c : a.all("set-cookie")) {
        if (c.rfind("JSESSIONID=", 0) == 0) {
            session_cookie = true;
            EXPECT_NE(c.find("Domain=" + server_->esaj_host()), std::string::npos) << c;
            EXPECT_NE(c.find("HttpOnly"), std::string::npos) << c;
        }
    }
    EXPECT_TRUE(session_cookie);
    // A court-wide cookie lives on the court's domain.
    bool court_cookie = false;
    for (const std::string& line : client_->cookies()) {
        if (line.find("tjsp_preferencias") != std::string::npos) {
            // The jar may store the domain with or without a leading dot, so both forms count. The
            // last matching line decides.
            court_cookie = line.rfind("." + server_->court_domain(), 0) == 0 || line.rfind(server_->court_domain(), 0) == 0;
        }
    }
    EXPECT_TRUE(court_cookie);
}

TEST_F(EsajHttp, LoginRefusesEmptyCredentialsAndAcceptsTheCertificateButton) {
    // Empty credentials give a 200 page with the message instead of a redirect.
    auto a = client_->post(esaj("/sajcas/login"), "username=&password=");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("Informe o usuário e a senha."), std::string::npos);
    // The certificate button with an empty service falls back to the portal page.
    a = client_->post(esaj("/sajcas/login"), "certificado=1&service=");
    EXPECT_EQ(a.status, 302);
    EXPECT_EQ(a.header("location"), esaj("/esaj/portal.do"));
}

TEST_F(EsajHttp, ServiceOutsideThisPortalIsNotFollowedAfterLogin) {
    // The service parameter is the encoded form of an outside address. Login must ignore it and
    // fall back to the portal page.
    const auto a = client_->post(esaj("/sajcas/login"), "username=1&password=2&service=http%3A%2F%2Fexample.com%2F");
    EXPECT_EQ(a.header("location"), esaj("/esaj/portal.do"));
}

TEST_F(EsajHttp, PortalShowsLoginSignsOnlyWhenLoggedIn) {
    const auto out = client_->get(esaj("/esaj/portal.do"));
    ASSERT_EQ(out.status, 200);
    // Every one of these signs, including the bare "Advogado" and "Usuario:", must be absent while
    // logged out, so none of them can appear in the public markup.
    for (const char* sign : {"data-testid=\"user-name\"", "href=\"/sajcas/logout\"", "usuario-logado", "Minha conta",
                             "CPF:", "CNPJ:", "OAB:", "Advogado", "Usuario:"}) {
        EXPECT_EQ(out.body.find(sign), std::string::npos) << sign;
    }
    EXPECT_NE(out.body.find("Identificar-se"), std::string::npos);
    login_esaj();
    const auto in = client_->get(esaj("/esaj/portal.do"));
    EXPECT_NE(in.body.find("data-testid=\"user-name\""), std::string::npos);
    EXPECT_NE(in.body.find("href=\"/sajcas/logout\""), std::string::npos);
    EXPECT_NE(in.body.find("aria-label=\"Minha conta\""), std::string::npos);
}

TEST_F(EsajHttp, LogoutEndsTheSession) {
    login_esaj();
    const auto out = client_->get(esaj("/sajcas/logout"));
    EXPECT_EQ(out.status, 302);
    EXPECT_NE(out.header("location").find("/sajcas/login?service="), std::string::npos);
    EXPECT_EQ(client_->get(esaj("/esaj/portal.do")).body.find("data-testid=\"user-name\""), std::string::npos);
}

TEST_F(EsajHttp, LoginSignsFollowTheSetting) {
    struct Row {
        const char* sign;
        bool indicator;
        bool text;
    };
    // Each row gives a setting value and whether the user-name indicator (with the logout link and
    // "Sair") and the "OAB:" text are expected. "full" shows the indicator without the text,
    // "text" shows only the text, and "none" shows neither.
    for (const Row& row : {Row{"full", true, false}, Row{"text", false, true}, Row{"none", false, false}}) {
        SCOPED_TRACE(row.sign);
        server_->replace_cases(std::string(R"({"settings": {"esaj_login_sign": ")") + row.sign + R"("}})");
        // The client logs in again after each settings swap before it reads the portal page.
        login_esaj();
        const std::string body = client_->get(esaj("/esaj/portal.do")).body;
        EXPECT_EQ(body.find("data-testid=\"user-name\"") != std::string::npos, row.indicator);
        EXPECT_EQ(body.find("href=\"/sajcas/logout\"") != std::string::npos, row.indicator);
        EXPECT_EQ(body.find("OAB:") != std::string::npos, row.text);
        EXPECT_EQ(body.find(">Sair<") != std::string::npos, row.indicator);
    }
}

TEST_F(EsajHttp, SearchFormHasTheNumberFieldTheButtonAndTheDialogContainer) {
    const auto a = client_->get(esaj("/cpopg/open.do"));
    ASSERT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("<label for=\"numeroDigitoAnoUnificado\" class=\"rotulo\">Nº do processo</label>"),
              std::string::npos);
    EXPECT_NE(a.body.find("id=\"botaoConsultarProcessos\""), std::string::npos);
    EXPECT_NE(a.body.find("value=\"Consultar\">"), std::string::npos);
    EXPECT_NE(a.body.find("id=\"foroNumeroUnificado\""), std::string::npos);
    EXPECT_NE(a.body.find("id=\"webSignerNaoInstalado\""), std::string::npos);
    // The other instance's form must also answer.
    EXPECT_EQ(client_->get(esaj("/cposg/open.do")).status, 200);
}

TEST_F(EsajHttp, FoundCaseRedirectsToItsPageInThatInstance) {
    const auto a = search("/cpopg", "numeroDigitoAnoUnificado=0001234-08.2023.8.26.0100");
    ASSERT_EQ(a.status, 302);
    EXPECT_NE(a.header("location").find("/cpopg/show.do?processo.codigo="), std::string::npos);
    // Following the Location by hand opens the case page with its header and the formatted number.
    const auto page = client_->get(a.header("location"));
    EXPECT_NE(page.body.find("class=\"unj-entity-header\""), std::string::npos);
    EXPECT_NE(page.body.find("id=\"containerDadosPrincipais\""), std::string::npos);
    EXPECT_NE(page.body.find(">0001234-08.2023.8.26.0100<"), std::string::npos);
    // The same number is found under /cposg too, because the case lists both the "1g" and "2g"
    // instances.
    const auto second = search("/cposg", "numeroDigitoAnoUnificado=0001234-08.2023.8.26.0100");
    ASSERT_EQ(second.status, 302);
    EXPECT_NE(second.header("location").find("/cposg/show.do?processo.codigo=RI"), std::string::npos);
}

TEST_F(EsajHttp, NotFoundAnswersCarryTheMessageInTheMessageBox) {
    struct Row {
        const char* prefix;
        const char* number;
        const char* message;
    };
    // The rows cover the server's default message for an unknown number, a scenario's own message,
    // a /cposg search for a case that declares no instances, and a case that belongs to eproc. All
    // of them must answer 200 with the message box and no case header.
    const Row rows[] = {
        {"/cpopg", "9999999-99.2020.8.26.0100", "Não existem informações disponíveis para os parâmetros informados."},
        {"/cpopg", "1004567-58.2024.8.26.0053", "Nenhum processo encontrado"},
        {"/cposg", "0003456-33.2021.8.26.0224", "Não existem informações disponíveis"},  // no second instance
        {"/cpopg", "5005678-96.2023.8.26.0100", "Não existem informações disponíveis"},  // an eproc case
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.number);
        const auto a = search(r.prefix, std::string("numeroDigitoAnoUnificado=") + r.number);
        ASSERT_EQ(a.status, 200);
        EXPECT_NE(a.body.find("id=\"spwTabelaMensagem\""), std::string::npos);
        EXPECT_NE(a.body.find("role=\"alert\""), std::string::npos);
        EXPECT_NE(a.body.find(r.message), std::string::npos);
        EXPECT_EQ(a.body.find("containerDadosPrincipais"), std::string::npos);
    }
}

TEST_F(EsajHttp, ListOfResultsHasOneProcessLinkPerResult) {
    const auto a = search("/cpopg", "numeroDigitoAnoUnificado=0003456-33.2021.8.26.0224");
    ASSERT_EQ(a.status, 200);
    // The scenario asks for 3 results, which means 3 links in a list page instead of a redirect or
    // a message.
    EXPECT_EQ(count(a.body, "class=\"linkProcesso\""), 3);
    EXPECT_EQ(a.body.find("containerDadosPrincipais"), std::string::npos);
    EXPECT_EQ(a.body.find("spwTabelaMensagem"), std::string::npos);
    // Every link opens a case page.
    std::smatch m;
    std::string body = a.body;
    int opened = 0;
    const std::regex link("href=\"([^\"]+)\" class=\"linkProcesso\">([^<]+)<");
    // After each match the search continues from the text that follows it, so each link is opened
    // once. The loop ends when no link remains.
    while (std::regex_search(body, m, link)) {
        std::string href = std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
        const auto page = client_->get(href);
        EXPECT_NE(page.body.find("id=\"containerDadosPrincipais\""), std::string::npos) << href;
        // m[2] is the number shown in the link, which the opened page must repeat.
        EXPECT_NE(page.body.find(m[2].str()), std::string::npos);
        ++opened;
        body = m.suffix();
    }
    EXPECT_EQ(opened, 3);
    // Plain numbers (digits only) in the list when the scenario says so.
    const auto plain = search("/cpopg", "numeroDigitoAnoUnificado=0004567-89.2021.8.26.0224");
    // results_plain_numbers turns "0004567-89.2021.8.26.0224" into its digits only.
    EXPECT_NE(plain.body.find(">00045678920218260224<"), std::string::npos);
}

TEST_F(EsajHttp, CaptchaMustBeSolvedAndTheOriginFieldCompletesTheNumber) {
    // The split form sends the first fifteen characters and the origin apart.
    const std::string query = "numeroDigitoAnoUnificado=1002345-47.2022&foroNumeroUnificado=0002";
    const auto refused = search("/cpopg", query);
    EXPECT_EQ(refused.status, 200);
    EXPECT_NE(refused.body.find("Código de verificação inválido"), std::string::npos);
    // The token is "codigo-" followed by the code from the case's captcha scenario.
    const auto solved = search("/cpopg", query + "&captchaToken=codigo-X7K2P");
    EXPECT_EQ(solved.status, 302);
    // The form's script learns which numbers bring the origin field and the captcha.
    const auto form = client_->get(esaj("/cpopg/open.do"));
    // The map in the form's script is keyed by the digits-only number, here 1002345, 47, 2022, 8,
    // 26, 0002 run together, and tells the script to expect the captcha code and the origin field.
    EXPECT_NE(form.body.find("\"10023454720228260002\":{\"captcha\":{\"codigo\":\"X7K2P\""), std::string::npos);
    EXPECT_NE(form.body.find("\"foro\":true"), std::string::npos);
}

TEST_F(EsajHttp, CasePageHasMovementsRecordingsAndTheFolderLink) {
    const auto found = search("/cpopg", "numeroDigitoAnoUnificado=0001234-08.2023.8.26.0100");
    const auto page = client_->get(found.header("location"));
    EXPECT_NE(page.body.find("id=\"linkPasta\""), std::string::npos);
    EXPECT_NE(page.body.find(">Visualizar autos<"), std::string::npos);
    EXPECT_NE(page.body.find("id=\"tabelaTodasMovimentacoes\""), std::string::npos);
    EXPECT_NE(page.body.find("id=\"linkmovimentacoes\""), std::string::npos);
    EXPECT_NE(page.body.find(">Ver todas as movimentações<"), std::string::npos);
    // The recording shows in both tables, the href carrying its server path.
    EXPECT_EQ(count(page.body, "class=\"linkGravacaoAudiencia\""), 2);
    EXPECT_NE(page.body.find("abrirGravacaoAudiencia.do?processo.codigo="), std::string::npos);
    // The path is form-encoded: backslashes become %5C and the space in "audiencia 01.wav" becomes
    // +. The folder name repeats the case's digits-only number.
    EXPECT_NE(page.body.find("gravacaoAudiencia=%5C%5Cmidias01%5Cgravacoes%5C2023%5C00012340820238260100%5Caudiencia+01.wav"),
              std::string::npos);
}

TEST_F(EsajHttp, NoticeAndHeaderShowTogether) {
    const auto found = search("/cpopg", "numeroDigitoAnoUnificado=1007890-95.2022.8.26.0100");
    const auto page = client_->get(found.header("location"));
    EXPECT_NE(page.body.find("Processo em segredo parcial"), std::string::npos);
    EXPECT_NE(page.body.find("id=\"spwTabelaMensagem\""), std::string::npos);
    // Unlike the not-found answers, the message box and the case header appear together here.
    EXPECT_NE(page.body.find("id=\"containerDadosPrincipais\""), std::string::npos);
}

TEST_F(EsajHttp, ViewerNeedsASessionAndShowsItsButtons) {
    const auto found = search("/cpopg", "numeroDigitoAnoUnificado=0001234-08.2023.8.26.0100");
    const std::string page = client_->get(found.header("location")).body;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex("href=\"([^\"]*abrirPastaProcessoDigital[^\"]*)\"")));
    // The href came from HTML, so &amp; is decoded before the viewer is requested.
    const std::string viewer = std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
    const auto refused = client_->get(viewer);
    EXPECT_EQ(refused.status, 302);
    EXPECT_NE(refused.header("location").find("/sajcas/login?service="), std::string::npos);
    login_esaj();
    const auto shown = client_->get(viewer);
    ASSERT_EQ(shown.status, 200);
    EXPECT_NE(shown.body.find("id=\"selecionarButton\""), std::string::npos);
    EXPECT_NE(shown.body.find("id=\"salvarButton\""), std::string::npos);
    // The case declares no documents of its own in CASES, yet the viewer is expected to list six
    // checkboxes.
    EXPECT_EQ(count(shown.body, "class=\"checkDocumento\""), 6);
    EXPECT_NE(shown.body.find("id=\"popupModalDiv\""), std::string::npos);
}

}  // namespace
}  // namespace kestrovan::portal_sim::test
