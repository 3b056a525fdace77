// Navigation and load states: wait-until states, our own network-idle
// computation, the error texts of failed, timed-out and interrupted navigations.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "browser/errors.h"
#include "tests/browser/browser_test_env.h"

namespace kestrovan::browser {
namespace {

using namespace std::chrono_literals;
using test::BrowserTest;

// Adds nothing to BrowserTest; each test navigates the shared `page` itself.
class Navigation : public BrowserTest {};

TEST_F(Navigation, GotoReturnsTheResponseAndUpdatesTheAddress) {
    // goto_url returns the main response when there is one, hence the check for a value.
    const auto response = page.goto_url(url("html?title=one"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(page.url(), url("html?title=one"));
    EXPECT_EQ(page.title(), "one");
    EXPECT_NE(page.content().find("<h1>one</h1>"), std::string::npos);
    page.evaluate("window.marker = 1");
    const auto reloaded = page.reload();
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(reloaded->status, 200);
    // The marker is gone, showing reload gave a new document.
    EXPECT_TRUE(page.evaluate("window.marker").is_null());
    // A redirect ends on its target.
    page.goto_url(url("redirect?to=/html%3Ftitle%3Dtwo"));
    EXPECT_EQ(page.title(), "two");
}

TEST_F(Navigation, EveryWaitUntilStateIsReached) {
    for (auto state : {LoadState::commit, LoadState::domcontentloaded, LoadState::load, LoadState::networkidle}) {
        GotoOptions o;
        o.wait_until = state;
        page.goto_url(url("html?title=" + std::string(to_string(state))), o);
        // After waiting only for commit the title may not exist yet; waiting for domcontentloaded
        // makes it readable in every pass.
        page.wait_for_load_state(LoadState::domcontentloaded);
        EXPECT_EQ(page.title(), to_string(state));
    }
}

TEST_F(Navigation, NetworkIdleWaitsForRequestsThatOutliveTheLoadEvent) {
    GotoOptions o;
    o.wait_until = LoadState::networkidle;
    page.goto_url(url("navigation.html?fetch_ms=3000"), o);
    // The fetch is still running when the page has loaded; idle means it ended.
    EXPECT_EQ(page.locator("#fetched").text_content(), "done");
    o.wait_until = LoadState::load;
    page.goto_url(url("navigation.html?fetch_ms=3000"), o);
    // With `load` the 3 s fetch has not finished, so the page still reads "pending".
    EXPECT_EQ(page.locator("#fetched").text_content(), "pending");
}

TEST_F(Navigation, RefusedConnectionGivesTheNetErrorText) {
    try {
        // A port nobody listens on: bound once, then released.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 is left in `addr`, so bind takes any free loopback port and getsockname reports
        // it.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        // The socket is closed and never listened on, so the connection to that port is refused.
        page.goto_url("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
        FAIL() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_NE(std::string(e.what()).find("net::ERR_CONNECTION_REFUSED"), std::string::npos) << e.what();
    }
}

TEST_F(Navigation, TimeoutNamesItsLimit) {
    GotoOptions o;
    // 400 ms against a response that takes 3 s, so the timeout always comes first.
    o.timeout = 400ms;
    try {
        page.goto_url(url("slow?ms=3000"), o);
        FAIL() << "no error";
    } catch (const TimeoutError& e) {
        EXPECT_NE(std::string(e.what()).find("Timeout 400ms exceeded"), std::string::npos) << e.what();
    }
}

TEST_F(Navigation, AnotherNavigationBeforeLoadInterruptsTheFirst) {
    try {
        // The page moves itself elsewhere before it loads, which cuts short the navigation
        // goto_url was waiting for.
        page.goto_url(url("navigation.html?redirect_to=/html%3Ftitle%3Delsewhere"));
        FAIL() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_NE(std::string(e.what()).find("is interrupted by another navigation"), std::string::npos) << e.what();
    }
    // The second navigation still goes on and loads the page it was sent to.
    page.wait_for_load_state(LoadState::load);
    EXPECT_EQ(page.title(), "elsewhere");
}

TEST_F(Navigation, WaitForLoadStateTimesOutWithTheProtocolWords) {
    GotoOptions o;
    o.wait_until = LoadState::commit;
    page.goto_url(url("navigation.html"), o);  // its image takes 1.5 s, so "load" is late
    try {
        // 100 ms is well under the image's 1.5 s, so "load" cannot come in time.
        page.wait_for_load_state(LoadState::load, 100ms);
        FAIL() << "loaded before its image";
    } catch (const TimeoutError& e) {
        EXPECT_NE(std::string(e.what()).find("Timeout 100ms exceeded"), std::string::npos) << e.what();
    }
    // Without a limit of its own the wait lasts until the image arrives and the document is
    // complete.
    page.wait_for_load_state(LoadState::load);
    EXPECT_EQ(page.evaluate("document.readyState"), "complete");
}

}  // namespace
}  // namespace kestrovan::browser
