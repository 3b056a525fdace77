// Base of the tests that drive the real worker on the real browser session
// against the simulated portal: the portal's e-SAJ addresses in a
// configuration file of the test's own, the worker started and shut down, and
// the events it sent, collected in order.
#pragma once

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/automation/config_manager.h"
#include "backend/automation/worker.h"
#include "tests/integration/test_session_fixture.h"

namespace kestrovan::test {

class WorkerPortalTest : public ::testing::Test {
protected:
    // Starts `portal` with `cases_json` (the shipped cases when empty), every
    // browser counting as logged in.
    void start_logged_in_portal(const std::string& cases_json = {}) {
        portal_sim::PortalOptions options;
        if (!cases_json.empty()) options.cases_json = cases_json;
        options.start_logged_in = true;
        portal = std::make_unique<portal_sim::PortalServer>(options);
        portal->start();
    }

    // Download-only settings whose default download root is `default_root`
    // and whose program folder lies under the test's folder.
    EngineSettings download_only_settings(const std::filesystem::path& default_root) const {
        EngineSettings settings;
        settings.DOWNLOAD_ONLY_MODE = true;
        settings.DEFAULT_DOWNLOAD_ROOT = default_root;
        settings.SCRIPT_DIR = work / "app";
        return settings;
    }

    // Starts the worker on `*portal` (already started) with `settings`; its
    // configuration file lies under the test's folder.
    void start_worker(const EngineSettings& settings) {
        const std::filesystem::path config_file = work / "programa" / "backend" / "config.ini";
        std::string ini = "[URLs]\n";
        for (const auto& [key, url] : portal_urls(*portal, "esaj")) ini += to_lower(key) + " = " + url + "\n";
        write_file(config_file, ini);
        config = std::make_shared<ConfigManager>(config_file);
        std::filesystem::create_directories(settings.SCRIPT_DIR);

        WorkerDependencies deps;
        deps.session = make_browser_portal_session(session_environment(machine, recorder, *portal));
        deps.settings = settings;
        worker = std::make_unique<AutomationWorker>(commands, events, config, std::move(deps));
        worker->start();
    }

    // SHUTDOWN, the worker joined within `limit`, the portal stopped.
    void stop_worker(std::chrono::seconds limit) {
        if (worker) {
            commands->put({AutomationCommand::SHUTDOWN, nullptr});
            EXPECT_TRUE(worker->join_for(limit));
            worker.reset();
        }
        if (portal) portal->stop();
    }

    static std::string to_lower(std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    // Collects events until one matches, or the time runs out.
    bool wait_event(const std::function<bool(const Event&)>& match,
                    std::chrono::seconds limit = std::chrono::seconds(180)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto e = events->get(std::chrono::milliseconds(100));
            if (!e) continue;
            seen.push_back(*e);
            if (match(*e)) return true;
        }
        return false;
    }
    static std::function<bool(const Event&)> named(std::string name) {
        return [name](const Event& e) { return e.first == name; };
    }
    std::vector<nlohmann::ordered_json> payloads(const std::string& name) const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& [n, p] : seen) {
            if (n == name) out.push_back(p);
        }
        return out;
    }

    TempDir work;
    SessionMachine machine;
    std::shared_ptr<LaunchRecorder> recorder = std::make_shared<LaunchRecorder>();
    std::unique_ptr<portal_sim::PortalServer> portal;
    std::shared_ptr<ConfigManager> config;
    CommandQueuePtr commands = std::make_shared<CommandQueue>();
    EventQueuePtr events = std::make_shared<EventQueue>();
    std::unique_ptr<AutomationWorker> worker;
    std::vector<Event> seen;
};

}  // namespace kestrovan::test
