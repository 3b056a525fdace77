// Outcomes the worker reports only when they are true, on the real browser
// session against the simulated portal: a case whose portal answers an HTML
// page in place of the case file ends in error, with nothing on disk and the
// refusal in the session report; in single-folder mode both instances of a
// case keep their own ZIP and the report names the files on disk; a stop
// while the flow waits for "Salvar documento" ends the case stopped long
// before that wait's five minutes, with nothing on disk.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/automation/content_check.h"
#include "backend/automation/task_records.h"
#include "backend/automation/worker.h"
#include "tests/integration/test_session_fixture.h"
#include "tests/integration/worker_portal_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// O_HTML, O_ZIPS and O_HELD are keys of case_book() and are also the case lines queued to the
// worker, so each test's portal behaviour follows from the scenario attached to its number.
const std::string O_HTML = "0030001-11.2024.8.26.0100";    // an error page in place of the case file
const std::string O_ZIPS = "0030002-22.2024.8.26.0100";    // both instances, the portal sends ZIPs only
const std::string O_HELD = "0030003-33.2024.8.26.0100";    // "Salvar documento" never shows

// Both the log line and the report's error entries must carry this exact text, so any change to
// the worker's refusal wording has to be made here too.
const std::string HTML_PROBLEM = "a resposta foi uma página HTML, não o arquivo; sessão expirada?";

// The simulated portal reads this case book at start-up. Each case lists its instances (first
// only, or first and second), no recordings, and one scenario flag. preparing_ms of 600000 keeps
// "Salvar documento" hidden for ten minutes, twice the flow's five-minute wait, so only the stop
// can end that case.
std::string case_book() {
    const json first = {{"1g", json::object()}};
    const json both = {{"1g", json::object()}, {"2g", json::object()}};
    json cases = json::object();
    cases[O_HTML] = {{"instances", first}, {"recordings", json::array()}, {"scenario", {{"html_in_place_of_case_file", true}}}};
    cases[O_ZIPS] = {{"instances", both}, {"recordings", json::array()}, {"scenario", {{"single_pdf_refused", true}}}};
    cases[O_HELD] = {{"instances", first}, {"recordings", json::array()}, {"scenario", {{"preparing_ms", 600000}}}};
    return json{{"cases", cases}}.dump();
}

// Files below `root`, as relative paths with "/".
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> out;
    // A root that was never created yields an empty set instead of letting the directory iterator
    // throw.
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Only regular files are collected, so empty module folders never show up here; the tests
        // check those folders separately with is_directory.
        if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).generic_string());
    }
    return out;
}

class DownloadOutcomes : public WorkerPortalTest {
protected:
    // The portal must be up and logged in before the worker starts, since the worker's settings
    // point downloads at the working folder.
    void SetUp() override {
        start_logged_in_portal(case_book());
        start_worker(download_only_settings(work / "padrao"));
    }
    // Gives the worker up to two minutes to wind down after each test, including tests that
    // already stopped it.
    void TearDown() override { stop_worker(120s); }

    fs::path root() const { return work.path() / "downloads"; }

    // Uses ASSERT inside a void helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to abort the
    // test on a failed login.
    void log_in() {
        commands->put({AutomationCommand::LOGIN, ordered_json{{"profile", (machine.home.path() / "perfil").string()},
                                                              {"system", "esaj"},
                                                              {"headless", true}}});
        ASSERT_TRUE(wait_event(named("BROWSER_STARTED"), 240s));
        ASSERT_EQ(payloads("LOGIN_STATUS"), (std::vector<ordered_json>{true}));
        // Clearing the collected events means later checks count only what the queued case
        // produced, not the login's log lines.
        seen.clear();
    }
    void queue_case(const std::string& case_line, bool autos_1g, bool autos_2g, bool single_folder) {
        TaskChoices c;
        c.download_path = root().string();
        c.autos_1g = autos_1g;
        c.autos_2g = autos_2g;
        // Recordings are turned off in every task, so only the autos modules run and no media
        // files can appear under the root.
        c.midias = false;
        c.single_folder = single_folder;
        commands->put({AutomationCommand::PROCESS_CASE, build_task_record(case_line, c)});
    }
    // Keeps draining events for a fixed span after completion, so events arriving just after
    // AUTOMATION_COMPLETE (such as the session report) are in `seen`. It polls in 100 ms slices.
    void collect_for(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            if (auto e = events->get(100ms)) seen.push_back(*e);
        }
    }
    std::vector<std::string> lines_with(const std::string& part) const {
        std::vector<std::string> out;
        // LOG payloads hold the level at index 0 and the message at index 1, so matches come back
        // as "LEVEL message".
        for (const auto& [n, p] : seen) {
            if (n != "LOG") continue;
            const std::string message = p[1].get<std::string>();
            if (message.find(part) != std::string::npos) out.push_back(p[0].get<std::string>() + " " + message);
        }
        return out;
    }
    std::vector<std::pair<std::string, std::string>> finished_tasks() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& p : payloads("TASK_FINISHED")) out.emplace_back(p["case"], p["status"]);
        return out;
    }
    // Reads the portal's own record of what it handed out, which proves a download really
    // happened, independent of what the worker logged.
    std::vector<std::string> served(const std::string& case_number, const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& d : portal->activity().downloads()) {
            if (d.case_number == case_number && d.kind == kind) out.push_back(d.file_name);
        }
        return out;
    }
    std::string report_base() const {
        const auto reports = payloads("SESSION_REPORT");
        // Returns an empty string when no report event arrived. Tests assert it is non-empty
        // before building file names from it, since names built from an empty base would look like
        // ".txt".
        return reports.empty() ? std::string() : fs::path(reports.front().get<std::string>()).stem().string();
    }
    ordered_json json_report() const {
        // Assumes the JSON report sits directly under the download root beside the text report,
        // with the same stem.
        fs::path path = root() / (report_base() + ".json");
        return ordered_json::parse(read_file(path));
    }
};

TEST_F(DownloadOutcomes, AnHtmlPageInPlaceOfTheCaseFileIsAnErrorWithNothingOnDisk) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    queue_case(O_HTML, true, false, false);
    ASSERT_TRUE(wait_event(named("AUTOMATION_COMPLETE"), 600s));
    collect_for(500ms);

    EXPECT_EQ(finished_tasks(), (std::vector<std::pair<std::string, std::string>>{{O_HTML, "error"}}));
    EXPECT_EQ(payloads("CASE_ERROR"),
              (std::vector<ordered_json>{{{"case", O_HTML}, {"error", "Falha em módulo(s): Autos 1º Grau"}}}));
    // Both attempts fetched the page and refused it, saying what came back.
    EXPECT_EQ(served(O_HTML, "html_page").size(), 2u);
    // One ERROR line per attempt, tagged CPOPG for the first instance, so two lines mean the retry
    // also fetched and refused the page.
    EXPECT_EQ(lines_with("Arquivo recusado"),
              std::vector<std::string>(2, "ERROR Arquivo recusado (CPOPG): " + HTML_PROBLEM));
    EXPECT_TRUE(lines_with("✅").empty());

    // Only the report pair under the root; the module folder is empty.
    ASSERT_FALSE(report_base().empty());
    EXPECT_EQ(files_under(root()), (std::set<std::string>{report_base() + ".txt", report_base() + ".json"}));
    // The module folder is still created for a module that stored nothing.
    EXPECT_TRUE(fs::is_directory(root() / O_HTML / "Autos_1Grau"));

    ordered_json doc = json_report();
    ordered_json& entry = doc["processes"][O_HTML];
    EXPECT_EQ(entry["pdf_status"], "ERRO");
    EXPECT_TRUE(entry["pdf_file"].is_null());
    // Each attempt adds its own entry, so the refusal appears twice.
    EXPECT_EQ(entry["errors"], (ordered_json{"Arquivo recusado: " + HTML_PROBLEM, "Arquivo recusado: " + HTML_PROBLEM}));
    EXPECT_EQ(doc["total_files"], 0);
    EXPECT_EQ(doc["statistics"]["successful_pdfs"], 0);
    EXPECT_EQ(doc["statistics"]["failed_pdfs"], 1);
}

TEST_F(DownloadOutcomes, SingleFolderModeKeepsBothInstancesZips) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    // Both instances run with single_folder on, so both files land directly under the root rather
    // than in per-case folders.
    queue_case(O_ZIPS, true, true, true);
    ASSERT_TRUE(wait_event(named("AUTOMATION_COMPLETE"), 600s));
    collect_for(500ms);

    EXPECT_EQ(finished_tasks(), (std::vector<std::pair<std::string, std::string>>{{O_ZIPS, "ok"}}));
    EXPECT_TRUE(payloads("CASE_ERROR").empty());
    // The second instance's file must not be mistaken for a repeat of the first.
    EXPECT_TRUE(lines_with("Autos já baixados").empty());

    // Each instance was fetched once and its ZIP stands under a name of its own.
    const std::string zip_2g = O_ZIPS + "_CPOSG.zip";
    // The CPOSG and CPOPG suffixes are what keep the two ZIPs from sharing a name in the single
    // folder.
    const std::string zip_1g = O_ZIPS + "_CPOPG.zip";
    EXPECT_EQ(served(O_ZIPS, "autos_zip").size(), 2u);
    ASSERT_FALSE(report_base().empty());
    EXPECT_EQ(files_under(root()),
              (std::set<std::string>{zip_2g, zip_1g, report_base() + ".txt", report_base() + ".json"}));
    for (const auto& zip : {zip_2g, zip_1g}) {
        // check_file inspects the bytes, not the extension, so this proves each file really is a
        // ZIP.
        EXPECT_EQ(content_check::check_file(root() / zip, content_check::Expected::case_file).found,
                  content_check::Found::zip)
            << zip;
    }
    // Different contents show neither download overwrote the other.
    EXPECT_NE(read_file(root() / zip_2g), read_file(root() / zip_1g));

    ordered_json doc = json_report();
    EXPECT_EQ(doc["processes"][O_ZIPS]["pdf_status"], "OK");
    EXPECT_EQ(doc["processes"][O_ZIPS]["pdf_file"], (root() / zip_1g).string());
    EXPECT_EQ(doc["processes"][O_ZIPS]["errors"], ordered_json::array());
}

TEST_F(DownloadOutcomes, AStopWhileWaitingForTheSaveButtonEndsTheCaseStopped) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    queue_case(O_HELD, true, false, false);
    ASSERT_TRUE(wait_event(
        [](const Event& e) {
            // Matches the exact message logged as the wait begins, so the stop lands inside that
            // wait and not before it.
            return e.first == "LOG" && e.second[1].get<std::string>() == "Aguardando botão 'Salvar documento' aparecer...";
        },
        600s));
    // Gives the flow time to settle into the wait before the stop arrives.
    collect_for(1500ms);
    worker->request_stop();
    // The wait itself lasts five minutes; the case ends long before.
    ASSERT_TRUE(wait_event(named("TASK_FINISHED"), 120s));
    ASSERT_TRUE(wait_event(named("AUTOMATION_COMPLETE"), 120s));
    collect_for(500ms);

    EXPECT_EQ(finished_tasks(), (std::vector<std::pair<std::string, std::string>>{{O_HELD, "stopped"}}));
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE"), (std::vector<ordered_json>{"stopped"}));
    EXPECT_TRUE(payloads("CASE_ERROR").empty());
    EXPECT_EQ(lines_with("Parada solicitada durante"),
              std::vector<std::string>{"INFO Parada solicitada durante a espera do botão 'Salvar documento'."});
    // No timeout message may appear for a case ended by a stop.
    EXPECT_TRUE(lines_with("não apareceu em 5 minutos").empty());
    EXPECT_TRUE(served(O_HELD, "autos_pdf").empty());

    ASSERT_FALSE(report_base().empty());
    EXPECT_EQ(files_under(root()), (std::set<std::string>{report_base() + ".txt", report_base() + ".json"}));
    ordered_json doc = json_report();
    // A stopped case is recorded as "Pendente", neither OK nor ERRO, and carries no errors.
    EXPECT_EQ(doc["processes"][O_HELD]["pdf_status"], "Pendente");
    EXPECT_EQ(doc["processes"][O_HELD]["errors"], ordered_json::array());
}

}  // namespace
}  // namespace kestrovan::test
