// Shared environment of the download-flow tests: the simulated portal
// in-process (logged in from the first page), one headless Chromium per test
// executable, the direct HTTP downloader pointed at the simulated hosts, and a
// PortalHost that records log lines, events and post-processing requests and
// can ask for a stop after a number of check points.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/audit.h"
#include "backend/automation/config_manager.h"
#include "backend/automation/download_context.h"
#include "backend/automation/env_settings.h"
#include "backend/automation/http_session.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/portal_session.h"
#include "browser/automation.h"
#include "browser/browser.h"
#include "portal_sim/portal_server.h"
#include "tests/support/test_support.h"

namespace kestrovan::test {

struct HostLine {
    std::string level;
    std::string message;
};

struct QueuedPdf {
    std::filesystem::path path;
    std::string case_number;
};

class DownloadHost final : public PortalHost {
public:
    explicit DownloadHost(const std::filesystem::path& engine_folder);

    void log(std::string_view level, std::string_view message) override;
    void emit(std::string_view name, nlohmann::ordered_json payload) override;
    bool _should_continue_processing() override;
    bool stop_requested() const override { return stop_.load(); }
    bool automation_running() const override { return true; }
    const SystemProfile& active_system() const override { return profile_; }
    void _set_active_system(std::string_view system_key) override;
    AdaptiveTimeouts& adaptive_timeouts() override { return timeouts_; }
    SessionAudit* session_audit() override { return &audit_; }
    const ConfigManager& config() const override { return config_; }
    const EngineSettings& settings() const override { return settings_; }
    void _enqueue_pdf_for_processing(const std::filesystem::path& pdf_path, const std::string& case_number,
                                     const nlohmann::ordered_json& options) override;
    void _handle_context_closed() override {}

    void set_system(const std::string& key, std::map<std::string, std::string, std::less<>> urls);
    EngineSettings& engine() { return settings_; }
    // The check point answers false from the (n+1)-th call on.
    void stop_after_checks(int n) { stop_after_ = n; }
    // The user presses stop (any thread).
    void request_stop() { stop_ = true; }

    bool has(std::string_view level, std::string_view message) const;
    bool has_part(std::string_view part) const;
    std::vector<HostLine> with(std::string_view part) const;

    std::vector<HostLine> lines;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::vector<QueuedPdf> queued;
    std::function<void(const HostLine&)> on_log;
    SessionAudit audit_;

private:
    ConfigManager config_;
    AdaptiveTimeouts timeouts_;
    EngineSettings settings_;
    SystemProfile profile_;
    std::atomic<bool> stop_{false};
    int stop_after_ = -1;
    int checks_ = 0;
};

class DownloadEnv {
public:
    static DownloadEnv& get();

    browser::BrowserContext& context() { return context_; }
    portal_sim::PortalServer& portal() { return *portal_; }
    // Every case the tests use, with their scenarios.
    static std::string cases();
    HttpSessionSettings http_settings() const;
    // Kills the browser (a test of the failure paths; later tests cannot use it).
    void kill_browser();

private:
    DownloadEnv();
    ~DownloadEnv();

    TempDir profile_;
    browser::Automation automation_;
    browser::BrowserContext context_;
    std::unique_ptr<portal_sim::PortalServer> portal_;
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    portal_sim::PortalServer& portal() { return DownloadEnv::get().portal(); }
    browser::BrowserContext& context() { return DownloadEnv::get().context(); }

    void use_esaj();
    void use_eproc();
    // Makes the direct HTTP downloader from the browser's court cookies.
    void enable_http();
    // Bounds with the long waits shortened for tests.
    static DownloadBounds test_bounds();

    ModuleWork work(const std::string& case_number, const std::string& module_key, const std::string& address_key,
                    nlohmann::ordered_json options = nlohmann::ordered_json::object());
    DownloadContext make_context();

    // Names of the files in the module folder.
    std::vector<std::string> folder_files() const;
    std::size_t open_tabs();

    TempDir engine_folder;
    TempDir folder;
    std::unique_ptr<DownloadHost> host;
    std::unique_ptr<HttpDownloader> http;
    browser::Page page;
    DownloadBounds bounds = test_bounds();
};

}  // namespace kestrovan::test
