// e-SAJ LOGIN on a real Chromium against the simulated portal: the launch on
// the user's profile and a login through the portal's form, the WebSigner
// launch on the automation profile (crash marker, native host manifests), its
// fallbacks, a missing browser, and LOGIN while a browser is already open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "backend/automation/launch_plan.h"
#include "tests/integration/test_session_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Fixture for the parametrized e-SAJ test: the bool parameter is the headless flag passed to
// login() and checked against the launch.
class EsajLoginByHand : public SessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EsajLoginByHand, UserProfileLaunchLoginFormCheckReuseAndExpiry) {
    const bool headless = GetParam();
    // Only the windowed run needs a display, so the headless run still executes on a machine
    // without one.
    if (!headless && !std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs the suite under Xvfb)";
    make_session("esaj");
    login(headless, "perfil");

    // A bare profile name given to LOGIN is expected to resolve to a folder under the machine's
    // home.
    const fs::path profile = machine.home.path() / "perfil";
    ASSERT_EQ(recorder->count(), 1u);
    const auto launch = recorder->at(0);
    EXPECT_EQ(launch.user_data_dir, profile);
    EXPECT_EQ(launch.args, esaj_user_profile_launch(profile).args);
    // The user's own profile: the keyring switches are left out so its saved
    // cookies stay readable.
    EXPECT_EQ(launch.ignore_default_args,
              (Strings{"--enable-automation", "--no-sandbox", "--password-store=basic", "--use-mock-keychain"}));
    // The launch keeps the requested mode, uses the system Chrome channel and a 25 ms slow-motion
    // delay between browser actions.
    EXPECT_EQ(launch.headless, headless);
    EXPECT_EQ(launch.channel, "chrome");
    EXPECT_EQ(launch.slow_mo, std::chrono::milliseconds(25));

    EXPECT_TRUE(logged("INFO", "[Sistema] Inicializando navegador para e-SAJ"));
    EXPECT_TRUE(logged("WARNING", "⚠️ Extensão WebSigner não encontrada - Login com certificado digital não funcionará."));
    EXPECT_TRUE(logged("INFO", std::string("Iniciando navegador (Headless: ") + (headless ? "True" : "False") +
                                   ") com perfil: " + profile.string()));
    EXPECT_TRUE(logged("SUCCESS", "Navegador iniciado com sucesso."));
    EXPECT_TRUE(logged("INFO", "Detectando velocidade da conexão e ajustando timeouts..."));
    // Exactly one speed line is expected; its measured value varies, so only the prefix is
    // matched.
    EXPECT_EQ(host->lines_with("Velocidade detectada: ").size(), 1u);
    EXPECT_TRUE(logged("WARNING", "Faça o login (usuário/senha ou certificado) no navegador."));
    EXPECT_EQ(event_names(), (Strings{"LOGIN_STATUS", "BROWSER_STARTED"}));  // status first on a launch
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false}));
    // No direct HTTP session exists until some check finds the portal logged in.
    EXPECT_FALSE(session->http().has_session());

    // The person logs in in the window the program opened, then asks for a
    // check: logged in, and the direct downloads get the new login's cookies.
    log_in_by_hand_esaj();
    // Events are not cleared before this check, so its status is appended after the launch's
    // false, giving {false, true}.
    session->_handle_check_login();
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(logged("SUCCESS", "Login detectado via seletor: [data-testid='user-name']"));
    EXPECT_TRUE(logged("INFO", "[HTTP] Downloads diretos habilitados!"));
    ASSERT_TRUE(session->http().has_session());
    // The HTTP session must carry at least one cookie copied from the browser after the login.
    EXPECT_GT(session->http().http_session()->cookie_count(), 0u);
    EXPECT_TRUE(session->is_ready());
    EXPECT_TRUE(session->_check_login_status());

    // A header with only the lawyer's identification counts; a page with no
    // sign of an account does not.
    portal().replace_cases(R"({"settings": {"esaj_login_sign": "text"}, "cases": {}})");
    // With the header showing only text, detection falls back from the selector to the page text.
    session->_handle_check_login();
    EXPECT_EQ(login_statuses().back(), true);
    EXPECT_TRUE(logged("SUCCESS", "Login detectado via texto da pagina"));
    portal().replace_cases(R"({"settings": {"esaj_login_sign": "none"}, "cases": {}})");
    // With no account sign at all the check reports false and appends it as the latest status.
    session->_handle_check_login();
    EXPECT_EQ(login_statuses().back(), false);
    EXPECT_TRUE(logged("WARNING", "Nenhum indicador de login encontrado"));
    portal().replace_cases(R"({"settings": {"esaj_login_sign": "full"}, "cases": {}})");
    // The full header is restored and the person logs in again before the next check must report
    // true.
    log_in_by_hand_esaj();
    session->_handle_check_login();
    EXPECT_EQ(login_statuses().back(), true);

    // LOGIN again: the open browser is reused, no second launch.
    host->events.clear();
    // Events were cleared just above, so only this call's events are counted.
    login(headless, "perfil");
    EXPECT_EQ(recorder->count(), 1u);
    // On reuse the order is reversed compared with a launch: BROWSER_STARTED comes before
    // LOGIN_STATUS.
    EXPECT_EQ(event_names(), (Strings{"BROWSER_STARTED", "LOGIN_STATUS"}));
    // A single true status shows the reused browser is still logged in.
    EXPECT_EQ(login_statuses(), (std::vector<bool>{true}));

    // The login page is not a logged-in page, whatever it shows.
    browser::Page page = session->page();
    // Navigating straight to the login URL makes the page look like the login form regardless of
    // cookies.
    page.goto_url(portal().esaj_login_url());
    EXPECT_FALSE(session->_check_login_status());
    EXPECT_TRUE(logged("DEBUG", "Na pagina de login - nao logado"));

    // The court ends the session: the check says so and shows the login page.
    portal().expire_sessions();
    // Clearing events first makes login_statuses hold only the status of this expiry check.
    host->events.clear();
    session->_handle_check_login();
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false}));
    EXPECT_TRUE(logged("WARNING", "Sessão expirada ou não detectada. Redirecionando para login."));
    // After expiry the check leaves the browser on the login page, found by the sajcas/login path
    // in the URL.
    EXPECT_NE(session->page().url().find("sajcas/login"), std::string::npos);

    std::vector<std::string> values;
    for (const auto& c : session->context().cookies()) values.push_back(c.value);
    // A non-empty list is required, otherwise the following leak check would pass trivially.
    EXPECT_FALSE(values.empty());
    expect_no_line_contains(values);
}

// Runs the test twice, named by mode: true becomes Headless and false becomes Windowed.
INSTANTIATE_TEST_SUITE_P(Modes, EsajLoginByHand, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             return param_info.param ? "Headless" : "Windowed";
                         });

TEST_F(SessionTest, WebSignerLaunchOnTheAutomationProfileLoggedIn) {
    // The portal starts logged in, so the status right after launch is true with no login by hand.
    start_portal(/*start_logged_in=*/true);
    const fs::path extension = machine.install_websigner();
    const fs::path profile = machine.automation_profile();
    // A crash marker plus a leftover file in Default; the launch must detect the marker and wipe
    // Default.
    write_file(profile / std::string(CRASH_MARKER), "x");
    write_file(profile / "Default" / "restos-de-crash", "x");
    const fs::path native = machine.home.path() / "AppData" / "Local" / "Softplan" / "WebSigner";
    // A native messaging host manifest at this location is expected to be copied into the
    // profile's NativeMessagingHosts folder.
    write_file(native / "br.com.softplan.webpki.json", R"({"name": "br.com.softplan.webpki", "type": "stdio"})");
    make_session("esaj");
    login(/*headless=*/true);

    ASSERT_EQ(recorder->count(), 1u);
    const auto launch = recorder->at(0);
    EXPECT_EQ(launch.user_data_dir, profile);
    // The expected args depend on whether the sandbox must be off for this machine's platform and
    // root status.
    const bool without_sandbox = sandbox_must_be_off(machine.platform, machine.running_as_root);
    EXPECT_EQ(launch.args, esaj_websigner_launch(profile, extension.string(), without_sandbox).args);
    // Besides equality, the position is pinned: the extension switch is the second argument.
    EXPECT_EQ(launch.args[1], "--load-extension=" + extension.string());
    EXPECT_EQ(launch.ignore_default_args, (Strings{"--enable-automation", "--disable-extensions",
                                                   "--disable-component-extensions-with-background-pages"}));
    // The WebSigner launch uses a 30 second timeout.
    EXPECT_EQ(launch.timeout, std::chrono::milliseconds(30000));

    EXPECT_TRUE(logged("INFO", "Perfil de automação com dados de crash detectado. Limpando..."));
    EXPECT_FALSE(fs::exists(profile / "Default" / "restos-de-crash"));
    EXPECT_TRUE(logged("INFO", "WebSigner encontrado: " + extension.string()));
    EXPECT_TRUE(logged("INFO", "Windows detectado - Login com certificado digital habilitado"));
    EXPECT_TRUE(logged("INFO", "Native Messaging: 1 host(s) configurado(s)"));
    EXPECT_TRUE(fs::exists(profile / "NativeMessagingHosts" / "br.com.softplan.webpki.json"));
    EXPECT_TRUE(logged("INFO", "Perfil de automação: " + profile.string()));
    EXPECT_TRUE(logged("INFO", "Canal: chrome"));
    EXPECT_TRUE(logged("SUCCESS", "Navegador iniciado com WebSigner! (canal: chrome)"));
    EXPECT_TRUE(logged("SUCCESS", "Navegador iniciado com sucesso."));
    EXPECT_TRUE(host->lines_with("WebPKI").empty());  // the WebPKI warning is for Windows only

    EXPECT_EQ(event_names(), (Strings{"LOGIN_STATUS", "BROWSER_STARTED"}));
    EXPECT_EQ(login_statuses(), (std::vector<bool>{true}));
    EXPECT_TRUE(logged("INFO", "[HTTP] Downloads diretos habilitados!"));
    ASSERT_TRUE(session->http().has_session());
    EXPECT_GT(session->http().http_session()->cookie_count(), 0u);

    std::vector<std::string> values;
    for (const auto& c : session->context().cookies()) values.push_back(c.value);
    expect_no_line_contains(values);
}

TEST_F(SessionTest, WebSignerLaunchFallsBackToACleanProfileThenToATemporaryOne) {
    machine.install_websigner();
    const fs::path profile = machine.automation_profile();
    // The first two launches fail and the third succeeds, which gives the three recorded launches.
    recorder->fail_next = 2;
    // A 400-character failure text makes the truncation to 300 and 200 characters in the warnings
    // observable.
    recorder->fail_text = "Browser closed unexpectedly: " + std::string(400, 'x');
    make_session("esaj");
    // The file is written after make_session and before login, so only the clean-profile step can
    // have removed it.
    write_file(profile / "Default" / "corrompido", "x");
    login(/*headless=*/true);

    ASSERT_EQ(recorder->count(), 3u);
    EXPECT_EQ(recorder->at(0).user_data_dir, profile);
    EXPECT_EQ(recorder->at(1).user_data_dir, profile);
    // The clean-profile retry repeats the first try's arguments on the same folder.
    EXPECT_EQ(recorder->at(1).args, recorder->at(0).args);
    const auto last = recorder->at(2);
    // The last resort moves to a fresh temporary folder named kestrovan_fallback_ under the home's
    // tmp.
    EXPECT_EQ(last.user_data_dir.parent_path(), machine.home.path() / "tmp");
    EXPECT_EQ(last.user_data_dir.filename().string().rfind("kestrovan_fallback_", 0), 0u);
    EXPECT_EQ(last.args,
              esaj_last_resort_launch(last.user_data_dir, sandbox_must_be_off(machine.platform, machine.running_as_root))
                  .args);
    EXPECT_EQ(last.ignore_default_args, (Strings{"--enable-automation"}));
    // Across all three launches exactly one pause, of 2000 ms, is taken.
    EXPECT_EQ(recorder->sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)}));
    EXPECT_FALSE(fs::exists(profile / "Default" / "corrompido"));

    const std::string first = "Falha ao iniciar com WebSigner: " + cut_text(recorder->fail_text, 300);
    EXPECT_TRUE(logged("WARNING", first));
    EXPECT_TRUE(logged("INFO", "DICA: Feche TODAS as janelas do Chrome/Edge antes de usar o Kestrovan."));
    EXPECT_TRUE(logged("INFO", "Limpando perfil de automação corrompido..."));
    EXPECT_TRUE(logged("INFO", "Tentando novamente com perfil limpo + WebSigner..."));
    EXPECT_TRUE(logged("WARNING", "Falha mesmo com perfil limpo: " + cut_text(recorder->fail_text, 200)));
    EXPECT_TRUE(logged("WARNING", "Tentando SEM WebSigner como último recurso..."));
    EXPECT_TRUE(logged("SUCCESS", "Navegador iniciado sem WebSigner (canal: chrome)"));
    EXPECT_TRUE(logged("WARNING", "Login com certificado digital não estará disponível nesta sessão."));
    EXPECT_EQ(event_names(), (Strings{"LOGIN_STATUS", "BROWSER_STARTED"}));
    // Falling back without WebSigner still starts the browser, but the session is not logged in.
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false}));
    EXPECT_TRUE(session->is_ready());
}

// The three WebSigner launches (first try, clean profile, last resort) switch
// the renderer sandbox off only where Chromium needs it: as root on Linux.
TEST_F(SessionTest, WebSignerLaunchesKeepTheSandboxUnlessRootOnLinux) {
    // The platform is fixed so only running_as_root changes between the two rounds.
    machine.platform = Platform::OTHER;
    machine.install_websigner();
    for (const bool root : {false, true}) {
        SCOPED_TRACE(root ? "root" : "ordinary user");
        machine.running_as_root = root;
        // A fresh recorder and host each round make counts, lines and statuses start from zero.
        recorder = std::make_shared<LaunchRecorder>();
        recorder->fail_next = 3;  // nothing starts: only the asked launches matter here
        host = std::make_unique<SessionHost>(engine_folder.path());
        make_session("esaj");
        login(/*headless=*/true);
        ASSERT_EQ(recorder->count(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const Strings args = recorder->at(i).args;
            // The sandbox switch appears exactly once in each of the three launches when root, and
            // never otherwise.
            EXPECT_EQ(std::count(args.begin(), args.end(), "--no-sandbox"), root ? 1 : 0) << i;
            // None of the three launches may carry these security-weakening switches, in either
            // round.
            for (const char* weak : {"--disable-web-security", "--allow-running-insecure-content",
                                     "--disable-site-isolation-trials"}) {
                EXPECT_EQ(std::find(args.begin(), args.end(), weak), args.end()) << weak;
            }
        }
        EXPECT_EQ(login_statuses(), (std::vector<bool>{false}));
        // The session is torn down so the next round starts with no browser and no layer.
        session->close_context();
        session->stop_layer();
        session.reset();
    }
}

TEST_F(SessionTest, MissingBrowserEndsTheCommandWithTheNotFoundLines) {
    // The environment is changed to the msedge channel with an executable path that does not
    // exist, so the launch fails immediately.
    make_session("esaj", [](BrowserSessionEnvironment& env) {
        env.channel = "msedge";
        env.executable_path = "/nao/existe/msedge";
    });
    login(/*headless=*/true);
    // A missing executable gets one attempt and no fallback launches.
    ASSERT_EQ(recorder->count(), 1u);
    std::vector<std::string> error_lines;
    for (const auto& l : host->lines) {
        if (l.level == "ERROR") error_lines.push_back(l.message);
    }
    // Exactly three ERROR lines in fixed order: the raw failure, the channel hint and the install
    // hint.
    ASSERT_EQ(error_lines.size(), 3u);
    EXPECT_EQ(error_lines[0].rfind("Falha crítica ao iniciar o Navegador: Executable doesn't exist", 0), 0u)
        << error_lines[0];
    EXPECT_EQ(error_lines[1],
              "Navegador não encontrado (canal: msedge). Verifique se o Google Chrome está instalado no sistema.");
    EXPECT_EQ(error_lines[2], "Nenhum navegador compatível foi encontrado. Instale o Google Chrome.");
    EXPECT_EQ(event_names(), (Strings{"LOGIN_STATUS"}));
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false}));
    // The failed command leaves no browser context and the session not ready.
    EXPECT_FALSE(session->has_context());
    EXPECT_FALSE(session->is_ready());
}

}  // namespace
}  // namespace kestrovan::test
