// Events and what blocks: a dialog that would hold the command that caused it,
// dialog policies, popups opened by a click and by window.open, new pages of
// the context, and page close events with subscribe and unsubscribe.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "browser/automation.h"
#include "browser/errors.h"
#include "tests/browser/browser_test_env.h"
#include "tests/support/test_support.h"

namespace kestrovan::browser {
namespace {

using namespace std::chrono_literals;
using test::BrowserTest;

// Every test starts on events.html, loaded afresh in SetUp.
class Events : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        page.goto_url(url("events.html"));
    }
};

TEST_F(Events, AlertDoesNotBlockTheClickThatRaisedIt) {
    std::vector<DialogInfo> seen;
    // The handler compares its own thread with this one, to show handlers run on the test's
    // thread.
    const auto caller = std::this_thread::get_id();
    bool on_caller_thread = true;
    page.on_dialog([&](const DialogInfo& d) {
        seen.push_back(d);
        on_caller_thread = on_caller_thread && std::this_thread::get_id() == caller;
    });
    // The 5 s limit bounds the click; it returns because the alert is answered, not left open.
    page.locator("#alert").click(ClickOptions{5000ms, false});
    // Script placed after the alert already ran when the click returned.
    EXPECT_EQ(page.locator("#after").text_content(), "after alert");
    // The dialog is recorded only once events are pumped, so `seen` is checked after this call.
    page.context().pump_events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, "alert");
    EXPECT_EQ(seen[0].message, "hello");
    // The default policy accepts dialogs.
    EXPECT_TRUE(seen[0].accepted);
    EXPECT_TRUE(on_caller_thread);
}

TEST_F(Events, ConfirmFollowsThePagePolicy) {
    page.locator("#confirm").click();
    EXPECT_EQ(page.locator("#after").text_content(), "yes");
    // This policy dismisses, so the same confirm now yields "no".
    page.set_dialog_policy(DialogPolicy{false, ""});
    page.locator("#confirm").click();
    EXPECT_EQ(page.locator("#after").text_content(), "no");
    // A script's own dialog is answered too, so the script returns.
    EXPECT_EQ(page.evaluate("confirm('again?')"), false);
}

TEST_F(Events, PopupFromAClickOnATargetBlankLink) {
    // wait_for_popup runs the click and returns the page it opened.
    Page popup = page.wait_for_popup([&] { page.locator("#blank").click(); });
    popup.wait_for_load_state(LoadState::load);
    EXPECT_EQ(popup.title(), "popup");
    EXPECT_EQ(popup.url(), url("html?title=popup"));
    // A popup belongs to the context of the page that opened it.
    EXPECT_TRUE(popup.context() == page.context());
    popup.close();
    EXPECT_TRUE(popup.is_closed());
}

TEST_F(Events, PopupFromWindowOpenWithoutAGesture) {
    // setTimeout makes window.open run after evaluate returns, outside any user gesture.
    Page popup = page.wait_for_popup([&] { page.evaluate("setTimeout(() => window.open('/html?title=scripted'), 0)"); });
    // domcontentloaded is enough to read the heading.
    popup.wait_for_load_state(LoadState::domcontentloaded);
    EXPECT_EQ(popup.locator("h1").text_content(), "scripted");
    popup.close();
}

TEST_F(Events, PopupWithoutAnAddressIsUsable) {
    // window.open() with no address still yields a page with a body that scripts can write.
    Page popup = page.wait_for_popup([&] { page.evaluate("setTimeout(() => window.open(), 0)"); }, 10000ms);
    EXPECT_EQ(popup.evaluate("document.body !== null"), true);
    popup.evaluate("document.body.innerHTML = '<b id=x>written</b>'");
    EXPECT_EQ(popup.locator("#x").text_content(), "written");
    popup.close();
}

TEST_F(Events, ContextReportsNewPagesAndPageCloseOnce) {
    auto ctx = page.context();
    int announced = 0;
    // The subscription is kept so it can be dropped after the first announcement.
    const auto sub = ctx.on_page([&](Page) { ++announced; });
    Page other = ctx.wait_for_page([&] { page.locator("#opener").click(); });
    other.wait_for_load_state(LoadState::load);
    EXPECT_EQ(other.title(), "opened");
    // Exactly one announcement, for the page the click opened.
    EXPECT_EQ(announced, 1);
    ctx.unsubscribe(sub);

    int closed = 0;
    int removed = 0;
    other.on_close([&](Page p) {
        ++closed;
        EXPECT_TRUE(p.is_closed());
    });
    // This handler is dropped at once, so a later count of 0 shows unsubscribe works.
    const auto gone = other.on_close([&](Page) { ++removed; });
    other.unsubscribe(gone);
    const auto before = ctx.pages().size();
    // Closed from the page itself, not through the layer.
    other.evaluate("setTimeout(() => window.close(), 0)");
    ASSERT_TRUE(test::wait_for(
        [&] {
            // Close events arrive only through pump_events, hence the pump in every poll.
            ctx.pump_events();
            return closed == 1;
        },
        5000ms));
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(ctx.pages().size(), before - 1);
    // A closed page refuses further calls with BrowserError.
    EXPECT_THROW(other.evaluate("1"), BrowserError);
}

TEST_F(Events, PagesListsOpenTabsAndBringToFrontWorks) {
    auto ctx = page.context();
    Page second = ctx.new_page();
    auto pages = ctx.pages();
    // Pages compare with ==, so a handle from pages() matches the one the test holds.
    EXPECT_NE(std::find(pages.begin(), pages.end(), page), pages.end());
    EXPECT_NE(std::find(pages.begin(), pages.end(), second), pages.end());
    page.bring_to_front();
    EXPECT_EQ(page.evaluate("document.visibilityState"), "visible");
    second.close();
    pages = ctx.pages();
    EXPECT_EQ(std::find(pages.begin(), pages.end(), second), pages.end());
}

// On a browser of the test's own: the shared one carries the pages of the
// tests before (a dialog left open keeps a call of its page in flight), so
// "at rest" could not be measured there.
TEST(LongRun, ALongRunLeavesTheTablesAsTheyWere) {
    test::TempDir profile;
    Automation automation;
    BrowserContext own = automation.launch_persistent_context(test::BrowserEnv::launch_options(profile.path()));
    Page page = own.pages().at(0);
    auto url = [](const std::string& path) { return test::BrowserEnv::get().url(path); };
    page.goto_url(url("events.html"));
    auto browser = own.browser();
    // Pumps first so events already queued are counted before the table sizes are read.
    auto settled = [&] {
        own.pump_events();
        return browser.table_sizes();
    };
    // Measured at rest: no call of the page's set-up still in flight.
    ASSERT_TRUE(test::wait_for([&] { return settled().pending_calls == 0; }, 30000ms, 50ms))
        << "pending calls " << settled().pending_calls;
    // The baseline every size must return to after the loops.
    const TableSizes start = settled();
    GotoOptions o;
    o.wait_until = LoadState::domcontentloaded;
    // 300 navigations, each waiting only for domcontentloaded.
    for (int i = 0; i < 300; ++i) page.goto_url(url("html?title=n" + std::to_string(i)), o);
    for (int i = 0; i < 100; ++i) {
        // `void` makes the script return undefined instead of the Window that window.open returns.
        Page popup = page.wait_for_popup([&] { page.evaluate("void window.open('/html?title=popup')"); });
        popup.close();
    }
    // Every table must come back to its baseline within 30 s; the message lists each size beside
    // its start.
    EXPECT_TRUE(test::wait_for([&] { return settled() == start; }, 30000ms, 50ms))
        << "pages " << settled().pages << " (" << start.pages << "), sessions " << settled().sessions << " ("
        << start.sessions << "), downloads " << settled().downloads << ", waits " << settled().waits
        << ", pending calls " << settled().pending_calls << " (" << start.pending_calls << ")";
    own.close();
}

}  // namespace
}  // namespace kestrovan::browser
