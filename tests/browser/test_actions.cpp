// Actions and their actionability: an overlay that takes the click, a button
// enabled later, forced clicks, double clicks, fills, checks, key presses, and
// clicks inside same-site and cross-site inline frames.
#include <gtest/gtest.h>

#include "browser/errors.h"
#include "tests/browser/browser_test_env.h"

namespace kestrovan::browser {
namespace {

using namespace std::chrono_literals;
using test::BrowserEnv;
using test::BrowserTest;

// Each test starts from the fresh page that BrowserTest gives it; clicks() returns the page's
// window.clicks array, which the tests compare with the ids they expect, in order.
class Actions : public BrowserTest {
protected:
    nlohmann::json clicks() { return page.evaluate("window.clicks"); }
};

TEST_F(Actions, OverlayThatTakesTheClickIsNamedInTheTimeout) {
    page.goto_url(url("actions.html?overlay=1"));
    try {
        // The second field of ClickOptions is the force flag (true in the forced-click test). Here
        // it is false, so the click waits for #covered to become actionable and gives up after 800
        // ms.
        page.locator("#covered").click(ClickOptions{800ms, false});
        FAIL() << "clicked through the overlay";
    } catch (const TimeoutError& e) {
        const std::string text = e.what();
        // The timeout message must state the limit and also name the element that takes the
        // pointer events, quoting its tag, id and class.
        EXPECT_NE(text.find("Timeout 800ms exceeded"), std::string::npos) << text;
        EXPECT_NE(text.find("<div id=\"overlay\" class=\"blockUI\"> intercepts pointer events"), std::string::npos)
            << text;
    }
    // The click never reached #covered, so nothing was recorded.
    EXPECT_EQ(clicks(), nlohmann::json::array());
}

TEST_F(Actions, ClickWaitsForTheOverlayToGoAndForTheButtonToBeEnabled) {
    // The query makes the overlay go after 300 ms and enables #later after 500 ms. The click's
    // default limit must outlast both, because these clicks pass no options.
    page.goto_url(url("actions.html?remove_overlay=300&enable_later=500"));
    page.locator("#covered").click();
    page.locator("#later").click();
    EXPECT_EQ(clicks(), (nlohmann::json{"covered", "later"}));
}

TEST_F(Actions, ForcedClickSkipsTheChecks) {
    page.goto_url(url("actions.html"));
    // Without force, #fake fails the actionability checks, so the click times out after 300 ms.
    EXPECT_THROW(page.locator("#fake").click(ClickOptions{300ms, false}), TimeoutError);
    // Forced, the same click goes through and records "fake".
    page.locator("#fake").click(ClickOptions{1000ms, true});
    EXPECT_EQ(clicks(), nlohmann::json{"fake"});
    // Nothing to press on: a forced click fails at once rather than waiting.
    page.evaluate("document.getElementById('fake').style.display = 'none'");
    EXPECT_THROW(page.locator("#fake").click(ClickOptions{5000ms, true}), BrowserError);
}

TEST_F(Actions, ClickScrollsFarElementsIntoView) {
    page.goto_url(url("actions.html"));
    page.locator("#bottom").click();
    EXPECT_EQ(clicks(), nlohmann::json{"bottom"});
}

TEST_F(Actions, DoubleClickFiresOneDblclick) {
    page.goto_url(url("actions.html"));
    // A double click delivers two click events before the single dblclick, so "single" is recorded
    // twice ahead of "dbl".
    page.locator("#dbl").dblclick();
    EXPECT_EQ(clicks(), (nlohmann::json{"single", "single", "dbl"}));
}

TEST_F(Actions, FillReplacesTheContentOfEveryKindOfField) {
    page.goto_url(url("actions.html"));
    struct Row {
        const char* selector;
        const char* value;
        const char* read;
    };
    // Each row fills a field and reads it back with the row's JavaScript. The empty string checks
    // that fill clears the field, the date input takes its ISO form, and the contenteditable
    // element is read through textContent.
    const Row rows[] = {
        {"#name", "novo valor ção", "e => e.value"},
        {"#name", "", "e => e.value"},
        {"#notes", "line 1\nline 2", "e => e.value"},
        {"#editable", "edited", "e => e.textContent"},
        {"#when", "2024-01-31", "e => e.value"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.selector);
        page.locator(r.selector).fill(r.value);
        EXPECT_EQ(page.locator(r.selector).evaluate(r.read), r.value);
    }
    try {
        // Even with force set, fill refuses an element that is not an editable field, and the
        // error says why.
        page.locator("#dbl").fill("x", FillOptions{1000ms, true});
        FAIL() << "filled a div";
    } catch (const BrowserError& e) {
        EXPECT_NE(std::string(e.what()).find("not an <input>"), std::string::npos) << e.what();
    }
}

TEST_F(Actions, CheckClicksOnlyWhenUnchecked) {
    page.goto_url(url("actions.html"));
    auto box = page.locator("#agree");
    EXPECT_FALSE(box.is_checked());
    box.check();
    EXPECT_TRUE(box.is_checked());
    // A second check on a checked box must not click, because a click would toggle it off again.
    box.check();
    EXPECT_TRUE(box.is_checked());
}

TEST_F(Actions, KeyPressesReachTheFocusedElement) {
    page.goto_url(url("actions.html"));
    // The locator's press focuses #keys, so the page-level presses that follow go to it as well.
    // Shift+Tab is recorded by its key name, "Tab".
    page.locator("#keys").press("Escape");
    page.press("Enter");
    page.press("a");
    page.press("Shift+Tab");
    EXPECT_EQ(page.evaluate("window.keys"), (nlohmann::json{"Escape", "Enter", "a", "Tab"}));
    // An unknown key name is rejected with an error.
    EXPECT_THROW(page.press("NoSuchKey"), BrowserError);
}

TEST_F(Actions, ClicksInsideTheFirstInlineFrameSameSiteAndCrossSite) {
    for (const bool cross_site : {false, true}) {
        SCOPED_TRACE(cross_site ? "cross-site" : "same-site");
        const auto child = cross_site ? BrowserEnv::get().other_site_url("frame_child.html") : url("frame_child.html");
        page.goto_url(url("frames.html?src=" + child));
        auto frame = page.first_child_frame();
        ASSERT_TRUE(frame.has_value());
        // The frame is waited on until it has loaded, before its URL is compared or anything in it
        // is clicked.
        frame->wait_for_load_state(LoadState::load);
        EXPECT_EQ(frame->url(), child);
        const auto parent = frame->parent_frame();
        ASSERT_TRUE(parent.has_value());
        EXPECT_TRUE(parent->is_main());
        // The main frame must see exactly one child, the frame under test.
        EXPECT_EQ(page.main_frame().child_frames().size(), 1u);
        frame->locator("#inside").click();
        EXPECT_EQ(frame->locator("#where").text_content(), "clicked inside");
        // Both the locator and a script run in the frame must see the text the click set.
        EXPECT_EQ(frame->evaluate("document.getElementById('where').textContent"), "clicked inside");
    }
}

}  // namespace
}  // namespace kestrovan::browser
