// Shared pieces of the browser-session tests: the simulated portal on
// loopback, a machine with a temporary home folder, a session environment
// that records every launch (and can make chosen launches fail), and helpers
// to act in the browser the way a person at the window would.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "backend/automation/browser_session.h"
#include "portal_sim/portal_server.h"
#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/audit.h"
#include "backend/automation/config_manager.h"
#include "backend/automation/env_settings.h"
#include "backend/automation/module_policy.h"
#include "tests/support/test_support.h"

namespace kestrovan::test {

struct LogLine {
    std::string level;
    std::string message;
};

// The worker's side for a session driven directly by a test: records log
// lines and events, holds the active system with the test's addresses,
// default timeouts and engine settings with a test engine folder.
class SessionHost final : public PortalHost {
public:
    explicit SessionHost(const std::filesystem::path& engine_folder)
        : config_(engine_folder / "config-ausente.ini"), timeouts_(config_) {
        settings_.SCRIPT_DIR = engine_folder;
        profile_.key = "esaj";
        profile_.label = "e-SAJ";
    }
    ~SessionHost() = default;

    void log(std::string_view level, std::string_view message) override {
        lines.push_back({std::string(level), std::string(message)});
    }
    void emit(std::string_view name, nlohmann::ordered_json payload) override {
        events.emplace_back(std::string(name), std::move(payload));
    }
    bool _should_continue_processing() override { return true; }
    bool stop_requested() const override { return false; }
    bool automation_running() const override { return false; }
    const SystemProfile& active_system() const override { return profile_; }
    void _set_active_system(std::string_view system_key) override {
        profile_.key = std::string(system_key);
        profile_.label = system_key == "eproc" ? "e-proc" : "e-SAJ";
    }
    AdaptiveTimeouts& adaptive_timeouts() override { return timeouts_; }
    SessionAudit* session_audit() override { return nullptr; }
    const ConfigManager& config() const override { return config_; }
    const EngineSettings& settings() const override { return settings_; }
    void _enqueue_pdf_for_processing(const std::filesystem::path&, const std::string&,
                                     const nlohmann::ordered_json&) override {}
    void _handle_context_closed() override { ++external_closes; }

    void set_system(const std::string& key, std::map<std::string, std::string, std::less<>> urls) {
        _set_active_system(key);
        profile_.urls = std::move(urls);
    }
    bool has_line(std::string_view level, std::string_view message) const {
        for (const auto& l : lines) {
            if (l.level == level && l.message == message) return true;
        }
        return false;
    }
    std::vector<LogLine> lines_with(std::string_view part) const {
        std::vector<LogLine> out;
        for (const auto& l : lines) {
            if (l.message.find(part) != std::string::npos) out.push_back(l);
        }
        return out;
    }
    std::vector<nlohmann::ordered_json> events_named(std::string_view name) const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& [n, payload] : events) {
            if (n == name) out.push_back(payload);
        }
        return out;
    }

    std::vector<LogLine> lines;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    int external_closes = 0;

private:
    ConfigManager config_;
    AdaptiveTimeouts timeouts_;
    EngineSettings settings_;
    SystemProfile profile_;
};

// Every launch the session asked for, and the launches to refuse.
struct LaunchRecorder {
    std::mutex mutex;
    std::vector<browser::LaunchOptions> launches;
    // The next `fail_next` launches throw this text instead of starting.
    int fail_next = 0;
    std::string fail_text = "Browser closed unexpectedly: simulated failure";
    std::vector<std::chrono::milliseconds> sleeps;

    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return launches.size();
    }
    browser::LaunchOptions at(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return launches.at(i);
    }
};

// Whether this test process runs as root (effective user id 0).
bool process_runs_as_root();

// A machine for the session: this system, a temporary home folder, a few
// environment variables of its own.
struct SessionMachine {
    TempDir home;
    std::map<std::string, std::string> env;  // variables seen by the session
    Platform platform = current_platform();
    // As this process runs; a test may say otherwise to see the other rows
    // (the browser layer still adds "--no-sandbox" where Chromium needs it).
    bool running_as_root = process_runs_as_root();

    HostEnvironment host_environment();
    // ~/.kestrovan/websigner with a small Manifest V3 extension.
    std::filesystem::path install_websigner();
    std::filesystem::path automation_profile() const;
};

// The session environment for `machine`, launches recorded in `recorder`.
// Channel "chrome" (the layer finds the browser on the search path), no
// remote-debugging endpoint (a closed port), the court hosts of `portal`.
BrowserSessionEnvironment session_environment(SessionMachine& machine, const std::shared_ptr<LaunchRecorder>& recorder,
                                              const portal_sim::PortalServer& portal);

// The court host settings of the simulated portal.
CourtHosts portal_hosts(const portal_sim::PortalServer& portal);

// A TCP port on 127.0.0.1 that nothing listens on.
int closed_port();

// The process ids of the browsers (main processes; with `helpers`, also their
// renderer and other helper processes) running on `profile`.
std::vector<int> browser_pids_on_profile(const std::filesystem::path& profile, bool helpers = false);

// The portal addresses of a system for a host.
std::map<std::string, std::string, std::less<>> portal_urls(const portal_sim::PortalServer& portal,
                                                            const std::string& system);

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the portal (once per test) with the given login behaviour.
    void start_portal(bool start_logged_in = false);
    portal_sim::PortalServer& portal() { return *portal_; }
    // A session on `machine` attached to `host`, with the active system `system`.
    BrowserPortalSession& make_session(const std::string& system = "esaj",
                                       std::function<void(BrowserSessionEnvironment&)> adjust = {});

    void login(bool headless, const std::string& profile = "perfil");
    // Fills and submits the portal's login form on the session's page.
    void log_in_by_hand_esaj();
    void log_in_by_hand_eproc();

    bool logged(std::string_view level, std::string_view message) const { return host->has_line(level, message); }
    std::vector<nlohmann::ordered_json> events(std::string_view name) const { return host->events_named(name); }
    std::vector<std::string> event_names() const;
    // The LOGIN_STATUS values in order.
    std::vector<bool> login_statuses() const;
    // No log line contains any of these texts.
    void expect_no_line_contains(const std::vector<std::string>& secrets) const;

    TempDir engine_folder;
    TempDir work;
    SessionMachine machine;
    std::shared_ptr<LaunchRecorder> recorder = std::make_shared<LaunchRecorder>();
    std::unique_ptr<SessionHost> host;
    std::unique_ptr<portal_sim::PortalServer> portal_;
    std::unique_ptr<BrowserPortalSession> session;
};

}  // namespace kestrovan::test
