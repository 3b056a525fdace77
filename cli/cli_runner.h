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
    // Called once the case list has been read: until then nothing was
    // started, so an interruption may end the process at once.
    std::function<void()> input_read;
    // Longest wait for the worker's answer (LOGIN_STATUS) to LOGIN and to the
    // last CHECK_LOGIN of a login by hand; past it the session counts as not
    // confirmed. A launch with its fallbacks stays well inside it.
    std::chrono::milliseconds session_answer_limit{std::chrono::minutes(5)};
    // Longest time a run may go without a single event from the worker. Its
    // flows log every step; the longest single wait among them is one
    // download (30 min by default, twice that on a slow connection). Past it
    // the runner asks the worker to stop; after as long again with no event
    // it ends the batch without the worker.
    std::chrono::milliseconds run_silence_limit{std::chrono::hours(3)};
};

// One event as the output line: {"event": NAME, "payload": PAYLOAD}.
std::string event_json_line(const std::string& name, const nlohmann::ordered_json& payload);

// Runs the batch; `in` is read when the case file is "-". Gives the exit status.
int run_cli(const CliOptions& options, std::istream& in, std::ostream& out, std::ostream& err,
            RunnerHooks hooks = {});

}  // namespace kestrovan::cli
