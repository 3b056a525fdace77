// The worker's side of the portal routines, for tests: a PortalHost that
// records every log line and event, holds an active system whose addresses the
// test chooses, default timeouts, a session audit and engine settings with a
// test engine folder. An optional hook runs on each log line (on the caller's
// thread), so a test can act in the browser at the moment the user would be
// told to.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/audit.h"
#include "backend/automation/config_manager.h"
#include "backend/automation/env_settings.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/portal_session.h"

namespace kestrovan::test {

struct LogLine {
    std::string level;
    std::string message;
};

class FakePortalHost final : public PortalHost {
public:
    explicit FakePortalHost(const std::filesystem::path& engine_folder)
        : config_(engine_folder / "missing-config.ini"), timeouts_(config_) {
        settings_.SCRIPT_DIR = engine_folder;
        settings_.DEBUG_MODE = false;
        profile_.key = "esaj";
        profile_.label = "e-SAJ";
        audit_ = std::make_unique<SessionAudit>();
    }
    ~FakePortalHost() = default;

    // PortalHost
    void log(std::string_view level, std::string_view message) override {
        lines.push_back({std::string(level), std::string(message)});
        if (on_log) on_log(lines.back());
    }
    void emit(std::string_view name, nlohmann::ordered_json payload) override {
        events.emplace_back(std::string(name), std::move(payload));
    }
    bool _should_continue_processing() override { return true; }
    bool stop_requested() const override { return false; }
    bool automation_running() const override { return true; }
    const SystemProfile& active_system() const override { return profile_; }
    void _set_active_system(std::string_view system_key) override {
        profile_.key = std::string(system_key);
        profile_.label = system_key == "eproc" ? "e-proc" : "e-SAJ";
    }
    AdaptiveTimeouts& adaptive_timeouts() override { return timeouts_; }
    SessionAudit* session_audit() override { return audit_.get(); }
    const ConfigManager& config() const override { return config_; }
    const EngineSettings& settings() const override { return settings_; }
    void _enqueue_pdf_for_processing(const std::filesystem::path&, const std::string&,
                                     const nlohmann::ordered_json&) override {}
    void _handle_context_closed() override {}

    // Test controls.
    void set_system(std::string key, std::map<std::string, std::string, std::less<>> urls) {
        _set_active_system(key);
        profile_.urls = std::move(urls);
    }
    void set_debug(bool on) { settings_.DEBUG_MODE = on; }
    EngineSettings& engine() { return settings_; }

    bool has_line(std::string_view level, std::string_view message) const {
        for (const auto& l : lines) {
            if (l.level == level && l.message == message) return true;
        }
        return false;
    }
    // Lines whose message contains `part`.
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
    std::function<void(const LogLine&)> on_log;

private:
    ConfigManager config_;
    AdaptiveTimeouts timeouts_;
    EngineSettings settings_;
    SystemProfile profile_;
    std::unique_ptr<SessionAudit> audit_;
};

}  // namespace kestrovan::test
