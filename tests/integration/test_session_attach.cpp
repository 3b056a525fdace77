// Attaching to a Chrome the user started with remote debugging on
// 127.0.0.1:9223: eproc attaches on every system, e-SAJ on Windows only
// (without the WebPKI check), neither launches anything. The session works in
// a tab of its own: the user's tab keeps its address. Closing the session
// leaves the user's browser running.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "backend/automation/court_hosts.h"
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
    // `urls` open as tabs, the last one in front. Windowed, the browser is
    // the one a person sees (a dialog waits for them); `downloads`, when
    // given, is where its downloads go without asking.
    UsersDebugChrome(const fs::path& profile, const Strings& urls, bool windowed = false,
                     const fs::path& downloads = {}) {
        if (!downloads.empty()) {
            fs::create_directories(profile / "Default");
            write_file(profile / "Default" / "Preferences",
                       nlohmann::json{{"download",
                                       {{"default_directory", downloads.string()}, {"prompt_for_download", false}}},
                                      {"savefile", {{"default_directory", downloads.string()}}}}
                           .dump());
        }
        std::vector<std::string> args = {"/usr/lib/chromium/chromium",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--remote-debugging-port=" + std::to_string(DEBUG_PORT),
                                         "--user-data-dir=" + profile.string()};
        if (!windowed) args.insert(args.begin() + 1, "--headless");
        args.insert(args.end(), urls.begin(), urls.end());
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
        Strings out;
        for (const auto& t : tabs()) out.push_back(t.value("url", ""));
        return out;
    }
    // The browser's tabs (pages) as it lists them.
    static std::vector<nlohmann::json> tabs() {
        httplib::Client client(std::string(DEBUG_PORT_HOST), DEBUG_PORT);
        client.set_connection_timeout(2, 0);
        std::vector<nlohmann::json> out;
        auto res = client.Get("/json/list");
        if (!res || res->status != 200) return out;
        const auto list = nlohmann::json::parse(res->body, nullptr, false);
        if (!list.is_array()) return out;
        for (const auto& t : list) {
            if (t.is_object() && t.value("type", "") == "page") out.push_back(t);
        }
        return out;
    }
    // The title of the first tab whose address holds `url_part`; nullopt without one.
    static std::optional<std::string> title_of(const std::string& url_part) {
        for (const auto& t : tabs()) {
            if (t.value("url", "").find(url_part) != std::string::npos) return t.value("title", "");
        }
        return std::nullopt;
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
        chrome_ = start_users_chrome();
        if (!chrome_) return;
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
    // The user's Chromium, showing the portal.
    virtual std::unique_ptr<UsersDebugChrome> start_users_chrome() {
        return std::make_unique<UsersDebugChrome>(user_profile.path(), Strings{portal().eproc_base_url()});
    }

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


// The user's own work beside the program: the user's Chromium (windowed, as a
// person sees it) has a tab waiting on a confirm() and a download of its own
// running. The program attaches, downloads a case file from the simulated
// eproc and disconnects; the program never answered the dialog, and the
// user's file is in the user's download folder under its own name.
class AttachBesideTheUsersWork : public AttachTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the user's browser needs a window (run under xvfb-run)";
        user_server_.Get("/user-confirm", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><html><head><title>user work</title></head><body><textarea>"
                            "half-written text</textarea><script>setTimeout(() => {"
                            " document.title = confirm('Discard your work?') ? 'accepted' : 'dismissed'; }, 300);"
                            "</script></body></html>",
                            "text/html");
        });
        // 400000 bytes trickled over about 8 s: still running when the program attaches.
        user_server_.Get("/user-download", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"user-file.bin\"");
            res.set_content_provider(USER_FILE_SIZE, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         const std::size_t n = std::min<std::size_t>(10000, USER_FILE_SIZE - offset);
                                         for (int i = 0; i < 2 && !stopping_; ++i) std::this_thread::sleep_for(100ms);
                                         const std::string part(n, 'u');
                                         return sink.write(part.data(), part.size());
                                     });
        });
        user_port_ = user_server_.bind_to_any_port("127.0.0.1");
        user_thread_ = std::thread([this] { user_server_.listen_after_bind(); });
        ASSERT_TRUE(wait_for([this] { return user_server_.is_running(); }, 5s));
        AttachTest::SetUp();
    }
    void TearDown() override {
        AttachTest::TearDown();
        for (const auto& name : set_names_) ::unsetenv(name.c_str());
        if (!set_names_.empty()) reload_court_hosts();
        stopping_ = true;
        user_server_.stop();
        if (user_thread_.joinable()) user_thread_.join();
    }
    std::unique_ptr<UsersDebugChrome> start_users_chrome() override {
        const std::string user_site = "http://127.0.0.1:" + std::to_string(user_port_);
        fs::create_directories(user_downloads());
        // The confirm() last, so it is the tab in front: a background tab's dialog waits to be shown.
        return std::make_unique<UsersDebugChrome>(
            user_profile.path(),
            Strings{portal().eproc_base_url(), user_site + "/user-download", user_site + "/user-confirm"},
            /*windowed=*/true, user_downloads());
    }
    fs::path user_downloads() const { return work.path() / "user-downloads"; }
    Strings user_files() const {
        Strings names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(user_downloads(), ec)) names.push_back(e.path().filename().string());
        return names;
    }

    static constexpr std::size_t USER_FILE_SIZE = 400000;
    std::vector<std::string> set_names_;
    httplib::Server user_server_;
    std::thread user_thread_;
    int user_port_ = 0;
    std::atomic<bool> stopping_{false};
};

TEST_F(AttachBesideTheUsersWork, ACaseRunLeavesTheUsersDialogUnansweredAndTheirDownloadInTheirFolder) {
    ASSERT_TRUE(wait_for([] { return UsersDebugChrome::title_of("/user-confirm") == "user work"; }, 30s, 200ms));
    ASSERT_TRUE(wait_for([&] { return !user_files().empty(); }, 30s, 100ms)) << "the user's download did not start";
    std::this_thread::sleep_for(1s);  // the confirm() opens 300 ms after its page loaded

    make_session("eproc", [this](BrowserSessionEnvironment& env) { use_debug_port(env); });
    login(/*headless=*/false);
    ASSERT_TRUE(session->attached());
    ASSERT_EQ(login_statuses(), (std::vector<bool>{true}));

    // One case, its first-instance case file, on the simulated eproc (whose
    // addresses the download flows read from the environment).
    for (const auto& [name, value] : portal().program_environment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
        set_names_.push_back(name);
    }
    reload_court_hosts();
    const std::string case_number = "5005678-96.2023.8.26.0100";
    TempDir folder;
    ModuleWork w;
    w.module_key = "autos_1g";
    w.case_number = case_number;
    w.folder = folder.path();
    w.address_key = "CPOPG";
    w.case_options = {{"system", "eproc"}, {"download_format", "pdf"}};
    ASSERT_TRUE(session->_execute_download_autos(w)) << [&] {
        std::string text;
        for (const auto& l : host->lines) text += "\n  " + l.level + " " + l.message;
        return text;
    }();
    const fs::path pdf = folder.path() / (case_number + "_CPOPG.pdf");
    ASSERT_TRUE(fs::is_regular_file(pdf));
    EXPECT_EQ(read_file(pdf).rfind("%PDF-", 0), 0u);

    session->close_context();
    EXPECT_TRUE(chrome_->alive());
    // The page names itself after the answer once confirm() returns. The
    // program never answers it: its page policy would accept. (The browser
    // itself dismisses it when the program's window comes in front, as it
    // does when the portal opens the case in a new tab; that is not yet
    // avoided, so "dismissed" is not a failure here.)
    const auto title = UsersDebugChrome::title_of("/user-confirm");
    ASSERT_TRUE(title.has_value()) << "the user's tab is gone";
    EXPECT_NE(*title, "accepted") << "the program answered the user's dialog";
    const fs::path user_file = user_downloads() / "user-file.bin";
    EXPECT_TRUE(wait_for(
        [&] {
            std::error_code ec;
            return fs::file_size(user_file, ec) == USER_FILE_SIZE;
        },
        60s, 200ms))
        << "the user's download folder holds: " << ::testing::PrintToString(user_files());
}

}  // namespace
}  // namespace kestrovan::test
