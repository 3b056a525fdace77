// The batch run of kestrovan-cli: case list -> de-duplicated task records ->
// worker (LOGIN, session wait, PROCESS_CASE for every task at once) -> one
// JSON line per event on the output -> exit status.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/automation/env_settings.h"
#include "backend/automation/worker.h"
#include "cli/cli_options.h"

namespace kestrovan::cli {

struct RunnerHooks {
    // Builds the worker's dependencies (tests give a scripted browser session).
    std::function<WorkerDependencies()> make_dependencies;
    // Engine settings used for the download root (default: engine_settings()).
    std::optional<EngineSettings> settings;
    // Set from a signal handler: the first time asks the worker to stop.
    const std::atomic<bool>* interrupted = nullptr;
    // Loads the engine (browser discovery and its console lines). Called once
    // the input is known to be good, before the demo portal and the worker are
    // started, so bad input ends with one line and no engine start-up.
    std::function<void()> load_engine;
    // How long to wait for BROWSER_STARTED after a first LOGIN_STATUS false
    // before taking the browser as not started.
    std::chrono::milliseconds browser_start_grace{3000};
};

// One event as the output line: {"event": NAME, "payload": PAYLOAD}.
std::string event_json_line(const std::string& name, const nlohmann::ordered_json& payload);

// Runs the batch; `in` is read when the case file is "-". Gives the exit status.
int run_cli(const CliOptions& options, std::istream& in, std::ostream& out, std::ostream& err,
            RunnerHooks hooks = {});

}  // namespace kestrovan::cli
