// The selector engine, driven through the browser layer's locator API against a
// real headless Chromium: every row of selector_cases.json is turned into
// locator calls (locator / get_by_* / nth) on the fixture page, served over
// loopback, and checked for the ids it matches (in order), the error it raises,
// or the state it reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/automation.h"
#include "browser/errors.h"
#include "browser/executables.h"
#include "tests/support/test_support.h"

namespace {

namespace kb = kestrovan::browser;
using json = nlohmann::json;
using std::chrono::milliseconds;

const std::filesystem::path CASES_DIR = KV_SELECTOR_CASES_DIR;
constexpr milliseconds READ_TIMEOUT{5000};
// Short on purpose: a field that is not editable makes fill retry until then.
constexpr milliseconds FILL_TIMEOUT{1000};

const json& table() {
    static const json t = json::parse(kestrovan::test::read_file(CASES_DIR / "selector_cases.json"));
    return t;
}

kb::TextMatch to_match(const json& m) {
    if (m.contains("regex")) return kb::TextMatch::pattern(m.at("regex").get<std::string>(), m.value("flags", ""));
    return kb::TextMatch(m.at("text").get<std::string>(), m.value("exact", false));
}

// One step as the layer's API expresses it; `scope` is a Frame for the first
// step and a Locator afterwards (both offer the same calls).
template <class Scope>
kb::Locator apply_step(const Scope& scope, const json& step) {
    const auto engine = step.at("engine").get<std::string>();
    if (engine == "css") return scope.locator(step.at("body").get<std::string>());
    if (engine == "xpath") return scope.locator("xpath=" + step.at("body").get<std::string>());
    if (engine == "role") {
        std::optional<kb::TextMatch> name;
        if (step.contains("name") && !step.at("name").is_null()) name = to_match(step.at("name"));
        return scope.get_by_role(step.at("body").get<std::string>(), name, step.value("include_hidden", false));
    }
    if (engine == "label") return scope.get_by_label(to_match(step.at("matcher")));
    if (engine == "placeholder") return scope.get_by_placeholder(to_match(step.at("matcher")));
    if (engine == "alt") return scope.get_by_alt_text(to_match(step.at("matcher")));
    if (engine == "text") return scope.get_by_text(to_match(step.at("matcher")));
    throw std::logic_error("engine " + engine + " has no locator call; mark the row \"api\": false");
}

kb::Locator build_locator(const kb::Frame& root, const json& steps) {
    std::optional<kb::Locator> loc;
    for (const auto& step : steps) {
        if (step.contains("nth")) {
            // Rows starting with nth are marked engine-only in the table.
            if (!loc) throw std::logic_error("nth cannot start a locator built through the API");
            loc = loc->nth(step.at("nth").get<int>());
        } else {
            loc = loc ? apply_step(*loc, step) : apply_step(root, step);
        }
    }
    if (!loc) throw std::logic_error("row without steps");
    return *loc;
}

std::vector<std::string> matched_ids(const kb::Locator& loc) {
    std::vector<std::string> ids;
    const int n = loc.count();
    for (int i = 0; i < n; ++i) ids.push_back(loc.nth(i).get_attribute("id", READ_TIMEOUT).value_or("<no id>"));
    return ids;
}

std::string row_name(const json& row) { return row.at("name").get<std::string>(); }

bool through_api(const json& row) { return row.value("api", true); }

bool is_query_row(const json& row) { return row.contains("ids") || row.contains("error") || row.contains("strict"); }

class SelectorTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<httplib::Server>();
        ASSERT_TRUE(server_->set_mount_point("/", (CASES_DIR / "fixtures").string()));
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        server_thread_ = std::thread([] { server_->listen_after_bind(); });

        kb::LaunchOptions options;
        options.executable_path = kb::resolve_wrapper_script(kb::find_on_path("chromium"));
        options.headless = true;
        options.args = {"--disable-gpu"};
        automation_ = std::make_unique<kb::Automation>();
        context_ = automation_->launch_persistent_context(options);
    }

    static void TearDownTestSuite() {
        if (automation_) automation_->stop();
        automation_.reset();
        if (server_) server_->stop();
        if (server_thread_.joinable()) server_thread_.join();
        server_.reset();
    }

    // A fresh tab on the fixture page, its inline frame loaded.
    static kb::Page open_fixture() {
        kb::Page page = context_.new_page();
        const auto url = "http://127.0.0.1:" + std::to_string(port_) + "/" + table().at("page").get<std::string>();
        page.goto_url(url);
        return page;
    }

    static kb::Frame root_for(const kb::Page& page, const json& row) {
        if (!row.value("frame", false)) return page.main_frame();
        const auto frame = page.first_child_frame();
        if (!frame) throw std::runtime_error("the fixture page has no inline frame");
        return *frame;
    }

    static void check_query_row(const kb::Page& page, const json& row);
    static void check_state_row(const kb::Page& page, const json& row);

    static inline std::unique_ptr<httplib::Server> server_;
    static inline std::thread server_thread_;
    static inline int port_ = 0;
    static inline std::unique_ptr<kb::Automation> automation_;
    static inline kb::BrowserContext context_;
};

// Guards against rows silently skipped by a typo in the table; needs no browser.
TEST(SelectorTableFile, EveryRowHasOneKnownExpectation) {
    const auto& cases = table().at("cases");
    ASSERT_GT(cases.size(), 100u);
    for (const auto& row : cases) {
        SCOPED_TRACE(row_name(row));
        int kinds = 0;
        for (const char* key : {"ids", "error", "strict", "visible", "enabled", "editable", "checked"}) kinds += row.contains(key);
        EXPECT_EQ(kinds, 1);
        EXPECT_TRUE(row.at("steps").is_array() && !row.at("steps").empty());
    }
}

TEST_F(SelectorTable, QueryRowsMatchTheExpectedElementsInOrder) {
    kb::Page page = open_fixture();
    int ran = 0;
    for (const auto& row : table().at("cases")) {
        if (!is_query_row(row) || !through_api(row)) continue;
        SCOPED_TRACE(row_name(row));
        ++ran;
        try {
            check_query_row(page, row);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected error: " << e.what();
        }
    }
    EXPECT_GT(ran, 100);
}

TEST_F(SelectorTable, StateRowsAnswerAsExpected) {
    kb::Page page = open_fixture();
    int ran = 0;
    for (const auto& row : table().at("cases")) {
        if (is_query_row(row) || !through_api(row)) continue;
        SCOPED_TRACE(row_name(row));
        ++ran;
        try {
            check_state_row(page, row);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected error: " << e.what();
        }
    }
    EXPECT_GT(ran, 20);
}

void SelectorTable::check_query_row(const kb::Page& page, const json& row) {
    const kb::Locator loc = build_locator(root_for(page, row), row.at("steps"));
    if (row.contains("error")) {
        try {
            const int n = loc.count();
            ADD_FAILURE() << "expected an error, got " << n << " matches";
        } catch (const kb::BrowserError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(row.at("error").get<std::string>()));
        }
        return;
    }
    if (row.contains("strict")) {
        // Counting never complains; reading one element of several does.
        EXPECT_EQ(loc.count(), row.at("strict").get<int>());
        try {
            const auto id = loc.get_attribute("id", READ_TIMEOUT);
            ADD_FAILURE() << "expected a strict mode violation, read " << id.value_or("<no id>");
        } catch (const kb::BrowserError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("strict mode violation"));
        }
        return;
    }
    EXPECT_EQ(matched_ids(loc), row.at("ids").get<std::vector<std::string>>());
}

void SelectorTable::check_state_row(const kb::Page& page, const json& row) {
    const kb::Locator loc = build_locator(root_for(page, row), row.at("steps"));
    kb::FillOptions fill;
    fill.timeout = FILL_TIMEOUT;
    if (row.contains("visible")) {
        EXPECT_EQ(loc.is_visible(), row.at("visible").get<bool>());
    } else if (row.contains("enabled")) {
        EXPECT_EQ(loc.is_enabled(READ_TIMEOUT), row.at("enabled").get<bool>());
    } else if (row.contains("checked")) {
        if (row.at("checked").is_null()) {
            EXPECT_THROW(loc.is_checked(READ_TIMEOUT), kb::BrowserError);
        } else {
            EXPECT_EQ(loc.is_checked(READ_TIMEOUT), row.at("checked").get<bool>());
        }
    } else if (row.at("editable").get<bool>()) {
        // Editable: a fill goes through and the new content reads back.
        loc.fill("kv-filled", fill);
        EXPECT_EQ(loc.evaluate("e => e.isContentEditable ? e.textContent : e.value"), json("kv-filled"));
    } else {
        EXPECT_THROW(loc.fill("kv-filled", fill), kb::BrowserError);
    }
}

}  // namespace
