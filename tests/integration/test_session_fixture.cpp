/*
 * Builds the pieces the session tests share: a SessionMachine whose environment variables and
 * temporary home feed a HostEnvironment, a BrowserSessionEnvironment whose sleep and launch hooks
 * go through a shared LaunchRecorder, and the simulated portal's hosts and addresses. SessionTest
 * ties them together. SetUp creates the SessionHost. make_session starts the portal if needed,
 * points the host at the system's portal URLs, builds and adjusts the environment, then attaches
 * the session and starts its layer. TearDown closes the context, the layer and the HTTP session in
 * that order before stopping the portal. Smaller helpers scan /proc for browser processes, pick a
 * free loopback port and filter the host's recorded lines and events.
 */
#include "tests/integration/test_session_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "backend/automation/discovery.h"
#include "backend/automation/launch_plan.h"
#include "backend/automation/module_policy.h"
#include "browser/errors.h"

namespace kestrovan::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool process_runs_as_root() { return ::geteuid() == 0; }

HostEnvironment SessionMachine::host_environment() {
    HostEnvironment h;
    h.platform = platform;
    h.running_as_root = running_as_root;
    h.home = home.path();
    // The env lambdas capture `this`, so the returned HostEnvironment reads and writes this
    // machine's map and must not outlive the SessionMachine.
    h.get_env = [this](std::string_view name) -> std::optional<std::string> {
        const auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    h.set_env = [this](std::string_view name, const std::string& value) { env[std::string(name)] = value; };
    // Every search-path lookup fails with an empty path.
    h.find_on_path = [](std::string_view) { return fs::path(); };
    h.registry = nullptr;
    // The macOS system-wide folders are redirected into the temporary home, so a test can place
    // native host manifests there.
    h.mac_system_library = home.path() / "SystemLibrary";
    h.mac_applications = home.path() / "Applications";
    return h;
}

fs::path SessionMachine::install_websigner() {
    const auto local = env.find("LOCALAPPDATA");
    // LOCALAPPDATA is passed only when the machine defines it; the same lookup in
    // automation_profile keeps the two folders derived from the same inputs.
    const fs::path folder = stable_websigner_folder(
        platform, home.path(), local == env.end() ? std::nullopt : std::optional<std::string>(local->second));
    write_file(folder / "manifest.json",
               R"json({"manifest_version": 3, "name": "WebSigner de teste", "version": "1.0", "description": "teste"})json");
    return folder;
}

fs::path SessionMachine::automation_profile() const {
    const auto local = env.find("LOCALAPPDATA");
    return automation_profile_folder(platform, home.path(),
                                     local == env.end() ? std::nullopt : std::optional<std::string>(local->second));
}

CourtHosts portal_hosts(const portal_sim::PortalServer& portal) {
    // Starts from read_court_hosts so fields not overridden below, such as webpki_install_url,
    // keep those values; only the host and origin fields point at the portal.
    CourtHosts h = read_court_hosts();
    h.court_domain = portal.court_domain();
    h.esaj_host = portal.esaj_host();
    h.esaj_origin = portal.esaj_origin();
    h.eproc_base_url = portal.eproc_base_url();
    h.eproc_host = portal.eproc_host();
    h.eproc_origin = portal.eproc_origin();
    h.sso_host = portal.sso_host();
    return h;
}

int closed_port() {
    // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname then reads
    // back; closing the socket leaves that port with no listener.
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

std::vector<int> browser_pids_on_profile(const fs::path& profile, bool helpers) {
    std::vector<int> pids;
    const std::string wanted = "--user-data-dir=" + profile.string();
    std::error_code ec;
    // The error_code overloads stop the scan on the first directory error instead of throwing;
    // entries whose names are not all digits are not processes and are skipped.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream in(it->path() / "cmdline", std::ios::binary);
        // A process that ends mid-scan yields an empty read, hence no arguments, and is not
        // matched.
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        std::string arg;
        // cmdline holds the arguments separated by NUL bytes; each NUL closes one argument.
        for (char c : cmdline) {
            if (c == '\0') {
                args.push_back(arg);
                arg.clear();
            } else {
                arg += c;
            }
        }
        // The profile must appear as one exact argument. For a profile /tmp/h/perfil the wanted
        // argument is "--user-data-dir=/tmp/h/perfil", and a longer path that merely starts with
        // it does not match.
        const bool on_profile = std::find(args.begin(), args.end(), wanted) != args.end();
        // Helper processes such as renderers carry an argument starting with "--type=" (rfind at
        // position 0 is a prefix test); the main browser has none.
        const bool child = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--type=", 0) == 0; });
        if (on_profile && (helpers || !child)) pids.push_back(std::stoi(name));
    }
    return pids;
}

BrowserSessionEnvironment session_environment(SessionMachine& machine, const std::shared_ptr<LaunchRecorder>& recorder,
                                              const portal_sim::PortalServer& portal) {
    BrowserSessionEnvironment env;
    env.machine = machine.host_environment();
    env.install.SCRIPT_DIR = machine.home.path() / "app" / "bin";
    env.install.program_folder = env.install.SCRIPT_DIR;
    env.install.application_root = machine.home.path() / "app";
    env.channel = "chrome";
    const HostEnvironment host = env.machine;
    const InstallPaths install = env.install;
    // host and install are copied into the lambda now, so later changes to env.machine, such as a
    // registry set in make_session's adjust hook, are not seen by this lookup.
    env.websigner_extension_path = [host, install] { return get_websigner_extension_path(host, install); };
    env.webpki_native = [] { return false; };
    // No remote-debugging endpoint: any probe of this port finds nothing listening.
    env.debug_port = closed_port();
    env.temporary_folder = machine.home.path() / "tmp";
    fs::create_directories(env.temporary_folder);
    // Sleeps are recorded instead of taken, so retry delays cost no time and tests can check them.
    env.sleep = [recorder](std::chrono::milliseconds ms) {
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->sleeps.push_back(ms);
    };
    env.launch = [recorder](browser::Automation& automation, const browser::LaunchOptions& options) {
        {
            std::lock_guard<std::mutex> lock(recorder->mutex);
            // The options are recorded as asked, before the timeout is raised below, and before a
            // failure is injected, so refused launches also appear in recorder->launches.
            recorder->launches.push_back(options);
            if (recorder->fail_next > 0) {
                --recorder->fail_next;
                // Throwing inside the block unwinds the lock_guard, so the mutex is released
                // before the error reaches the session.
                throw browser::BrowserError(recorder->fail_text);
            }
        }
        // This machine is shared and busy: the launch itself gets more time
        // than a desktop needs; everything else is launched as asked.
        browser::LaunchOptions patient = options;
        // A floor, not a fixed value: a 30s request becomes 120s, while a 180s request stays 180s.
        patient.timeout = std::max<std::chrono::milliseconds>(options.timeout, 120s);
        return automation.launch_persistent_context(patient);
    };
    env.hosts = portal_hosts(portal);
    // Direct downloads reach the portal's names under ".localhost" as the program's do.
    env.http_settings.resolve = loopback_resolutions(env.hosts);
    return env;
}

std::map<std::string, std::string, std::less<>> portal_urls(const portal_sim::PortalServer& portal,
                                                            const std::string& system) {
    // Under e-proc all four keys map to the same base URL; any other system name, not only "esaj",
    // gets the e-SAJ addresses.
    if (system == "eproc") {
        return {{std::string(URL_PORTAL), portal.eproc_base_url()},
                {std::string(URL_LOGIN), portal.eproc_base_url()},
                {std::string(URL_CPOPG), portal.eproc_base_url()},
                {std::string(URL_CPOSG), portal.eproc_base_url()}};
    }
    return {{std::string(URL_PORTAL), portal.esaj_portal_url()},
            {std::string(URL_LOGIN), portal.esaj_login_url()},
            {std::string(URL_CPOPG), portal.cpopg_url()},
            {std::string(URL_CPOSG), portal.cposg_url()}};
}

void SessionTest::SetUp() { host = std::make_unique<SessionHost>(engine_folder.path()); }

void SessionTest::TearDown() {
    // If one close step throws, the remaining ones are skipped, the failure is reported, and the
    // session is still destroyed and the portal stopped.
    if (session) {
        try {
            session->close_context();
            session->stop_layer();
            session->close_http_session();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "closing the session failed: " << e.what();
        }
        session.reset();
    }
    if (portal_) portal_->stop();
}

void SessionTest::start_portal(bool start_logged_in) {
    portal_sim::PortalOptions options;
    options.start_logged_in = start_logged_in;
    portal_ = std::make_unique<portal_sim::PortalServer>(options);
    portal_->start();
}

BrowserPortalSession& SessionTest::make_session(const std::string& system,
                                                std::function<void(BrowserSessionEnvironment&)> adjust) {
    // The portal starts lazily with start_logged_in false unless the test started it earlier with
    // other options.
    if (!portal_) start_portal();
    // The host's active system and URLs are set before the environment is built and the session
    // attached, so the session sees them from the start.
    host->set_system(system, portal_urls(*portal_, system));
    auto env = session_environment(machine, recorder, *portal_);
    // adjust runs on the finished environment, so its changes override any default set by
    // session_environment.
    if (adjust) adjust(env);
    session = std::make_unique<BrowserPortalSession>(std::move(env));
    session->attach(*host);
    session->start_layer();
    return *session;
}

// Calls the session's LOGIN handler directly on the test thread; it returns once that handler
// returns.
void SessionTest::login(bool headless, const std::string& profile) {
    LoginRequest request;
    request.profile = profile;
    request.headless = headless;
    session->_handle_login(request);
}

void SessionTest::log_in_by_hand_esaj() {
    browser::Page page = session->page();
    // A failed ASSERT here returns only from this helper; the calling test keeps running unless it
    // checks HasFatalFailure.
    ASSERT_TRUE(page);
    ASSERT_NE(page.url().find("sajcas/login"), std::string::npos) << page.url();
    page.locator("#usernameForm").fill("123.456.789-09");
    page.locator("#passwordForm").fill("senha-de-teste");
    page.locator("#pbEntrar").click();
    // Polls the page URL every 100ms for up to 30s until it leaves the login path, which means the
    // portal accepted the form.
    ASSERT_TRUE(wait_for([&] { return page.url().find("sajcas/login") == std::string::npos; }, 30s, 100ms))
        << page.url();
    page.wait_for_load_state(browser::LoadState::load);
}

void SessionTest::log_in_by_hand_eproc() {
    browser::Page page = session->page();
    ASSERT_TRUE(page);
    ASSERT_NE(page.url().find(portal().sso_host()), std::string::npos) << page.url();
    page.locator("#username").fill("usuario.teste");
    page.locator("#password").fill("senha-de-teste");
    page.locator("#kc-login").click();
    // Success is judged by the URL reaching the panel action rather than by leaving the SSO host.
    ASSERT_TRUE(wait_for([&] { return page.url().find("acao=painel") != std::string::npos; }, 30s, 100ms))
        << page.url();
    page.wait_for_load_state(browser::LoadState::load);
}

std::vector<std::string> SessionTest::event_names() const {
    std::vector<std::string> names;
    for (const auto& [name, payload] : host->events) {
        // LOG events are left out so tests can compare just the protocol events in their order.
        if (name != "LOG") names.push_back(name);
    }
    return names;
}

std::vector<bool> SessionTest::login_statuses() const {
    std::vector<bool> out;
    // A payload that is not a boolean counts as false.
    for (const auto& p : events("LOGIN_STATUS")) out.push_back(p.is_boolean() && p.get<bool>());
    return out;
}

void SessionTest::expect_no_line_contains(const std::vector<std::string>& secrets) const {
    for (const auto& line : host->lines) {
        for (const auto& secret : secrets) {
            // Texts shorter than four characters are skipped, since such short strings can occur
            // in ordinary log lines.
            if (secret.size() < 4) continue;
            EXPECT_EQ(line.message.find(secret), std::string::npos) << "secret in: " << line.message;
        }
    }
}

}  // namespace kestrovan::test
