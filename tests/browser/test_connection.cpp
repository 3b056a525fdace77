// Launching, attaching and losing the browser: a profile already in use, the
// browser killed in the middle of a call, attaching to a Chromium started with
// --remote-debugging-port, and closing a launched browser.
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "browser/automation.h"
#include "browser/detail/core.h"
#include "browser/errors.h"
#include "tests/browser/browser_test_env.h"
#include "tests/support/test_support.h"

// posix_spawn is given the process environment through this, so the spawned browser inherits
// DISPLAY and the rest.
extern char** environ;

namespace kestrovan::browser {
namespace {

using namespace std::chrono_literals;
using test::BrowserEnv;

bool _contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The pid of the browser process holding the profile's lock (Chromium writes
// "<host>-<pid>" as the target of the SingletonLock link).
pid_t _browser_pid(const std::filesystem::path& profile) {
    // A missing link sets ec, and the function then returns 0, which the callers reject with
    // ASSERT_GT.
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(profile / "SingletonLock", ec).string();
    // The pid follows the last dash, so a host name that contains dashes still parses. For
    // example, "my-host-4321" gives 4321.
    const auto dash = target.rfind('-');
    return ec || dash == std::string::npos ? 0 : static_cast<pid_t>(std::stol(target.substr(dash + 1)));
}

TEST(Launch, ProfileInUseByAnotherBrowserIsAClearError) {
    test::TempDir profile;
    Automation automation;
    // The first browser holds the profile's lock while the second launch is tried.
    auto first = automation.launch_persistent_context(BrowserEnv::launch_options(profile.path()));
    auto options = BrowserEnv::launch_options(profile.path());
    // The limit bounds the second attempt, so a hang would show up as a timeout rather than the
    // expected error.
    options.timeout = 20s;
    try {
        automation.launch_persistent_context(options);
        FAIL() << "a second browser started on the same profile";
    } catch (const BrowserError& e) {
        EXPECT_TRUE(_contains(e.what(), "already in use")) << e.what();
    }
    // The first browser is unaffected.
    auto page = first.pages().at(0);
    // The failed second launch must leave the first browser answering.
    EXPECT_EQ(page.evaluate("1 + 1"), 2);
    first.close();
}

TEST(Launch, BrowserKilledMidCallFailsThePendingCallWithTargetClosed) {
    test::TempDir profile;
    Automation automation;
    auto context = automation.launch_persistent_context(BrowserEnv::launch_options(profile.path()));
    int context_closed = 0;
    int page_closed = 0;
    // Each counter must end at exactly 1: one close notice for the context and one for the page.
    context.on_close([&](BrowserContext) { ++context_closed; });
    auto page = context.pages().at(0);
    page.on_close([&](Page) { ++page_closed; });
    const pid_t pid = _browser_pid(profile.path());
    ASSERT_GT(pid, 0);
    // The kill comes 300 ms later, while the evaluate below is still pending.
    std::thread killer([pid] {
        std::this_thread::sleep_for(300ms);
        ::kill(pid, SIGKILL);
    });
    try {
        // Never settles by itself: only the browser's death can end it before its limit.
        page.evaluate("new Promise(() => {})", nullptr, 60s);
        ADD_FAILURE() << "the call returned";
    } catch (const TimeoutError& e) {
        ADD_FAILURE() << "timed out instead of failing: " << e.what();
    } catch (const BrowserError& e) {
        EXPECT_TRUE(_contains(e.what(), "Target closed")) << e.what();
    }
    killer.join();
    // Events are pumped before the counters are read, so the close handlers queued by the
    // browser's death have run.
    context.pump_events();
    EXPECT_EQ(page_closed, 1);
    EXPECT_EQ(context_closed, 1);
    EXPECT_TRUE(page.is_closed());
    EXPECT_TRUE(context.is_closed());
    // Calls on a page whose browser is gone throw instead of waiting.
    EXPECT_THROW(page.goto_url(BrowserEnv::get().url("html")), BrowserError);
}

TEST(Launch, ClosingTheContextEndsTheBrowserAndFiresCloseOnce) {
    test::TempDir profile;
    Automation automation;
    auto context = automation.launch_persistent_context(BrowserEnv::launch_options(profile.path()));
    const pid_t pid = _browser_pid(profile.path());
    ASSERT_GT(pid, 0);
    int closed = 0;
    // on_close returns an id, which unsubscribe takes.
    const auto id = context.on_close([&](BrowserContext) { ++closed; });
    int unsubscribed_calls = 0;
    const auto other = context.on_close([&](BrowserContext) { ++unsubscribed_calls; });
    // The handler is removed before the close, so its counter must stay at 0.
    context.unsubscribe(other);
    context.close();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(unsubscribed_calls, 0);
    // Unsubscribing after the context has closed must not throw.
    context.unsubscribe(id);
    // The process is gone (reaped): signalling it fails.
    EXPECT_TRUE(test::wait_for([&] { return ::kill(pid, 0) != 0; }, 5000ms));
}

TEST(Launch, LaunchTimeLimitEndsTheAttemptWithTheTimeoutWords) {
    test::TempDir profile;
    Automation automation;
    auto options = BrowserEnv::launch_options(profile.path());
    // A 1 ms limit cannot be met, so the launch must fail with a TimeoutError that names the
    // launch.
    options.timeout = 1ms;
    try {
        automation.launch_persistent_context(options);
        FAIL() << "launched within 1 ms";
    } catch (const TimeoutError& e) {
        EXPECT_TRUE(_contains(e.what(), "Timeout 1ms exceeded while launching the browser")) << e.what();
    }
    // Nothing of that attempt holds the profile: a normal launch on it works.
    auto context = automation.launch_persistent_context(BrowserEnv::launch_options(profile.path()));
    EXPECT_EQ(context.pages().at(0).evaluate("2 * 21"), 42);
    context.close();
}

TEST(Launch, WindowedBrowserWhenADisplayIsThere) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs the suite under Xvfb)";
    test::TempDir profile;
    Automation automation;
    auto options = BrowserEnv::launch_options(profile.path());
    // The browser runs headed, with slow_mo adding a 25 ms delay.
    options.headless = false;
    options.slow_mo = 25ms;
    auto context = automation.launch_persistent_context(options);
    auto page = context.pages().at(0);
    page.goto_url(BrowserEnv::get().url("html?title=windowed"));
    EXPECT_EQ(page.title(), "windowed");
    // A headed browser's user agent does not contain "Headless".
    EXPECT_FALSE(page.evaluate("navigator.userAgent").get<std::string>().find("Headless") != std::string::npos);
    context.close();
}

// Gone, or a zombie nobody reaps (the browser's parent died in the test).
bool _process_gone(pid_t pid) {
    // If kill with signal 0 fails, no process with this pid exists.
    if (::kill(pid, 0) != 0) return true;
    const auto stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the last ')' in the stat line, which skips a process name that
    // contains parentheses. For example, "77 (chromium) Z 1 ..." puts 'Z' two characters after
    // ')'.
    const auto close_paren = stat.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'Z';
}

TEST(Launch, ACrashOfOurProgramLeavesNoBrowserBehind) {
    test::TempDir profile;
    const auto pid_file = profile / "browser.pid";
    // The child plays the program that crashes, and the parent checks what it leaves behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The "program": launch, note the browser's pid, then die without any clean-up.
        try {
            Automation automation;
            auto context = automation.launch_persistent_context(BrowserEnv::launch_options(profile / "p"));
            test::write_file(pid_file, std::to_string(_browser_pid(profile / "p")));
            ::_exit(0);  // no destructor runs: nothing closes the browser on purpose
        } catch (...) {
            ::_exit(2);
        }
    }
    // The parent waits for the child, so the pid file has been written (or not) by the time it is
    // read.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const pid_t browser = static_cast<pid_t>(std::stol(test::read_file(pid_file)));
    ASSERT_GT(browser, 0);
    // The browser must go away by itself within 15 s, with no clean-up run by the program.
    EXPECT_TRUE(test::wait_for([&] { return _process_gone(browser); }, 15000ms, 50ms));
}

// Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads back.
// The socket is then closed, so the browser can bind the port.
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

TEST(Attach, ConnectsOverCdpListsPagesAndLeavesTheBrowserRunning) {
    test::TempDir profile;
    const int port = _free_port();
    // A headless Chromium with a debugging port, opened on its own tab, "existing", as a user's
    // browser would be.
    std::vector<std::string> args = {"/usr/lib/chromium/chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--remote-debugging-port=" + std::to_string(port),
                                     "--user-data-dir=" + profile.path().string(),
                                     BrowserEnv::get().url("html?title=existing")};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    // The Reaper kills and reaps the browser on every way out of the test, including an early
    // return from a failed ASSERT.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
    } reaper{pid};

    Automation automation;
    Browser browser;
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
    // The debugging endpoint answers only once the browser is up, so connecting is retried every
    // 100 ms for up to 15 s.
    ASSERT_TRUE(test::wait_for(
        [&] {
            try {
                browser = automation.connect_over_cdp(endpoint);
                return true;
            } catch (const BrowserError&) {
                return false;
            }
        },
        15000ms, 100ms));
    auto contexts = browser.contexts();
    ASSERT_FALSE(contexts.empty());
    // The tab the user had open is not one of the program's pages.
    EXPECT_TRUE(contexts[0].pages().empty());
    auto fresh = contexts[0].new_page();
    fresh.goto_url(BrowserEnv::get().url("html?title=fresh"));
    EXPECT_EQ(fresh.locator("h1").text_content(), "fresh");
    EXPECT_EQ(contexts[0].pages().size(), 1u);
    // A context of our own: its pages stay out of the default context, and
    // closing it disposes of it.
    auto own = browser.new_context();
    auto own_page = own.new_page();
    own_page.goto_url(BrowserEnv::get().url("html?title=own"));
    EXPECT_EQ(own_page.title(), "own");
    EXPECT_EQ(browser.contexts().size(), 2u);
    EXPECT_EQ(contexts[0].pages().size(), 1u);
    own.close();
    EXPECT_TRUE(own.is_closed());
    // Closing our own context removes it from the browser's list.
    EXPECT_EQ(browser.contexts().size(), 1u);
    browser.close();
    // On an attached browser, close only disconnects: the process keeps running.
    EXPECT_FALSE(browser.is_connected());
    // Still running and still answering.
    EXPECT_EQ(::kill(pid, 0), 0);
    Browser again = automation.connect_over_cdp(endpoint);
    // A new connection has opened nothing yet; both tabs are still in the browser.
    EXPECT_TRUE(again.contexts().at(0).pages().empty());
    httplib::Client client("127.0.0.1", port);
    auto list = client.Get("/json/list");
    ASSERT_TRUE(list);
    const auto tabs = nlohmann::json::parse(list->body);
    int page_tabs = 0;
    // Only entries of type "page" count, which excludes other targets. The two expected are
    // "existing" and the page the program opened.
    for (const auto& t : tabs) page_tabs += t.value("type", "") == "page" ? 1 : 0;
    EXPECT_EQ(page_tabs, 2);
    again.close();
}

}  // namespace
}  // namespace kestrovan::browser

namespace kestrovan::browser {

// Sends a protocol command on a page's own session (what a test needs of the
// layer's insides, and nothing a caller of the layer gets).
struct PageAccess {
    // The session id is read under the connection's lock, and the command is sent after the lock
    // is released, with empty parameters.
    static void send(Page& page, const std::string& method) {
        std::string session;
        {
            auto lk = page.core_->conn().lock();
            session = page.state_->session_id;
        }
        page.core_->conn().send_call(session, method, detail::Json::object());
    }
};

namespace {

using namespace std::chrono_literals;
using test::BrowserEnv;

TEST(Robustness, ARendererCrashFailsEveryCallOnItsPageAtOnce) {
    auto& context = BrowserEnv::get().context();
    Page page = context.new_page();
    page.goto_url(BrowserEnv::get().url("html?title=doomed"));
    int closed = 0;
    page.on_close([&](Page) { ++closed; });
    // Page.crash makes the page's renderer crash.
    PageAccess::send(page, "Page.crash");
    // Two calls in a row: the second must fail at once as well, and not only the call that was
    // pending at the crash.
    for (int call = 0; call < 2; ++call) {
        try {
            // A 20 s limit. Only a prompt error that mentions "crashed" passes.
            page.evaluate("1 + 1", nullptr, 20s);
            ADD_FAILURE() << "a crashed page answered";
        } catch (const TimeoutError& e) {
            ADD_FAILURE() << "waited out the limit instead of failing at once: " << e.what();
        } catch (const BrowserError& e) {
            EXPECT_NE(std::string(e.what()).find("crashed"), std::string::npos) << e.what();
        }
    }
    // Navigating a crashed page throws, and the page then counts as closed.
    EXPECT_THROW(page.goto_url(BrowserEnv::get().url("html")), BrowserError);
    EXPECT_TRUE(page.is_closed());
    context.pump_events();
    EXPECT_EQ(closed, 1);
    // The rest of the browser is unaffected.
    Page other = context.new_page();
    EXPECT_EQ(other.evaluate("6 * 7"), 42);
    other.close();
}

TEST(Robustness, AStoppedBrowserFailsTheCallAndCloseStillEnds) {
    test::TempDir profile;
    Automation automation;
    auto options = BrowserEnv::launch_options(profile.path());
    // write_timeout bounds a write the browser does not read, and close_timeout bounds close.
    options.write_timeout = 2000ms;
    options.close_timeout = 3000ms;
    auto context = automation.launch_persistent_context(options);
    auto page = context.pages().at(0);
    const pid_t pid = _browser_pid(profile.path());
    ASSERT_GT(pid, 0);
    // SIGSTOP keeps the process alive but stops it from reading, so writes to it back up.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // Far more than a pipe holds: the write itself would block for ever.
    const std::string big(4 * 1024 * 1024, 'x');
    try {
        page.evaluate("(s) => s.length", big, 120s);
        ADD_FAILURE() << "a stopped browser answered";
    } catch (const TimeoutError& e) {
        ADD_FAILURE() << "waited out the call's limit: " << e.what();
    } catch (const BrowserError& e) {
        // After the write limit runs out, the call must fail with "Target closed", well inside its
        // 120 s limit.
        EXPECT_NE(std::string(e.what()).find("Target closed"), std::string::npos) << e.what();
    }
    // close must still finish although the browser cannot answer, and the process must then be
    // gone.
    context.close();
    EXPECT_TRUE(context.is_closed());
    EXPECT_TRUE(test::wait_for([&] { return _process_gone(pid); }, 10000ms, 50ms));
}

TEST(Robustness, ATemporaryProfileIsRemovedWhenItsBrowserCloses) {
    test::TempDir dir;
    const auto profile = dir / "kestrovan_fallback_test";
    Automation automation;
    auto options = BrowserEnv::launch_options(profile);
    // With remove_user_data_dir set, closing the browser deletes the whole profile directory.
    options.remove_user_data_dir = true;
    auto context = automation.launch_persistent_context(options);
    // The browser has created the profile's Default folder before close removes it.
    EXPECT_TRUE(std::filesystem::exists(profile / "Default"));
    context.close();
    EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(Robustness, CookiesOfTheProgramsOwnBrowserSurviveItsClose) {
    test::TempDir profile;
    Automation automation;
    {
        auto context = automation.launch_persistent_context(BrowserEnv::launch_options(profile.path()));
        // The expiry is in seconds since the epoch, a day ahead, so the cookie is persistent
        // rather than a session cookie.
        const double in_a_day = static_cast<double>(std::time(nullptr) + 86400);
        context.add_cookies(nlohmann::json::array({{{"name", "kept"},
                                                    {"value", "yes"},
                                                    {"domain", "127.0.0.1"},
                                                    {"path", "/"},
                                                    {"expires", in_a_day}}}));
        // The context is closed inside the scope, before the same profile is launched again.
        context.close();
    }
    auto again = automation.launch_persistent_context(BrowserEnv::launch_options(profile.path()));
    const auto cookies = again.cookies();
    // The cookie is found by name in the relaunched browser's cookies.
    EXPECT_TRUE(std::any_of(cookies.begin(), cookies.end(), [](const Cookie& c) { return c.name == "kept"; }));
    again.close();
}

}  // namespace
}  // namespace kestrovan::browser
