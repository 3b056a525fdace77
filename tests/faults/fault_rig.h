// The built kestrovan-cli run as a separate process against the simulated
// portal served by the test process itself, so that the program can be killed,
// starved of disk or cut off from the server while the portal (and the test's
// view of what it served) lives on. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "portal_sim/case_book.h"
#include "portal_sim/portal_server.h"
#include "tests/support/test_support.h"

namespace kestrovan::test::faults {

// Two cases with valid check digits: A with two recordings, sent as one PDF;
// B with one recording, whose case file the portal sends as a ZIP.
inline const std::string CASE_A = "1010101-36.2024.8.26.0100";
inline const std::string CASE_B = "2020202-52.2023.8.26.0100";

struct CliProcess {
    pid_t pid = -1;
    std::filesystem::path out;  // standard output (one JSON event a line)
    std::filesystem::path err;
};

struct CliEnd {
    int exit_code = -1;  // -1: did not exit normally
    int signal = 0;
    bool timed_out = false;
    std::vector<nlohmann::ordered_json> events;
    std::string err;

    std::vector<nlohmann::ordered_json> payloads(const std::string& event) const;
    // The text of every LOG event at `level` ("ERROR", "WARNING", ...).
    std::vector<std::string> logs(const std::string& level) const;
    std::string describe() const;  // exit, signal, standard error: for failure messages
};

struct SpawnOptions {
    std::vector<std::string> extra_args;        // after the common arguments
    bool post_processing = false;               // KESTROVAN_DOWNLOAD_ONLY_MODE=0 and --compress --export-json
    std::optional<unsigned long long> file_size_limit;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
};

class FaultRig {
public:
    // Starts the portal (logged in from the first page) with `cases_json`.
    explicit FaultRig(const std::string& cases_json);
    ~FaultRig();

    portal_sim::PortalServer& portal() { return *portal_; }
    const portal_sim::CaseBook& book() const { return book_; }
    void replace_cases(const std::string& cases_json);

    const std::filesystem::path& work() const { return dir_.path(); }
    std::filesystem::path downloads() const { return dir_.path() / "downloads"; }
    std::filesystem::path case_list() const { return dir_.path() / "casos.txt"; }
    std::filesystem::path config_file() const { return dir_.path() / "programa" / "backend" / "config.ini"; }
    std::filesystem::path home() const { return dir_.path() / "home"; }

    // Starts kestrovan-cli on the case list with modules autos_1g and midias.
    CliProcess spawn(const SpawnOptions& options = {});
    // Waits for the program's end (killing it after `limit`) and reads its output.
    CliEnd wait(const CliProcess& p, std::chrono::seconds limit);
    // spawn + wait.
    CliEnd run(const SpawnOptions& options = {}, std::chrono::seconds limit = std::chrono::seconds(300));

    // Browser processes started for this rig (their command line names the
    // rig's folder); with `helpers` false only the main browser process.
    std::vector<pid_t> browser_pids(bool helpers = true) const;
    // Kills, by id, the browser processes of this rig still alive; gives how many.
    int kill_leftover_browsers();

    // Every problem found among the files under their final names below the
    // download folder: a PDF qpdf cannot read cleanly, a ZIP whose central
    // directory or entries do not read, a recording that differs from the
    // bytes the portal serves, a JSON file that does not parse, an empty file.
    std::vector<std::string> damaged_final_files() const;
    // The files each case must have after a complete run, missing ones listed.
    std::vector<std::string> missing_case_files() const;
    // Files under final names (relative to the download folder).
    std::vector<std::string> final_files() const;

private:
    TempDir dir_;
    std::unique_ptr<portal_sim::PortalServer> portal_;
    portal_sim::CaseBook book_;
    int runs_ = 0;
};

// The cases JSON of the batch, with `scenario_a` / `scenario_b` as the
// scenario objects of the two cases.
std::string batch_cases(const nlohmann::json& scenario_a = nlohmann::json::object(),
                        const nlohmann::json& scenario_b = nlohmann::json::object());

// A temporary or partial file of the program or the browser (not a final name).
bool is_temporary_name(const std::string& file_name);

// A pseudo-random seed for this run, or KV_FAULTS_SEED when set; printed.
unsigned fault_seed(const char* test_name);

}  // namespace kestrovan::test::faults
