// Fixture for the worker tests: a real AutomationWorker on its own thread with
// real queues, configuration, audit and folders in a temporary directory; the
// browser session is the scripted one. Events are collected as they arrive.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/automation/config_manager.h"
#include "backend/automation/task_records.h"
#include "backend/automation/worker.h"
#include "tests/support/test_support.h"
#include "tests/unit/test_worker_fake_session.h"

namespace kestrovan::test {

inline constexpr std::uintmax_t MB = 1048576;

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.DOWNLOAD_ONLY_MODE = true;
        settings.DEBUG_MODE = false;
        settings.DEFAULT_DOWNLOAD_ROOT = dir / "downloads";
        settings.SCRIPT_DIR = dir / "app";
        std::filesystem::create_directories(settings.SCRIPT_DIR);
        config = std::make_shared<ConfigManager>(dir / "config.ini");
    }

    void TearDown() override {
        if (worker) {
            commands->put({AutomationCommand::SHUTDOWN, nullptr});
            EXPECT_TRUE(worker->join_for(std::chrono::seconds(20)));
        }
    }

    void start_worker() {
        WorkerDependencies deps;
        deps.session = std::make_unique<ScriptedSession>(script);
        deps.settings = settings;
        deps.free_space = [this](const std::filesystem::path&) -> std::optional<std::uintmax_t> {
            const long long bytes = free_bytes.load();
            if (bytes < 0) return std::nullopt;
            return static_cast<std::uintmax_t>(bytes);
        };
        deps.monotonic_seconds = [s = script] { return s->with([](SessionScript& sc) { return sc.clock; }); };
        worker = std::make_unique<AutomationWorker>(commands, events, config, std::move(deps));
        worker->start();
    }

    // A task record as the window sends it, for the download root of the test.
    nlohmann::ordered_json task(const std::string& case_line, TaskChoices choices = {}) {
        if (choices.download_path == "Downloads") choices.download_path = root().string();
        return build_task_record(case_line, choices);
    }
    void queue_task(const nlohmann::ordered_json& record) {
        commands->put({AutomationCommand::PROCESS_CASE, record});
    }

    std::filesystem::path root() const { return dir / "root"; }

    // Collects events until `pred` holds over everything seen, or 20 s pass.
    template <typename Pred>
    bool collect_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred(seen)) {
            if (std::chrono::steady_clock::now() >= end) return false;
            if (auto e = events->get(std::chrono::milliseconds(20))) seen.push_back(std::move(*e));
        }
        return true;
    }
    bool wait_event(const std::string& name, int times = 1) {
        return collect_until([&](const std::vector<Event>& all) { return count(all, name) >= times; });
    }
    // Collects whatever arrives within `span` (used only to show that nothing more comes).
    void collect_for(std::chrono::milliseconds span) {
        collect_until([](const std::vector<Event>&) { return false; }, span);
    }

    static int count(const std::vector<Event>& all, const std::string& name) {
        int n = 0;
        for (const auto& e : all) n += e.first == name ? 1 : 0;
        return n;
    }
    int count(const std::string& name) const { return count(seen, name); }

    // The events without LOG lines, except ERROR lines shown as "LOG:ERROR".
    std::vector<std::string> outline() const {
        std::vector<std::string> out;
        for (const auto& e : seen) {
            if (e.first == "LOG") {
                if (e.second.at(0) == "ERROR") out.emplace_back("LOG:ERROR");
                continue;
            }
            out.push_back(e.first);
        }
        return out;
    }
    std::vector<nlohmann::ordered_json> payloads(const std::string& name) const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& e : seen) {
            if (e.first == name) out.push_back(e.second);
        }
        return out;
    }
    // Messages of the LOG events of one level.
    std::vector<std::string> logs(const std::string& level) const {
        std::vector<std::string> out;
        for (const auto& e : seen) {
            if (e.first == "LOG" && e.second.at(0) == level) out.push_back(e.second.at(1).get<std::string>());
        }
        return out;
    }
    bool logged(const std::string& level, const std::string& message) const {
        for (const auto& m : logs(level)) {
            if (m == message) return true;
        }
        return false;
    }

    TempDir dir;
    EngineSettings settings;
    std::shared_ptr<SessionScript> script = std::make_shared<SessionScript>();
    CommandQueuePtr commands = std::make_shared<CommandQueue>();
    EventQueuePtr events = std::make_shared<EventQueue>();
    std::shared_ptr<ConfigManager> config;
    std::atomic<long long> free_bytes{static_cast<long long>(50000 * MB)};
    std::unique_ptr<AutomationWorker> worker;
    std::vector<Event> seen;
};

using Outline = std::vector<std::string>;

}  // namespace kestrovan::test
