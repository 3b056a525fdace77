// Attaching to a Chrome the user started with remote debugging on
// 127.0.0.1:9223: eproc attaches on every system, e-SAJ on Windows only
// (without the WebPKI check), neither launches anything. The session works in
// a tab of its own: the user's tab keeps its address. Closing the session
// leaves the user's browser running.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "backend/automation/launch_steps.h"
#include "tests/integration/test_session_fixture.h"

extern char** environ;

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A Chromium the test starts the way a user would: with its own profile and
// --remote-debugging-port=9223, showing the portal.
class UsersDebugChrome {
public:
    UsersDebugChrome(const fs::path& profile, const std::string& url) {
        std::vector<std::string> args = {"/usr/lib/chromium/chromium",
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--remote-debugging-port=" + std::to_string(DEBUG_PORT),
                                         "--user-data-dir=" + profile.string(),
                                         url};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        started_ = ::posix_spawn(&pid_, argv[0], &quiet, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&quiet);
    }
    ~UsersDebugChrome() {
        if (!started_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool started() const { return started_; }
    // Addresses of the browser's tabs, from its own list (/json/list).
    static Strings tab_urls() {
        httplib::Client client(std::string(DEBUG_PORT_HOST), DEBUG_PORT);
        client.set_connection_timeout(2, 0);
        Strings out;
        auto res = client.Get("/json/list");
        if (!res || res->status != 200) return out;
        const auto tabs = nlohmann::json::parse(res->body, nullptr, false);
        if (!tabs.is_array()) return out;
        for (const auto& t : tabs) {
            if (t.value("type", "") == "page") out.push_back(t.value("url", ""));
        }
        return out;
    }
    bool alive() const { return started_ && ::kill(pid_, 0) == 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = 0;
    bool started_ = false;
};

class AttachTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (_is_local_debug_port_open(std::string(DEBUG_PORT_HOST), DEBUG_PORT, 0.5)) {
            GTEST_SKIP() << "something else already listens on 127.0.0.1:" << DEBUG_PORT;
        }
        start_portal(/*start_logged_in=*/true);
        chrome_ = std::make_unique<UsersDebugChrome>(user_profile.path(), portal().eproc_base_url());
        ASSERT_TRUE(chrome_->started());
        ASSERT_TRUE(wait_for([] { return _is_local_debug_port_open(std::string(DEBUG_PORT_HOST), DEBUG_PORT, 0.5); },
                             120s, 200ms))
            << "the user's Chromium did not open port " << DEBUG_PORT;
    }
    void TearDown() override {
        SessionTest::TearDown();
        chrome_.reset();
    }

    void use_debug_port(BrowserSessionEnvironment& env) { env.debug_port = DEBUG_PORT; }

    TempDir user_profile;
    std::unique_ptr<UsersDebugChrome> chrome_;
};

TEST_F(AttachTest, EprocAttachesOnEverySystemAndTheUsersBrowserSurvives) {
    make_session("eproc", [this](BrowserSessionEnvironment& env) { use_debug_port(env); });
    Strings before;
    ASSERT_TRUE(wait_for(
        [&] {
            before = UsersDebugChrome::tab_urls();
            // The portal's entry address redirects at once to the panel; the
            // user's tab is compared once it has arrived there.
            return before.size() == 1 && before[0].find(portal().eproc_host()) != std::string::npos &&
                   before[0].find("controlador.php") != std::string::npos;
        },
        30s, 200ms));
    login(/*headless=*/false);

    EXPECT_EQ(recorder->count(), 0u);  // nothing launched
    EXPECT_TRUE(session->attached());
    EXPECT_TRUE(logged("INFO", "[e-proc] Chrome em modo debug detectado na porta 9223"));
    EXPECT_TRUE(logged("INFO", "[e-proc] Conectando ao Chrome existente (logica original do e-proc)..."));
    EXPECT_TRUE(logged("SUCCESS", "[e-proc] Conectado ao Chrome existente com extensoes do usuario."));
    EXPECT_EQ(event_names(), (Strings{"LOGIN_STATUS", "BROWSER_STARTED"}));
    EXPECT_EQ(login_statuses(), (std::vector<bool>{true}));
    EXPECT_NE(session->page().url().find(portal().eproc_host()), std::string::npos) << session->page().url();
    // The session works in a tab of its own (opened blank, so the speed is measured there).
    EXPECT_FALSE(host->lines_with("Detectando velocidade").empty());
    const Strings tabs = UsersDebugChrome::tab_urls();
    EXPECT_EQ(tabs.size(), 2u);
    EXPECT_GE(std::count(tabs.begin(), tabs.end(), before[0]), 1) << "the user's tab moved from " << before[0] << "; tabs now: " << ::testing::PrintToString(tabs);

    session->close_context();
    EXPECT_FALSE(session->has_context());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(chrome_->alive());
    EXPECT_TRUE(_is_local_debug_port_open(std::string(DEBUG_PORT_HOST), DEBUG_PORT, 1.0));
}

TEST_F(AttachTest, EsajAttachesOnWindowsWithoutLaunchingOrCheckingWebPki) {
    int webpki_checks = 0;
    machine.platform = Platform::WINDOWS;
    make_session("esaj", [&](BrowserSessionEnvironment& env) {
        use_debug_port(env);
        env.webpki_native = [&webpki_checks] {
            ++webpki_checks;
            return false;
        };
    });
    login(/*headless=*/false);

    EXPECT_EQ(recorder->count(), 0u);
    EXPECT_EQ(webpki_checks, 0);
    EXPECT_TRUE(session->attached());
    EXPECT_TRUE(logged("INFO", "Chrome em modo debug detectado na porta 9223"));
    EXPECT_TRUE(logged("INFO", "Conectando ao Chrome existente (com suas extensões)..."));
    EXPECT_TRUE(logged("SUCCESS", "Conectado ao Chrome em modo debug!"));
    EXPECT_TRUE(logged("INFO", "Suas extensões (WebSigner/WebPKI) estão disponíveis."));
    EXPECT_EQ(event_names(), (Strings{"BROWSER_STARTED", "LOGIN_STATUS"}));  // the check after the attach
    EXPECT_EQ(login_statuses(), (std::vector<bool>{true}));
    EXPECT_NE(session->page().url().find(portal().esaj_host()), std::string::npos) << session->page().url();
    EXPECT_EQ(UsersDebugChrome::tab_urls().size(), 2u);  // the user's tab and the session's own
    session->close_context();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(chrome_->alive());
}

}  // namespace
}  // namespace kestrovan::test
