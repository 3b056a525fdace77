// CHECK_LOGIN and SET_COOKIES outcomes: without a browser, with payloads that
// are not lists or hold no usable cookie, and with the cookies of a browser
// that logged in by hand handed to a fresh headless browser of the layer's own
// Chromium build (no channel), which then is logged in too.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/automation/launch_plan.h"
#include "browser/executables.h"
#include "tests/integration/test_session_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Strings = std::vector<std::string>;

TEST_F(SessionTest, CheckLoginWithoutABrowser) {
    make_session("esaj");
    session->_handle_check_login();
    EXPECT_TRUE(logged("WARNING", "Navegador nao iniciado. Clique em 'Iniciar Navegador' primeiro."));
    EXPECT_EQ(event_names(), (Strings{"LOGIN_STATUS"}));
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false}));
    EXPECT_EQ(recorder->count(), 0u);
    EXPECT_FALSE(session->_check_login_status());
    EXPECT_TRUE(logged("DEBUG", "Pagina fechada ou invalida"));
}

TEST_F(SessionTest, SetCookiesPayloadsThatGiveNoSession) {
    make_session("esaj");
    struct Row {
        ordered_json payload;
        std::vector<std::pair<std::string, std::string>> lines;  // besides rejections
    };
    const std::vector<Row> rows = {
        {ordered_json{{"name", "JSESSIONID"}}, {{"ERROR", "Formato inválido de cookies (esperado: lista)."}}},
        {ordered_json::array(),
         {{"INFO", "Configurando sessao com 0 cookies..."}, {"ERROR", "Nenhum cookie valido para configurar sessao"}}},
        {nullptr,
         {{"INFO", "Configurando sessao com 0 cookies..."}, {"ERROR", "Nenhum cookie valido para configurar sessao"}}},
        {ordered_json::array({ordered_json{{"name", "x"}, {"value", "segredo-do-teste"}, {"domain", "exemplo.com"}}}),
         {{"INFO", "Configurando sessao com 1 cookies..."},
          {"WARNING", "Cookie rejeitado: 'x' do dominio 'exemplo.com'"},
          {"ERROR", "Nenhum cookie valido para configurar sessao"}}},
    };
    for (const auto& row : rows) {
        host->lines.clear();
        host->events.clear();
        session->_handle_set_cookies(row.payload);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& l : host->lines) got.emplace_back(l.level, l.message);
        EXPECT_EQ(got, row.lines) << row.payload.dump();
        EXPECT_EQ(login_statuses(), (std::vector<bool>{false})) << row.payload.dump();
    }
    EXPECT_EQ(recorder->count(), 0u);
    expect_no_line_contains({"segredo-do-teste"});
}

// The layer's own Chromium build: a browsers folder with a build named after
// the revision the program expects, holding this machine's Chromium.
fs::path make_browser_builds(const fs::path& folder) {
    const auto revision = browser::expected_chromium_revision().value_or("0");
    const fs::path build = folder / ("chromium-" + revision);
    fs::create_directories(build);
    fs::create_symlink("/usr/lib/chromium/chromium", build / "chromium");
    return folder;
}

TEST_F(SessionTest, CookiesOfALoggedInBrowserLogAFreshHeadlessBrowserIn) {
    // First browser: a person logs in by hand.
    make_session("esaj");
    login(/*headless=*/true, "perfil-origem");
    log_in_by_hand_esaj();
    ordered_json cookies = ordered_json::array();
    std::vector<std::string> values;
    for (const auto& c : session->context().cookies()) {
        cookies.push_back(ordered_json::parse(c.to_json().dump()));
        values.push_back(c.value);
    }
    ASSERT_FALSE(cookies.empty());
    session->close_context();
    session->stop_layer();
    session.reset();

    // Second session, no browser open: SET_COOKIES starts a headless one of
    // the layer's own build on a temporary folder.
    const fs::path builds = make_browser_builds(work.path() / "browsers");
    ASSERT_EQ(::setenv("KESTROVAN_BROWSERS_PATH", builds.c_str(), 1), 0);
    host = std::make_unique<SessionHost>(engine_folder.path());
    recorder = std::make_shared<LaunchRecorder>();
    make_session("esaj");

    // A made-up session cookie of the court (where the portal keeps its own):
    // the browser opens, no session.
    session->_handle_set_cookies(ordered_json::array(
        {ordered_json{{"name", "JSESSIONID"}, {"value", "inventado-0000"}, {"domain", "." + portal().esaj_host()},
                      {"path", "/"}}}));
    ASSERT_EQ(recorder->count(), 1u);
    const auto launch = recorder->at(0);
    EXPECT_TRUE(launch.headless);
    EXPECT_TRUE(launch.channel.empty());
    EXPECT_TRUE(launch.args.empty());
    EXPECT_TRUE(launch.ignore_default_args.empty());
    EXPECT_EQ(launch.user_data_dir.parent_path(), machine.home.path() / "tmp");
    EXPECT_EQ(launch.user_data_dir.filename().string().rfind("kestrovan_cert_session_", 0), 0u);
    EXPECT_TRUE(logged("INFO", "Criando contexto headless para sessao de certificado..."));
    EXPECT_TRUE(logged("DEBUG", "Usando diretorio temporario: " + launch.user_data_dir.string()));
    EXPECT_TRUE(logged("SUCCESS", "Cookies de sessao configurados (1 cookies)!"));
    EXPECT_TRUE(logged("WARNING", "Cookies configurados, mas sessao nao detectada. Verifique o certificado."));
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false}));

    // The real cookies plus one of another site: that one is refused, the
    // others log the same browser in.
    host->lines.clear();
    host->events.clear();
    ordered_json handed = cookies;
    handed.push_back(ordered_json{{"name", "rastreio"}, {"value", "zzz"}, {"domain", ".anuncios.example"}});
    session->_handle_set_cookies(handed);
    EXPECT_EQ(recorder->count(), 1u);  // the open browser is used
    EXPECT_TRUE(logged("INFO", "Configurando sessao com " + std::to_string(handed.size()) + " cookies..."));
    EXPECT_TRUE(logged("WARNING", "Cookie rejeitado: 'rastreio' do dominio '.anuncios.example'"));
    EXPECT_TRUE(logged("WARNING", "1 cookies rejeitados na validacao"));
    EXPECT_TRUE(logged("SUCCESS", "Cookies de sessao configurados (" + std::to_string(cookies.size()) + " cookies)!"));
    EXPECT_TRUE(logged("SUCCESS", "Login via certificado digital realizado com sucesso!"));
    EXPECT_TRUE(logged("INFO", "[HTTP] Downloads diretos habilitados!"));
    EXPECT_EQ(login_statuses(), (std::vector<bool>{true}));
    EXPECT_TRUE(session->http().has_session());
    bool rejected_added = false;
    for (const auto& c : session->context().cookies()) rejected_added = rejected_added || c.name == "rastreio";
    EXPECT_FALSE(rejected_added);
    expect_no_line_contains(values);
    ::unsetenv("KESTROVAN_BROWSERS_PATH");
}

}  // namespace
}  // namespace kestrovan::test
