// Locators as the engine uses them: counting, narrowing, strictness, reads
// that wait for the element, visibility that never waits, XPath, values that
// travel as arguments, and scripts in the page's main world.
#include <gtest/gtest.h>

#include "browser/errors.h"
#include "tests/browser/browser_test_env.h"

namespace kestrovan::browser {
namespace {

using namespace std::chrono_literals;
using test::BrowserTest;

// Every test starts on strict.html, loaded afresh in SetUp.
class Locators : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        page.goto_url(url("strict.html"));
    }
};

TEST_F(Locators, CountFirstNthLastAndAll) {
    // `.dup` matches two elements, with ids a and b, so first, nth(1) and last can be told apart.
    auto dup = page.locator(".dup");
    EXPECT_EQ(dup.count(), 2);
    EXPECT_EQ(dup.first().get_attribute("id"), "a");
    EXPECT_EQ(dup.nth(1).get_attribute("id"), "b");
    EXPECT_EQ(dup.last().get_attribute("id"), "b");
    const auto all = dup.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].text_content(), "second");
    EXPECT_EQ(page.locator("#nothing").count(), 0);
    // A locator made from another searches only inside the elements the first matches.
    EXPECT_EQ(page.locator("body").locator("div.dup").count(), 2);
}

TEST_F(Locators, SingleElementOperationsAreStrict) {
    auto dup = page.locator(".dup");
    // One operation per pass: any of them throwing skips the ADD_FAILURE and goes to the checks.
    for (int op = 0; op < 3; ++op) {
        try {
            if (op == 0) dup.text_content();
            if (op == 1) dup.click(ClickOptions{1000ms, false});
            if (op == 2) dup.is_visible();
            ADD_FAILURE() << "operation " << op << " accepted two elements";
        } catch (const BrowserError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("strict mode violation"), std::string::npos) << text;
            // The message states how many elements matched and lists them; the second one's id
            // must appear.
            EXPECT_NE(text.find("2 elements"), std::string::npos) << text;
            EXPECT_NE(text.find("id=\"b\""), std::string::npos) << text;
        }
    }
}

TEST_F(Locators, VisibilityAnswersAtOnce) {
    // A missing element is simply not visible: the answer comes at once, with no wait and no
    // error.
    EXPECT_FALSE(page.locator("#nothing").is_visible());
    EXPECT_FALSE(page.locator("#hidden").is_visible());
    EXPECT_TRUE(page.locator("#a").is_visible());
    EXPECT_TRUE(page.locator("#nothing").is_hidden());
}

TEST_F(Locators, ReadsWaitForTheElementToAppear) {
    page.goto_url(url("strict.html?late=300"));
    // `#appeared` is not there yet; is_visible answers at once, while text_content waits up to 5
    // s.
    EXPECT_FALSE(page.locator("#appeared").is_visible());
    EXPECT_EQ(page.locator("#appeared").text_content(5000ms), "here");
    try {
        // The 200 ms limit must appear, in that spelling, in the TimeoutError text.
        page.locator("#never").get_attribute("id", 200ms);
        FAIL() << "no error";
    } catch (const TimeoutError& e) {
        EXPECT_NE(std::string(e.what()).find("Timeout 200ms exceeded"), std::string::npos) << e.what();
    }
}

TEST_F(Locators, WaitForStates) {
    page.goto_url(url("strict.html?late=200&hide=200"));
    page.locator("#appeared").wait_for(ElementState::visible, 5000ms);
    page.locator("#a").wait_for(ElementState::hidden, 5000ms);
    page.locator("#hidden").wait_for(ElementState::attached, 1000ms);
    page.locator("#gone").wait_for(ElementState::detached, 1000ms);
    // `#hidden` is attached but never visible, so waiting for visible times out.
    EXPECT_THROW(page.locator("#hidden").wait_for(ElementState::visible, 200ms), TimeoutError);
}

TEST_F(Locators, XPathAndQuotedValuesTravelAsArguments) {
    // A selector starting with `//` or `(` is taken as XPath without the `xpath=` prefix.
    EXPECT_EQ(page.locator("//div[@id='b']").text_content(), "second");
    EXPECT_EQ(page.locator("xpath=//span").get_attribute("id"), "quote");
    // XPath positions count from 1, so [1] is the first `.dup`, id a.
    EXPECT_EQ(page.locator("(//div[@class='dup'])[1]").get_attribute("id"), "a");
    // Quotes of both kinds in a selector reach the engine intact.
    EXPECT_EQ(page.locator(R"([data-x="a'b\"c"])").get_attribute("id"), "quote");
    EXPECT_EQ(page.locator("#quote").get_attribute("data-x"), "a'b\"c");
    // A missing attribute gives nullopt, which is kept apart from an empty value.
    EXPECT_EQ(page.locator("#quote").get_attribute("missing"), std::nullopt);
}

TEST_F(Locators, EvaluateRunsInTheMainWorldWithJsonArguments) {
    page.evaluate("window.fromMain = 41");
    // Both calls run where page scripts run, so the global set by the first is seen by the second.
    EXPECT_EQ(page.evaluate("window.fromMain + 1"), 42);
    EXPECT_EQ(page.evaluate("(x) => x.a + x.b.length", nlohmann::json{{"a", 1}, {"b", {1, 2}}}), 3);
    // The string is handed over as text, not parsed as JSON, so its quote characters come back
    // with "!" appended.
    EXPECT_EQ(page.evaluate("async function(s) { return s + '!'; }", "\"quoted'\""), "\"quoted'\"!");
    // A locator's function gets the element first, then the argument.
    EXPECT_EQ(page.locator("#a").evaluate("(el, suffix) => el.id + suffix + window.fromMain", "-"), "a-41");
    // undefined comes back as JSON null.
    EXPECT_TRUE(page.evaluate("undefined").is_null());
    try {
        page.evaluate("() => { throw new Error('boom'); }");
        FAIL() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_NE(std::string(e.what()).find("boom"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace kestrovan::browser
