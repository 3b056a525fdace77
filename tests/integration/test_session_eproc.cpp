// eproc LOGIN on a real Chromium against the simulated portal: the permissive
// launch on the user's profile and a login through the single-sign-on form,
// the extension launch with its crash fallback, the alternative profile when
// the user's Chrome profile is busy, and a failure that ends the command.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/automation/launch_plan.h"
#include "browser/automation.h"
#include "tests/integration/test_session_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST_F(SessionTest, EprocPermissiveLaunchThenLoginThroughTheSingleSignOnForm) {
    make_session("eproc");
    login(/*headless=*/true, "perfil-eproc");

    const fs::path profile = machine.home.path() / "perfil-eproc";
    ASSERT_EQ(recorder->count(), 1u);
    const auto launch = recorder->at(0);
    EXPECT_EQ(launch.user_data_dir, profile);
    EXPECT_EQ(launch.args, eproc_permissive_launch(profile).args);
    // A profile of the user's own: the keyring switches are left out, so the
    // profile's saved cookies stay readable.
    EXPECT_EQ(launch.ignore_default_args,
              (Strings{"--enable-automation", "--no-sandbox", "--password-store=basic", "--use-mock-keychain"}));
    EXPECT_TRUE(launch.headless);

    EXPECT_TRUE(logged("INFO", "[Sistema] Inicializando navegador para e-proc"));
    EXPECT_TRUE(logged("WARNING", "[e-proc] Nenhuma extensao valida encontrada. Continuando sem extensoes."));
    EXPECT_TRUE(logged("INFO", "[e-proc] Usando argumentos permissivos do baixador e-proc."));
    EXPECT_TRUE(logged("INFO", "[e-proc] Canal: chrome (navegador do sistema)"));
    EXPECT_TRUE(logged("SUCCESS", "[e-proc] Navegador iniciado com logica dedicada."));
    EXPECT_TRUE(logged("DEBUG", "Pagina de autenticacao do e-proc detectada"));
    EXPECT_EQ(event_names(), (Strings{"LOGIN_STATUS", "BROWSER_STARTED"}));
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false}));

    log_in_by_hand_eproc();
    session->_handle_check_login();
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(logged("SUCCESS", "Sessao e-proc pronta para consulta"));
    EXPECT_NE(session->page().url().find("acao=painel"), std::string::npos) << session->page().url();

    // A panel without the quick search nor a "Sair" link, that still speaks of
    // consulting cases, is a logged-in session.
    portal().replace_cases(R"({"settings": {"eproc_panel": {"login_sign": "text", "selectors": {"numero_processo": 0}}},
                              "cases": {}})");
    host->lines.clear();
    session->_handle_check_login();
    EXPECT_EQ(login_statuses().back(), true);
    EXPECT_TRUE(logged("SUCCESS", "Contexto de consulta do e-proc detectado"));

    // An address with a login action is not logged in, whatever it shows.
    browser::Page page = session->page();
    page.goto_url(portal().eproc_base_url() + "controlador.php?acao=login&x=1");
    EXPECT_FALSE(session->_check_login_status());
}

// A person logs in by hand after the browser opened, and again after the court
// ended the session: each CHECK_LOGIN that finds the portal logged in makes
// the direct HTTP session from that login's cookies, so a recording fetched
// over HTTP right after it arrives (with the cookies of the earlier login the
// portal would send the client to its login page).
TEST_F(SessionTest, EprocCheckLoginMakesTheHttpSessionFromTheNewLogin) {
    make_session("eproc");
    login(/*headless=*/true, "perfil-eproc");
    ASSERT_EQ(login_statuses(), (std::vector<bool>{false}));
    EXPECT_FALSE(session->http().has_session());

    const std::string recording = portal().eproc_base_url() +
                                  "abrirGravacaoAudiencia.do?num_processo=00012340820238260100"
                                  "&gravacaoAudiencia=audiencia_instrucao_parte1.wav";
    const auto court_cookies = [&] {
        std::size_t count = 0;
        for (const auto& c : session->context().cookies()) {
            if (_is_court_cookie(CookieRecord::from_json(c.to_json()), session->environment().hosts)) ++count;
        }
        return count;
    };
    const auto fetch = [&](const std::string& name) {
        const fs::path target = work.path() / name;
        const bool ok = session->http()._download_via_http(recording, target);
        return ok && fs::file_size(target) > 44 && read_file(target).rfind("RIFF", 0) == 0;
    };

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("login " + std::to_string(round));
        log_in_by_hand_eproc();
        host->lines.clear();
        host->events.clear();
        session->_handle_check_login();
        ASSERT_EQ(login_statuses(), (std::vector<bool>{true}));
        const std::size_t expected = court_cookies();
        ASSERT_GT(expected, 0u);
        EXPECT_TRUE(logged("SUCCESS", "[HTTP] Sessao HTTP inicializada com " + std::to_string(expected) + " cookies"));
        EXPECT_TRUE(logged("INFO", "[HTTP] Downloads diretos habilitados!"));
        ASSERT_TRUE(session->http().has_session());
        EXPECT_EQ(session->http().http_session()->cookie_count(), expected);
        EXPECT_TRUE(fetch("gravacao-" + std::to_string(round) + ".wav"));
        EXPECT_TRUE(host->lines_with("Sessao expirada").empty());

        std::vector<std::string> values;
        for (const auto& c : session->context().cookies()) values.push_back(c.value);
        expect_no_line_contains(values);

        if (round == 1) {
            // The court ends every login: the check says so and shows the login page.
            portal().expire_sessions();
            host->events.clear();
            session->_handle_check_login();
            ASSERT_EQ(login_statuses(), (std::vector<bool>{false}));
        }
    }
}

TEST_F(SessionTest, EprocExtensionLaunchThatCrashesFallsBackWithoutTheExtension) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: an extension launch is always windowed";
    const fs::path extension = machine.install_websigner();
    const fs::path profile = machine.automation_profile();
    write_file(profile / "SingletonCookie", "1");
    recorder->fail_next = 1;
    recorder->fail_text = "Browser closed unexpectedly: page crashed";
    make_session("eproc");
    login(/*headless=*/true, "perfil");

    EXPECT_TRUE(logged("SUCCESS", "[e-proc] Configuradas 1 extensao(oes) para carregar"));
    EXPECT_TRUE(logged("INFO", "[e-proc]   [1] " + extension.string()));
    EXPECT_TRUE(logged("WARNING", "[e-proc] Extensoes exigem modo com interface. Headless desativado."));
    EXPECT_TRUE(logged("INFO", "[e-proc] Usando argumentos de extensao para compatibilidade."));
    EXPECT_TRUE(logged("INFO", "[e-proc] Perfil de automacao: " + profile.string()));
    EXPECT_FALSE(fs::exists(profile / "SingletonCookie"));

    ASSERT_EQ(recorder->count(), 2u);
    const auto first = recorder->at(0);
    EXPECT_EQ(first.user_data_dir, profile);
    EXPECT_EQ(first.args, eproc_extension_launch(profile, {extension.string()}).args);
    EXPECT_FALSE(first.headless);
    const auto fallback = recorder->at(1);
    EXPECT_EQ(fallback.user_data_dir, profile);
    EXPECT_EQ(fallback.args, (Strings{"--start-maximized"}));
    EXPECT_EQ(fallback.ignore_default_args, (Strings{"--enable-automation"}));
    EXPECT_FALSE(fallback.headless);

    EXPECT_TRUE(logged("WARNING", "[e-proc] Falha ao iniciar com extensoes: Browser closed unexpectedly: page crashed"));
    EXPECT_TRUE(logged("INFO", "[e-proc] Tentando iniciar sem extensoes..."));
    EXPECT_TRUE(logged("WARNING", "[e-proc] Navegador iniciado sem extensoes (fallback)."));
    EXPECT_EQ(event_names(), (Strings{"LOGIN_STATUS", "BROWSER_STARTED"}));
    EXPECT_TRUE(session->is_ready());
}

TEST_F(SessionTest, EprocBusySystemChromeProfileIsReplacedByTheAlternativeProfile) {
    start_portal();
    const fs::path system_profile = machine.home.path() / ".config" / "google-chrome";
    // The user's Chrome is already open on that profile.
    browser::Automation blocker;
    browser::LaunchOptions busy;
    busy.executable_path = "/usr/bin/chromium";
    busy.user_data_dir = system_profile;
    busy.headless = true;
    busy.args = {"--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync"};
    busy.timeout = std::chrono::milliseconds(120000);
    auto blocking_context = blocker.launch_persistent_context(busy);

    make_session("eproc");
    login(/*headless=*/true, system_profile.string());

    ASSERT_EQ(recorder->count(), 2u);
    EXPECT_EQ(recorder->at(0).user_data_dir, system_profile);
    const fs::path alternative = machine.home.path() / "AppData" / "Local" / "Kestrovan" / "ChromeProfile_Automation_Alt";
    EXPECT_EQ(recorder->at(1).user_data_dir, alternative);
    EXPECT_EQ(recorder->at(1).args, recorder->at(0).args);
    EXPECT_EQ(recorder->at(1).ignore_default_args, recorder->at(0).ignore_default_args);
    EXPECT_EQ(host->lines_with("[e-proc] Falha ao usar perfil informado: ").size(), 1u);
    EXPECT_TRUE(logged("INFO", "[e-proc] Tentando com perfil alternativo dedicado..."));
    EXPECT_TRUE(logged("INFO", "[e-proc] Navegador iniciado com perfil alternativo."));
    EXPECT_EQ(event_names(), (Strings{"LOGIN_STATUS", "BROWSER_STARTED"}));
    EXPECT_TRUE(session->is_ready());
    blocking_context.close();
}

TEST_F(SessionTest, EprocLaunchFailureOnAnOrdinaryProfileEndsTheCommand) {
    recorder->fail_next = 1;
    recorder->fail_text = "the profile folder is already in use by another browser";
    make_session("eproc");
    login(/*headless=*/true, "perfil");
    EXPECT_EQ(recorder->count(), 1u);
    EXPECT_TRUE(logged("ERROR", "Falha crítica ao iniciar o Navegador: the profile folder is already in use by "
                                "another browser"));
    EXPECT_TRUE(host->lines_with("Navegador não encontrado").empty());
    EXPECT_EQ(event_names(), (Strings{"LOGIN_STATUS"}));
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false}));
    EXPECT_FALSE(session->has_context());
}

}  // namespace
}  // namespace kestrovan::test
