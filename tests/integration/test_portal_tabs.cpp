// Tab tidying after a case: three tabs tidied to the working one, a closed
// working tab replaced by the first open one, a new tab on the portal when
// none is left, and the eproc working tab brought back to the panel.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/automation/tabs.h"
#include "tests/integration/test_portal_env.h"

namespace kestrovan::test {
namespace {

using portal::_sanitize_browser_tabs;

class Tabs : public PortalTest {
protected:
    // Leaves exactly `count` open tabs, each on its own fixture page, and
    // gives them in order.
    std::vector<browser::Page> tabs(int count) {
        std::vector<browser::Page> made;
        for (int i = 0; i < count; ++i) {
            auto tab = context().new_page();
            tab.goto_url(fixture("tabs/" + std::to_string(i) + ".html",
                                 "<!DOCTYPE html><html><body>aba " + std::to_string(i) + "</body></html>"));
            made.push_back(tab);
        }
        for (auto& open_tab : context().pages()) {
            if (std::find(made.begin(), made.end(), open_tab) == made.end()) open_tab.close();
        }
        return made;
    }
};

TEST_F(Tabs, ThreeTabsAreTidiedToTheWorkingOne) {
    auto made = tabs(3);
    browser::Page working = made[1];
    _sanitize_browser_tabs(*host, context(), working);
    EXPECT_EQ(working, made[1]);
    const auto left = context().pages();
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0], made[1]);
    EXPECT_TRUE(made[0].is_closed());
    EXPECT_TRUE(made[2].is_closed());
    EXPECT_TRUE(host->has_line("INFO", "[Abas] 2 aba(s) auxiliar(es) fechada(s)."));
}

TEST_F(Tabs, ClosedWorkingTabIsReplacedByTheFirstOpenOne) {
    auto made = tabs(2);
    browser::Page working = made[1];
    made[1].close();
    _sanitize_browser_tabs(*host, context(), working);
    EXPECT_EQ(working, made[0]);
    EXPECT_EQ(context().pages().size(), 1U);
    // Nothing was closed by the tidying itself.
    EXPECT_TRUE(host->lines.empty());
}

TEST_F(Tabs, NoTabLeftOpensTheMainTabOnThePortal) {
    auto made = tabs(1);
    browser::Page working = made[0];
    made[0].close();
    _sanitize_browser_tabs(*host, context(), working);
    ASSERT_TRUE(working);
    EXPECT_FALSE(working.is_closed());
    EXPECT_EQ(working.url().rfind(portal().esaj_portal_url(), 0), 0U) << working.url();
    EXPECT_EQ(context().pages().size(), 1U);
    EXPECT_TRUE(host->lines.empty());
}

TEST_F(Tabs, EprocWorkingTabReturnsToThePanel) {
    use_eproc();
    auto made = tabs(2);
    browser::Page working = made[0];
    _sanitize_browser_tabs(*host, context(), working);
    EXPECT_EQ(working, made[0]);
    EXPECT_NE(working.url().find("acao=painel"), std::string::npos) << working.url();
    EXPECT_TRUE(host->has_line("INFO", "[Abas] 1 aba(s) auxiliar(es) fechada(s)."));
}

TEST_F(Tabs, NoContextDoesNothing) {
    browser::Page working = page;
    _sanitize_browser_tabs(*host, browser::BrowserContext{}, working);
    EXPECT_EQ(working, page);
    EXPECT_FALSE(page.is_closed());
    EXPECT_TRUE(host->lines.empty());
}

}  // namespace
}  // namespace kestrovan::test
