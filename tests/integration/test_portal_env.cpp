/*
 * Provides one shared browser-and-portal environment for the portal tests and resets it around
 * each test. PortalEnv::get() builds it once per process: it starts the simulated portal with the
 * default cases, exports its base URL and reloads the court hosts, serves HTML fixtures on a
 * loopback port, captures process-log lines through a sink, and launches a headless persistent
 * browser context. PortalTest::SetUp restores the default cases, clears portal activity, builds a
 * fresh host pointed at the default system, opens a page and clears captured lines. TearDown
 * leaves a single blank tab for the next test.
 */
#include "tests/integration/test_portal_env.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "backend/automation/court_hosts.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/process_log.h"
#include "browser/automation.h"

namespace kestrovan::test {

namespace {

// Keeps every process-log line for the tests to read.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Takes base_sink's mutex_, the same one held while sink_it_ appends, so reads and clears do
    // not race logging threads.
    std::vector<ProcessLogLine> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Stores the level name and the raw payload, without the pattern formatting, so tests can
        // match exact message text.
        const auto level = spdlog::level::to_string_view(msg.level);
        lines_.push_back({std::string(level.data(), level.size()), std::string(msg.payload.data(), msg.payload.size())});
    }
    // The lines live only in memory, so there is nothing to flush.
    void flush_() override {}

private:
    std::vector<ProcessLogLine> lines_;
};

}  // namespace

struct PortalEnv::Impl {
    TempDir profile;
    browser::Automation automation;
    browser::BrowserContext context;
    std::unique_ptr<portal_sim::PortalServer> portal;

    httplib::Server fixtures;
    std::thread fixtures_thread;
    int fixtures_port = 0;
    std::mutex pages_mutex;
    std::map<std::string, std::string> pages;

    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();

    // Closing the context may throw. Swallowing the exception keeps the destructor from throwing,
    // and the remaining shutdown steps still run in order.
    ~Impl() {
        try {
            if (context) context.close();
        } catch (...) {
        }
        automation.stop();
        fixtures.stop();
        if (fixtures_thread.joinable()) fixtures_thread.join();
        if (portal) portal->stop();
    }
};

PortalEnv& PortalEnv::get() {
    // This is a function-local static: it is built on the first get(), shared by every later test,
    // and destroyed at program exit.
    static PortalEnv env;
    return env;
}

PortalEnv::PortalEnv() : impl_(std::make_unique<Impl>()) {
    // The sink is attached first, so every process-log line from the portal start and browser
    // launch onward is captured.
    process_logger()->sinks().push_back(impl_->sink);

    portal_sim::PortalOptions options;
    options.cases_json = default_cases();
    options.start_logged_in = true;
    impl_->portal = std::make_unique<portal_sim::PortalServer>(options);
    impl_->portal->start();
    // The eproc host the tab tidying compares against is the simulated one.
    ::setenv("KESTROVAN_EPROC_BASE_URL", impl_->portal->eproc_base_url().c_str(), 1);
    reload_court_hosts();

    // The capture group is the path after the leading slash, which is the key fixture() stores
    // under. Unknown keys get a plain 404.
    impl_->fixtures.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(impl_->pages_mutex);
        const auto it = impl_->pages.find(req.matches[1].str());
        if (it == impl_->pages.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.set_content(it->second, "text/html; charset=utf-8");
    });
    // This is a free loopback port; fixture() builds its URLs from it.
    impl_->fixtures_port = impl_->fixtures.bind_to_any_port("127.0.0.1");
    impl_->fixtures_thread = std::thread([this] { impl_->fixtures.listen_after_bind(); });

    browser::LaunchOptions launch;
    launch.executable_path = "/usr/bin/chromium";
    // The profile lives inside the temp directory owned by Impl.
    launch.user_data_dir = impl_->profile.path() / "profile";
    launch.headless = true;
    launch.args = {"--disable-gpu", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync"};
    // Launching may take up to 120000 ms, which is two minutes.
    launch.timeout = std::chrono::milliseconds(120000);
    impl_->context = impl_->automation.launch_persistent_context(launch);
}

browser::BrowserContext& PortalEnv::context() { return impl_->context; }
portal_sim::PortalServer& PortalEnv::portal() { return *impl_->portal; }

// Registers or replaces the page for path. For example, fixture("a.html", html) returns an address
// on fixtures.localhost at the fixture port ending in /a.html, and the route's capture for that
// request is a.html, the same key.
std::string PortalEnv::fixture(const std::string& path, const std::string& html) {
    {
        std::lock_guard<std::mutex> lock(impl_->pages_mutex);
        impl_->pages[path] = html;
    }
    return "http://fixtures.localhost:" + std::to_string(impl_->fixtures_port) + "/" + path;
}

std::vector<ProcessLogLine> PortalEnv::process_lines() const { return impl_->sink->lines(); }
void PortalEnv::clear_process_lines() { impl_->sink->clear(); }

std::string PortalEnv::default_cases() {
    // These per-case options go to the simulator as JSON. split_number_form is false under
    // settings, and one case sets it to true in its own scenario.
    const nlohmann::json cases = {
        {"settings", {{"search_form", {{"split_number_form", false}}}}},
        {"cases",
         {
             {"0001234-08.2023.8.26.0100", {{"instances", {{"1g", nlohmann::json::object()}}}}},
             {"1004567-58.2024.8.26.0053", {{"scenario", {{"not_found", true}}}}},
             {"0003456-33.2021.8.26.0224", {{"scenario", {{"results", 3}}}}},
             {"0004567-89.2021.8.26.0224", {{"scenario", {{"results", 3}, {"results_plain_numbers", true}}}}},
             {"0005678-90.2022.8.26.0100", {{"scenario", {{"notice", "Processo com tramitação prioritária."}}}}},
             {"1002345-47.2022.8.26.0002", {{"scenario", {{"split_number_form", true}}}}},
             {"1003456-78.2022.8.26.0002", {{"scenario", {{"captcha", {{"kind", "checkbox"}}}}}}},
             {"0006789-01.2023.8.26.0100",
              {{"scenario",
                {{"notice", "Aviso de teste"}, {"selectors", {{"mensagem_sistema", 2}, {"cabecalho_processo", 2}}}}}}},
             {"5005678-96.2023.8.26.0100", {{"portal", "eproc"}}},
         }},
    };
    return cases.dump();
}

std::string PortalEnv::cases_with_search_form(const std::string& search_form_json) {
    // Replaces the whole search_form object rather than single keys. Malformed input makes
    // nlohmann::json::parse throw.
    auto cases = nlohmann::json::parse(default_cases());
    cases["settings"]["search_form"] = nlohmann::json::parse(search_form_json);
    return cases.dump();
}

void PortalTest::SetUp() {
    auto& env = PortalEnv::get();
    // Default cases are restored and activity is cleared first, so a previous test's changes and
    // requests do not carry over.
    env.portal().replace_cases(PortalEnv::default_cases());
    env.portal().activity().clear();
    // A new host is made for each test and pointed at the default system before the page is
    // opened.
    host = std::make_unique<FakePortalHost>(engine_folder.path());
    use_esaj();
    page = env.context().new_page();
    // The lines are cleared last, so lines logged during setup are not seen by the test.
    env.clear_process_lines();
}

void PortalTest::TearDown() {
    // Every tab but one blank tab is closed, so the next test starts clean.
    try {
        auto pages = context().pages();
        // If every tab was closed, one is opened. Otherwise every tab after the first is closed
        // and the first is navigated to a blank page.
        if (pages.empty()) {
            context().new_page();
        } else {
            for (std::size_t i = 1; i < pages.size(); ++i) pages[i].close();
            pages[0].goto_url("about:blank");
        }
    } catch (const std::exception& e) {
        // Errors become a test failure instead of an exception escaping TearDown.
        ADD_FAILURE() << "tidying the test's tabs failed: " << e.what();
    }
}

void PortalTest::use_esaj() {
    auto& p = portal();
    host->set_system("esaj", {{std::string(URL_PORTAL), p.esaj_portal_url()},
                              {std::string(URL_LOGIN), p.esaj_login_url()},
                              {std::string(URL_CPOPG), p.cpopg_url()},
                              {std::string(URL_CPOSG), p.cposg_url()}});
}

void PortalTest::use_eproc() {
    auto& p = portal();
    // The portal and login keys both point at the same base URL; the two case-search keys are left
    // empty.
    host->set_system("eproc", {{std::string(URL_PORTAL), p.eproc_base_url()},
                               {std::string(URL_LOGIN), p.eproc_base_url()},
                               {std::string(URL_CPOPG), ""},
                               {std::string(URL_CPOSG), ""}});
}

void PortalTest::open(const std::string& url) { page.goto_url(url); }

// Matches level and message exactly, whereas process_with matches only a substring of the message.
bool PortalTest::process_has(std::string_view level, std::string_view message) const {
    for (const auto& line : PortalEnv::get().process_lines()) {
        if (line.level == level && line.message == message) return true;
    }
    return false;
}

std::vector<ProcessLogLine> PortalTest::process_with(std::string_view part) const {
    std::vector<ProcessLogLine> out;
    for (const auto& line : PortalEnv::get().process_lines()) {
        if (line.message.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
}

}  // namespace kestrovan::test
