/*
 * Builds the shared environment the download tests run in. DownloadHost keeps every log line,
 * event and queued PDF in public vectors that tests search afterwards, and counts check points so
 * a test can force a stop. DownloadEnv is a single object per executable: it starts the simulated
 * portal with every test case, exports the portal's environment variables, reloads the court hosts
 * and then launches one headless Chromium on a persistent profile. DownloadTest gives each test a
 * fresh host on the e-SAJ addresses and a new page, and builds the direct HTTP downloader only
 * when a test calls enable_http.
 */
#include "tests/integration/test_download_env.h"

#include <iostream>

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "backend/automation/court_hosts.h"
#include "backend/automation/module_policy.h"
#include "tests/integration/test_download_cases.h"

namespace kestrovan::test {

namespace fs = std::filesystem;

// ---- DownloadHost -----------------------------------------------------------

DownloadHost::DownloadHost(const fs::path& engine_folder)
    : config_(engine_folder / "missing-config.ini"), timeouts_(config_) {
    settings_.SCRIPT_DIR = engine_folder;
    settings_.DEBUG_MODE = false;
    settings_.DOWNLOAD_ONLY_MODE = false;
    settings_.DEFAULT_DOWNLOAD_ROOT = engine_folder / "downloads";
    // The host starts on e-SAJ; SetUp also calls use_esaj, which sets the portal addresses to go
    // with it.
    profile_.key = "esaj";
    profile_.label = "e-SAJ";
}

void DownloadHost::log(std::string_view level, std::string_view message) {
    lines.push_back({std::string(level), std::string(message)});
    // The callback runs on the logging thread after the line is stored. The reference it gets is
    // only valid during the call, because a later push_back may reallocate the vector.
    if (on_log) on_log(lines.back());
}

void DownloadHost::emit(std::string_view name, nlohmann::ordered_json payload) {
    events.emplace_back(std::string(name), std::move(payload));
}

bool DownloadHost::_should_continue_processing() {
    // With stop_after_checks(2), calls one and two answer true and the third sets stop_ and
    // answers false. Nothing resets stop_, so every later call also answers false; -1 turns the
    // count off.
    ++checks_;
    if (stop_after_ >= 0 && checks_ > stop_after_) stop_ = true;
    return !stop_.load();
}

void DownloadHost::_set_active_system(std::string_view system_key) {
    profile_.key = std::string(system_key);
    // Any key other than "eproc" gets the e-SAJ label.
    profile_.label = system_key == "eproc" ? "e-proc" : "e-SAJ";
}

void DownloadHost::_enqueue_pdf_for_processing(const fs::path& pdf_path, const std::string& case_number,
                                               const nlohmann::ordered_json&) {
    // The options are dropped; tests only check which path and case number were queued.
    queued.push_back({pdf_path, case_number});
}

void DownloadHost::set_system(const std::string& key, std::map<std::string, std::string, std::less<>> urls) {
    _set_active_system(key);
    profile_.urls = std::move(urls);
}

// Needs an exact match on both level and message.
bool DownloadHost::has(std::string_view level, std::string_view message) const {
    for (const auto& l : lines) {
        if (l.level == level && l.message == message) return true;
    }
    return false;
}

bool DownloadHost::has_part(std::string_view part) const { return !with(part).empty(); }

// Matches a substring of the message, whatever the level.
std::vector<HostLine> DownloadHost::with(std::string_view part) const {
    std::vector<HostLine> out;
    for (const auto& l : lines) {
        if (l.message.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
}

// ---- DownloadEnv ------------------------------------------------------------

DownloadEnv& DownloadEnv::get() {
    // The object is built on first use and lives until the program exits, so every test in the
    // executable shares one portal and one browser.
    static DownloadEnv env;
    return env;
}

DownloadEnv::DownloadEnv() {
    portal_sim::PortalOptions options;
    // download_test_cases throws if a case number is used twice, so the environment is never built
    // with a clashing case.
    options.cases_json = cases();
    options.start_logged_in = true;
    portal_ = std::make_unique<portal_sim::PortalServer>(options);
    portal_->start();
    // The third argument 1 overwrites variables that are already set. This runs before
    // reload_court_hosts.
    for (const auto& [name, value] : portal_->program_environment()) ::setenv(name.c_str(), value.c_str(), 1);
    reload_court_hosts();

    browser::LaunchOptions launch;
    launch.executable_path = "/usr/bin/chromium";
    launch.user_data_dir = profile_.path() / "profile";
    launch.headless = true;
    launch.args = {"--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
                   "--disable-sync"};
    launch.timeout = std::chrono::milliseconds(120000);
    context_ = automation_.launch_persistent_context(launch);
}

DownloadEnv::~DownloadEnv() {
    try {
        // Errors while closing are swallowed so that shutdown goes on to stop the automation and
        // the portal.
        if (context_ && !context_.is_closed()) context_.close();
    } catch (...) {
    }
    automation_.stop();
    if (portal_) portal_->stop();
}

std::string DownloadEnv::cases() { return download_test_cases(); }

HttpSessionSettings DownloadEnv::http_settings() const {
    HttpSessionSettings s;
    const std::string port = std::to_string(portal_->port());
    for (const auto& host : {portal_->esaj_host(), portal_->eproc_host(), portal_->sso_host()}) {
        s.resolve.push_back(host + ":" + port + ":127.0.0.1");
    }
    return s;
}

void DownloadEnv::kill_browser() {
    // The browser's main process is the one started on this test's profile
    // with the debugging pipe.
    const std::string profile_arg = "--user-data-dir=" + (profile_.path() / "profile").string();
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Only directories with all-digit names are process ids.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in("/proc/" + name + "/cmdline", std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string cmdline = buffer.str();
        // Chromium's child processes carry a --type= argument, so only the main process on this
        // profile is matched. Every match is killed, and the scan does not stop at the first one.
        if (cmdline.find(profile_arg) != std::string::npos &&
            cmdline.find("--remote-debugging-pipe") != std::string::npos &&
            cmdline.find("--type=") == std::string::npos) {
            ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
        }
    }
    ::closedir(proc);
}

// ---- DownloadTest -----------------------------------------------------------

void DownloadTest::SetUp() {
    // A new host per test means no log lines, audit entries or stop state carry over to the next
    // test.
    host = std::make_unique<DownloadHost>(engine_folder.path());
    use_esaj();
    page = context().new_page();
}

void DownloadTest::TearDown() {
    // A failed test shows what the flow logged: the assertion alone rarely
    // says which step went wrong.
    if (HasFailure() && host) {
        for (const auto& line : host->lines) std::cerr << "  [" << line.level << "] " << line.message << "\n";
    }
    // The HTTP downloader is dropped before the tabs close, since its cookie callback reads this
    // context.
    http.reset();
    try {
        // Every tab but the browser's first one is closed, so the next test
        // starts clean and the browser keeps a window.
        auto pages = context().pages();
        for (std::size_t i = 1; i < pages.size(); ++i) {
            if (!pages[i].is_closed()) pages[i].close();
        }
        if (!pages.empty() && !pages[0].is_closed()) pages[0].goto_url("about:blank");
    } catch (const std::exception&) {
        // A test that killed the browser leaves nothing to tidy.
    }
}

void DownloadTest::use_esaj() {
    auto& p = portal();
    // The CPOPG and CPOSG addresses are left empty for eproc.
    host->set_system("esaj", {{std::string(URL_PORTAL), p.esaj_portal_url()},
                              {std::string(URL_LOGIN), p.esaj_login_url()},
                              {std::string(URL_CPOPG), p.cpopg_url()},
                              {std::string(URL_CPOSG), p.cposg_url()}});
}

void DownloadTest::use_eproc() {
    auto& p = portal();
    host->set_system("eproc", {{std::string(URL_PORTAL), p.eproc_base_url()},
                               {std::string(URL_LOGIN), p.eproc_base_url()},
                               {std::string(URL_CPOPG), ""},
                               {std::string(URL_CPOSG), ""}});
}

void DownloadTest::enable_http() {
    // Both portals hand a session cookie to the first page a browser loads.
    page.goto_url(portal().esaj_portal_url());
    page.goto_url(portal().eproc_base_url());
    page.goto_url("about:blank");
    auto ctx = context();
    http = std::make_unique<HttpDownloader>(
        [this](std::string_view level, std::string_view message) { host->log(level, message); },
        [ctx]() -> std::optional<std::vector<CookieRecord>> {
            std::vector<CookieRecord> out;
            // The cookies are read from the context on each call, not copied once at creation.
            for (const auto& c : ctx.cookies()) out.push_back(CookieRecord::from_json(c.to_json()));
            return out;
        },
        [this]() { return host->stop_requested(); }, DownloadEnv::get().http_settings());
    // If this fails, the ASSERT returns from enable_http, and the test fails there.
    ASSERT_TRUE(http->_init_http_session());
}

DownloadBounds DownloadTest::test_bounds() {
    DownloadBounds b;
    b.viewer_tab_timeout = 30000;
    // 4000 ms is the wait the E_LATE_SAVE case (5000 ms of preparing) outlasts on purpose.
    b.save_button_wait = 4000;
    b.save_button_visible = 1500;
    b.pause_after_save = 300;
    b.pause_after_continue = 300;
    b.pause_after_save_seen = 200;
    b.eproc_after_case_loaded = 300;
    b.eproc_after_tree = 800;
    b.eproc_capture_limit = 4000;
    b.eproc_capture_poll = 500;
    b.eproc_fallback_download = 30000;
    b.eproc_fallback_navigation = 20000;
    b.search.captcha_solve_timeout = 30000;
    b.eproc_search.before_click_wait = 200;
    b.eproc_search.after_open_wait = 1000;
    return b;
}

ModuleWork DownloadTest::work(const std::string& case_number, const std::string& module_key,
                              const std::string& address_key, nlohmann::ordered_json options) {
    ModuleWork w;
    w.module_key = module_key;
    w.case_number = case_number;
    w.folder = folder.path();
    w.address_key = address_key;
    // A default of "pdf" is added only when the caller gave no format.
    if (!options.contains("download_format")) options["download_format"] = "pdf";
    w.case_options = std::move(options);
    // Registers the case so that audit_.find_process finds its entry after the run.
    host->audit_.add_process(case_number);
    return w;
}

DownloadContext DownloadTest::make_context() {
    // http.get() is null unless enable_http ran, and then the flow has no direct path.
    DownloadContext ctx{*host, page, context(), http.get(), bounds};
    return ctx;
}

std::vector<std::string> DownloadTest::folder_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
    // Sorted so that tests can compare against a fixed, ordered list.
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t DownloadTest::open_tabs() {
    std::size_t n = 0;
    for (const auto& p : context().pages()) {
        if (!p.is_closed()) ++n;
    }
    return n;
}

}  // namespace kestrovan::test
