// Attached to the user's own browser, the layer touches only what it opened:
// the user's Chromium (started here with a debugging port) has a tab waiting
// on a confirm() and downloads of its own, one running before we attach and
// one started while we work. We attach, work in a window of our own (a page,
// a popup, a download), and disconnect. The user's dialog was never answered
// by the program, the user's tab is where it was, and the user's files are in
// the user's download folder under their own names.
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "browser/automation.h"
#include "browser/detail/connection.h"
#include "browser/errors.h"
#include "tests/browser/browser_test_env.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace kestrovan::browser {
namespace {

using namespace std::chrono_literals;
using detail::Json;
using test::BrowserEnv;
namespace fs = std::filesystem;

int _free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// The user's own Chromium: a window, a profile whose downloads go to
// `downloads` without asking, and a debugging port.
class UsersBrowser {
public:
    UsersBrowser(const fs::path& profile, const fs::path& downloads, const std::vector<std::string>& urls)
        : port_(_free_port()) {
        fs::create_directories(profile / "Default");
        test::write_file(profile / "Default" / "Preferences",
                         Json{{"download", {{"default_directory", downloads.string()}, {"prompt_for_download", false}}},
                              {"savefile", {{"default_directory", downloads.string()}}}}
                             .dump());
        std::vector<std::string> args = {"/usr/lib/chromium/chromium",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--password-store=basic",
                                         "--remote-debugging-port=" + std::to_string(port_),
                                         "--user-data-dir=" + profile.string()};
        for (const auto& u : urls) args.push_back(u);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = ::posix_spawn(&pid_, argv[0], &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) pid_ = 0;
    }
    ~UsersBrowser() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    int port() const { return port_; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The browser's list of tabs (/json/list).
    Json tabs() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(2, 0);
        auto res = client.Get("/json/list");
        if (!res || res->status != 200) return Json::array();
        auto doc = Json::parse(res->body, nullptr, false);
        return doc.is_array() ? doc : Json::array();
    }
    // Opens a tab in front of the user's window, as the user would (/json/new).
    bool open_tab(const std::string& url) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(2, 0);
        auto res = client.Put("/json/new?" + url, "", "text/plain");
        return res && res->status == 200;
    }
    Json tab_with(const std::string& url_part) const {
        for (const auto& t : tabs()) {
            if (t.value("type", "") == "page" && t.value("url", "").find(url_part) != std::string::npos) return t;
        }
        return Json();
    }

private:
    int port_;
    pid_t pid_ = 0;
};

TEST(AttachRules, TheUsersTabsDialogsAndDownloadsAreLeftAlone) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the user's browser needs a window (run under xvfb-run)";
    auto& env = BrowserEnv::get();
    test::TempDir dir;
    const fs::path user_downloads = dir / "user-downloads";
    fs::create_directories(user_downloads);
    const std::string flag = "attach-rules-user-download";
    UsersBrowser user(dir / "profile", user_downloads,
                      // Another site than the confirm() page: a page waiting on a
                      // dialog holds up its renderer, and the pages of its site share it.
                      {env.other_site_url("slow-download?name=before-attach.bin&size=300000&ms=6000"),
                       env.other_site_url("when-flag?name=" + flag + "&then=/slow-download%3Fname%3Dduring-run.bin%26size%3D200000%26ms%3D3000")});
    ASSERT_TRUE(user.started());
    ASSERT_TRUE(test::wait_for([&] { return !user.tab_with("when-flag").is_null(); }, 20000ms, 100ms));
    std::this_thread::sleep_for(1500ms);  // the browser has settled its start-up tabs
    // The user's work: a tab opened in front, asking a confirm() 300 ms
    // after it loaded. Opened once the start-up tabs have settled, so the
    // dialog is showing (and pending) when the program attaches.
    ASSERT_TRUE(test::wait_for([&] { return user.open_tab(env.url("user-confirm")); }, 10000ms, 200ms));
    ASSERT_TRUE(test::wait_for([&] { return !user.tab_with("user-confirm").is_null(); }, 20000ms, 100ms));
    // The page's title changes only when its confirm() returns.
    const auto user_dialog = [&] { return user.tab_with("user-confirm").value("title", std::string("(no tab)")); };
    ASSERT_TRUE(test::wait_for([&] { return user_dialog() == "user work"; }, 20000ms, 100ms));
    std::this_thread::sleep_for(1000ms);
    ASSERT_EQ(user_dialog(), "user work") << "the user's dialog must be showing before the program attaches";

    // The user's download folder, as the system names it, is the one the
    // user's browser saves to.
    test::ScopedEnv download_dir("XDG_DOWNLOAD_DIR", user_downloads.string());
    Automation automation;
    Browser browser;
    ASSERT_TRUE(test::wait_for(
        [&] {
            try {
                ConnectOptions options;
                // KV_TEST_LAYER_LOG=1 shows the layer's own lines, for a failure's story.
                options.logger = [](std::string_view level, std::string_view line) {
                    if (!std::getenv("KV_TEST_LAYER_LOG")) return;
                    std::fprintf(stderr, "layer %.*s %.*s\n", static_cast<int>(level.size()), level.data(),
                                 static_cast<int>(line.size()), line.data());
                };
                browser = automation.connect_over_cdp(user.endpoint(), options);
                return true;
            } catch (const BrowserError&) {
                return false;
            }
        },
        15000ms, 200ms));
    auto context = browser.contexts().at(0);
    // The user's tabs are not the program's pages.
    EXPECT_TRUE(context.pages().empty());
    Page page = context.new_page();
    EXPECT_EQ(context.pages().size(), 1u);

    // The user starts a download of their own while the program works (and
    // it has begun before the program downloads anything itself).
    env.set_flag(flag);
    const bool user_download_began = test::wait_for(
        [&] {
            for (const auto& e : fs::directory_iterator(user_downloads)) {
                const auto name = e.path().filename().string();
                if (name.rfind("during-run", 0) == 0 || name.rfind("Unconfirmed", 0) == 0) return true;
            }
            return false;
        },
        20000ms, 100ms);
    EXPECT_TRUE(user_download_began) << "the user's download did not go to the user's folder";
    page.goto_url(env.url("events.html"));
    // A dialog of the program's own page is answered by its policy.
    EXPECT_EQ(page.evaluate("confirm('ours?')"), true);
    // Everything so far happened in the program's own window, behind the
    // user's: the user's dialog is still waiting for the user.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(user_dialog(), "user work") << "the user's dialog was answered or dismissed while the program worked";

    // The program downloads, and a page of the program's opens a tab (as the
    // portals open a case or a viewer). The browser shows the program's
    // window for either and, doing so, dismisses a dialog waiting in any
    // other window: the browser's doing, which the program cannot hold back.
    // The program never accepts it.
    Download ours = page.expect_download([&] { page.locator("#dl").click(); }, 20000ms);
    const fs::path program_file = dir / "program" / "ours.csv";
    ours.save_as(program_file, 60000ms);
    EXPECT_EQ(test::read_file(program_file).size(), 5000u);
    Page popup = page.wait_for_popup([&] { page.evaluate("void window.open('/html?title=popup')"); });
    popup.wait_for_load_state(LoadState::load);
    EXPECT_EQ(popup.title(), "popup");
    popup.close();
    browser.close();

    // The user's tab is still there, and the program never answered its
    // dialog: the layer's policy would have accepted it.
    const auto confirm_tab = user.tab_with("user-confirm");
    ASSERT_FALSE(confirm_tab.is_null()) << "the user's tab is still there, on its own address";
    EXPECT_NE(confirm_tab.value("title", ""), "accepted") << "the program answered the user's dialog";

    // The program's file went where the program put it, and nowhere else.
    for (const auto& e : fs::directory_iterator(user_downloads)) {
        EXPECT_EQ(e.path().filename().string().find("ours"), std::string::npos)
            << "the program's download landed in the user's folder: " << e.path();
    }
    // The user's downloads land in the user's folder, under their own names.
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::uintmax_t>>{
             {"before-attach.bin", 300000}, {"during-run.bin", 200000}}) {
        const fs::path file = user_downloads / name;
        EXPECT_TRUE(test::wait_for(
            [&] {
                std::error_code ec;
                return fs::file_size(file, ec) == size;
            },
            60000ms, 200ms))
            << name << " is not in the user's download folder; folder holds: " << [&] {
                   std::string names;
                   for (const auto& e : fs::directory_iterator(user_downloads)) names += e.path().filename().string() + " ";
                   return names;
               }();
    }
}

}  // namespace
}  // namespace kestrovan::browser
