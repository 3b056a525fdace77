// Sudden death: kestrovan-cli killed with SIGKILL, and its browser killed,
// at random moments of a batch. The moments are drawn from a seed printed at
// the start (KV_FAULTS_SEED replays them) and tied to what the program is
// doing: a case file or a recording on the wire (the portal sends them
// slowly), the PDF rewrite of the post-processing, the session report.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "tests/faults/fault_rig.h"

namespace kestrovan::test::faults {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

enum class Phase { CASE_FILE, RECORDING, PDF_REWRITE, REPORT, ANY_TIME };

const char* phase_name(Phase p) {
    switch (p) {
        case Phase::CASE_FILE: return "download do arquivo do processo";
        case Phase::RECORDING: return "download de gravação";
        case Phase::PDF_REWRITE: return "reescrita do PDF (pós-processamento)";
        case Phase::REPORT: return "gravação do relatório da sessão";
        default: return "qualquer momento";
    }
}

// Case files and recordings go out in 8 KB pieces, 30 ms apart: about 1.6 s
// for a case file and half a second for a recording.
json slow_line() { return {{"transfer", {{"chunk_bytes", 8192}, {"chunk_pause_ms", 30}}}, {"preparing_ms", 300}}; }

struct Moment {
    Phase phase;
    int nth = 1;       // the nth event of the phase in the run
    int delay_ms = 0;  // after it
    std::string describe() const {
        return std::string(phase_name(phase)) + " nº " + std::to_string(nth) + " + " + std::to_string(delay_ms) + " ms";
    }
};

Moment draw(Phase phase, std::mt19937& rng) {
    auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    switch (phase) {
        case Phase::CASE_FILE: return {phase, uniform(1, 2), uniform(0, 1600)};
        case Phase::RECORDING: return {phase, uniform(1, 3), uniform(0, 500)};
        case Phase::PDF_REWRITE: return {phase, 1, uniform(0, 400)};
        case Phase::REPORT: return {phase, 1, uniform(0, 300)};
        default: return {phase, 1, uniform(0, 12000)};
    }
}

std::size_t downloads_of(portal_sim::PortalServer& portal, Phase phase) {
    std::size_t n = 0;
    for (const auto& d : portal.activity().downloads()) {
        const bool case_file = d.kind == "autos_pdf" || d.kind == "autos_zip" || d.kind == "eproc_pdf";
        if ((phase == Phase::CASE_FILE && case_file) || (phase == Phase::RECORDING && d.kind == "recording")) ++n;
    }
    return n;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool still_running(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Waits for the moment's event in the running program; gives its time, or
// nothing when the program ended first (or a generous limit passed).
std::optional<Clock::time_point> wait_for_phase(FaultRig& rig, const CliProcess& p, const Moment& m,
                                                std::size_t downloads_before) {
    const auto limit = Clock::now() + 240s;
    while (Clock::now() < limit) {
        if (!still_running(p.pid)) return std::nullopt;
        std::size_t seen = 0;
        switch (m.phase) {
            case Phase::CASE_FILE:
            case Phase::RECORDING: seen = downloads_of(rig.portal(), m.phase) - downloads_before; break;
            case Phase::PDF_REWRITE: seen = count_of(read_file(p.out), "[Paralelo] Processando PDF"); break;
            case Phase::REPORT: seen = count_of(read_file(p.out), "Fila de processos conclu"); break;
            case Phase::ANY_TIME: seen = count_of(read_file(p.out), "\"BROWSER_STARTED\""); break;
        }
        if (seen >= static_cast<std::size_t>(m.nth)) return Clock::now();
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// A file already downloaded whole is not fetched again, so before a run that
// is to be killed while a file is on the wire, the finished files of that
// kind are taken away (what the previous kill left half-done stays).
void take_away_finished(const FaultRig& rig, Phase phase) {
    const char* folder = phase == Phase::CASE_FILE ? "/Autos_1Grau/" : phase == Phase::RECORDING ? "/Midias/" : nullptr;
    if (folder == nullptr) return;
    for (const auto& relative : rig.final_files()) {
        if (("/" + relative).find(folder) != std::string::npos) fs::remove(rig.downloads() / relative);
    }
}

// Kills the program `kills` times, at moments drawn for `phases` in turn,
// each time on a new run of the same list that starts from what the last kill
// left; after every kill the files under their final names must be whole.
// Then one more run, straight after the last kill, must finish the work.
void kill_program_repeatedly(const char* test_name, const std::vector<Phase>& phases, int kills) {
    const unsigned seed = fault_seed(test_name);
    std::mt19937 rng(seed);
    FaultRig rig(batch_cases(slow_line(), slow_line()));
    SpawnOptions options;
    options.post_processing = true;

    int done = 0;
    int attempts = 0;
    int browsers_left = 0;
    while (done < kills && attempts < kills * 2) {
        const Moment m = draw(phases[static_cast<std::size_t>(done) % phases.size()], rng);
        ++attempts;
        take_away_finished(rig, m.phase);
        const std::size_t before = downloads_of(rig.portal(), m.phase);
        const CliProcess p = rig.spawn(options);
        const auto reached = wait_for_phase(rig, p, m, before);
        bool killed = false;
        if (reached) {
            std::this_thread::sleep_until(*reached + std::chrono::milliseconds(m.delay_ms));
            if (still_running(p.pid)) killed = ::kill(p.pid, SIGKILL) == 0;
        }
        const CliEnd end = rig.wait(p, 300s);
        ASSERT_FALSE(end.timed_out) << "seed " << seed << ", " << m.describe() << ": the program hung\n"
                                    << end.describe();
        if (!killed || end.signal != SIGKILL) {
            // The program ended before the moment came: the moment is drawn again.
            std::cout << "[ faults ] " << m.describe() << ": the run ended first (" << end.exit_code << ")"
                      << std::endl;
            ASSERT_EQ(end.exit_code, 0) << "seed " << seed << ": " << end.describe();
            continue;
        }
        ++done;
        std::cout << "[ faults ] kill " << done << "/" << kills << ": " << m.describe() << std::endl;
        // The browser loses its DevTools pipe with the program; it is given a
        // while to end, then whatever is left of it is ended here.
        wait_for([&rig] { return rig.browser_pids().empty(); }, 15s, 100ms);
        browsers_left += rig.kill_leftover_browsers();
        const auto damaged = rig.damaged_final_files();
        EXPECT_TRUE(damaged.empty()) << "seed " << seed << ", kill " << done << " at " << m.describe()
                                     << ": files damaged under their final names:\n"
                                     << ::testing::PrintToString(damaged);
        if (!damaged.empty()) return;
    }
    ASSERT_EQ(done, kills) << "seed " << seed << ": only " << done << " of " << kills << " moments came in "
                           << attempts << " runs";
    std::cout << "[ faults ] browsers still alive after the program's death: " << browsers_left << std::endl;

    // A new run of the same list finishes the work.
    const CliEnd last = rig.run(options);
    EXPECT_EQ(last.exit_code, 0) << "seed " << seed << ": " << last.describe();
    for (const auto& finished : last.payloads("TASK_FINISHED")) EXPECT_EQ(finished["status"], "ok") << finished.dump();
    EXPECT_EQ(last.payloads("TASK_FINISHED").size(), 2u);
    EXPECT_EQ(rig.missing_case_files(), std::vector<std::string>{}) << "seed " << seed;
    EXPECT_EQ(rig.damaged_final_files(), std::vector<std::string>{}) << "seed " << seed;
}

TEST(FaultsProgramKilled, DuringCaseFileAndRecordingDownloadsNoFileIsLeftHalfWritten) {
    kill_program_repeatedly("FaultsProgramKilled.Downloads", {Phase::CASE_FILE, Phase::RECORDING}, 10);
}

TEST(FaultsProgramKilled, DuringPdfRewriteAndReportWritesNoFileIsLeftHalfWritten) {
    kill_program_repeatedly("FaultsProgramKilled.Writes", {Phase::PDF_REWRITE, Phase::REPORT}, 10);
}

// The browser killed from outside at random moments of a run: the run ends
// with one error completion (and each case still queued, a run of its own,
// with one more), every file under its final name is whole, and a case
// reported ok has all its files.
TEST(FaultsBrowserKilled, AtRandomMomentsEveryRunEndsWithOneErrorAndNothingIsTruncated) {
    const unsigned seed = fault_seed("FaultsBrowserKilled");
    std::mt19937 rng(seed);
    FaultRig rig(batch_cases(slow_line(), slow_line()));
    SpawnOptions options;
    options.post_processing = true;
    const std::vector<Phase> phases = {Phase::CASE_FILE, Phase::RECORDING, Phase::ANY_TIME};
    int kills = 0;
    for (int attempt = 0; kills < 3 && attempt < 6; ++attempt) {
        const Moment m = draw(phases[static_cast<std::size_t>(kills)], rng);
        take_away_finished(rig, m.phase);
        const std::size_t before = downloads_of(rig.portal(), m.phase);
        const CliProcess p = rig.spawn(options);
        const auto reached = wait_for_phase(rig, p, m, before);
        if (reached) std::this_thread::sleep_until(*reached + std::chrono::milliseconds(m.delay_ms));
        const auto browsers = rig.browser_pids(/*helpers=*/false);
        const bool run_over = count_of(read_file(p.out), "Fila de processos conclu") > 0;
        if (!reached || browsers.empty() || !still_running(p.pid) || run_over) {
            // The run ended before the moment came: the moment is drawn again.
            const CliEnd end = rig.wait(p, 300s);
            std::cout << "[ faults ] " << m.describe() << ": the run ended first (" << end.exit_code << ")"
                      << std::endl;
            ASSERT_FALSE(end.timed_out) << "seed " << seed << ": " << end.describe();
            continue;
        }
        ++kills;
        for (const pid_t pid : browsers) ::kill(pid, SIGKILL);
        const CliEnd end = rig.wait(p, 300s);
        std::cout << "[ faults ] browser killed at " << m.describe() << std::endl;
        ASSERT_FALSE(end.timed_out) << "seed " << seed << ", " << m.describe() << ": the program hung\n"
                                    << end.describe();
        // One error completion per run: the run the browser's death ended,
        // and each case still queued then, which starts a run of its own,
        // meets the closed browser and ends it the same way.
        int runs = 0;
        bool active = false;
        for (const auto& e : end.events) {
            if (e.value("event", "") == "TASK_STARTED" && !active) {
                ++runs;
                active = true;
            } else if (e.value("event", "") == "AUTOMATION_COMPLETE") {
                active = false;
            }
        }
        const auto completions = end.payloads("AUTOMATION_COMPLETE");
        EXPECT_GE(runs, 1) << "seed " << seed << ", " << m.describe();
        EXPECT_EQ(completions, std::vector<nlohmann::ordered_json>(static_cast<std::size_t>(runs), "error"))
            << "seed " << seed << ", " << m.describe();
        // A case reported ok has every file on disk (the browser may die after
        // a case's last browser step); the exit status says whether all were.
        const auto missing = rig.missing_case_files();
        std::size_t ok = 0;
        for (const auto& finished : end.payloads("TASK_FINISHED")) {
            if (finished["status"] != "ok") continue;
            ++ok;
            const std::string number = finished.value("case", "");
            for (const auto& file : missing) {
                EXPECT_NE(file.rfind(number + "/", 0), 0u)
                    << "seed " << seed << ", " << m.describe() << ": " << number << " reported ok without " << file;
            }
        }
        EXPECT_EQ(end.exit_code, ok == 2 ? 0 : 1) << "seed " << seed << ", " << m.describe() << ": " << end.describe();
        EXPECT_EQ(rig.damaged_final_files(), std::vector<std::string>{}) << "seed " << seed << ", " << m.describe();
        rig.kill_leftover_browsers();
    }
    EXPECT_EQ(kills, 3) << "seed " << seed << ": the browser was killed only " << kills << " times";
}

}  // namespace
}  // namespace kestrovan::test::faults
