// Shared environment of the portal-interaction tests: one headless Chromium
// per test executable (launched by the browser layer on a fresh profile), the
// simulated portal in-process on a free port, a small loopback server for
// fixture pages (registered by the tests, served under fixtures.localhost),
// and a capture of the process log. PortalTest gives each test a fresh page
// and a fresh FakePortalHost.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "browser/browser.h"
#include "portal_sim/portal_server.h"
#include "tests/support/portal_host_fake.h"
#include "tests/support/test_support.h"

namespace kestrovan::test {

struct ProcessLogLine {
    std::string level;  // spdlog's level name: "debug", "info", "warning", "error"
    std::string message;
};

class PortalEnv {
public:
    static PortalEnv& get();

    browser::BrowserContext& context();
    portal_sim::PortalServer& portal();

    // The cases every test starts from (see test_portal_env.cpp).
    static std::string default_cases();
    // Cases with one change of the server-wide search form settings, as JSON text.
    static std::string cases_with_search_form(const std::string& search_form_json);

    // Registers a fixture page and gives its address:
    // http://fixtures.localhost:PORT/<path>. `path` starts without "/".
    std::string fixture(const std::string& path, const std::string& html);

    // The process log lines written since the last clear.
    std::vector<ProcessLogLine> process_lines() const;
    void clear_process_lines();

    struct Impl;

private:
    PortalEnv();
    std::unique_ptr<Impl> impl_;
};

class PortalTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    portal_sim::PortalServer& portal() { return PortalEnv::get().portal(); }
    browser::BrowserContext& context() { return PortalEnv::get().context(); }
    std::string fixture(const std::string& path, const std::string& html) {
        return PortalEnv::get().fixture(path, html);
    }
    // Points the host's e-SAJ addresses at the simulated portal.
    void use_esaj();
    // Points the host's eproc addresses at the simulated portal.
    void use_eproc();
    // Opens `url` on the test page, waiting for its load event.
    void open(const std::string& url);

    bool process_has(std::string_view level, std::string_view message) const;
    // Process-log lines whose message contains `part`.
    std::vector<ProcessLogLine> process_with(std::string_view part) const;

    TempDir engine_folder;
    std::unique_ptr<FakePortalHost> host;
    browser::Page page;
};

}  // namespace kestrovan::test
