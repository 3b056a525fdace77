// The worker with the real browser session: LOGIN on the simulated portal, a
// case whose first-instance case file is downloaded, and the browser killed
// from outside during a run, which ends it with one AUTOMATION_COMPLETE
// "error".
#include <signal.h>

#include <gtest/gtest.h>

#include "backend/automation/config_manager.h"
#include "backend/automation/task_records.h"
#include "backend/automation/worker.h"
#include "tests/integration/test_session_fixture.h"
#include "tests/integration/worker_portal_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

const std::string CASE_A = "0001234-08.2023.8.26.0100";
const std::string CASE_B = "0005678-90.2022.8.26.0100";

class WorkerSessionTest : public WorkerPortalTest {
protected:
    void SetUp() override {
        start_logged_in_portal();
        start_worker(download_only_settings(work / "downloads"));
    }

    void TearDown() override { stop_worker(60s); }

    bool logged(const std::string& level, const std::string& message) const {
        for (const auto& [name, payload] : seen) {
            if (name == "LOG" && payload[0] == level && payload[1] == message) return true;
        }
        return false;
    }
};

TEST_F(WorkerSessionTest, CaseFileDownloadedAndABrowserKilledDuringARunEndsItWithError) {
    const fs::path profile = machine.home.path() / "perfil";
    commands->put({AutomationCommand::LOGIN,
                   ordered_json{{"profile", profile.string()}, {"system", "esaj"}, {"headless", true}}});
    ASSERT_TRUE(wait_event(named("BROWSER_STARTED")));
    ASSERT_EQ(payloads("LOGIN_STATUS"), (std::vector<ordered_json>{true}));

    TaskChoices choices;
    choices.download_path = (work / "downloads").string();
    commands->put({AutomationCommand::PROCESS_CASE, build_task_record(CASE_A, choices)});
    ASSERT_TRUE(wait_event(named("TASK_FINISHED")));
    EXPECT_EQ(payloads("TASK_FINISHED").back()["status"], "ok");
    EXPECT_TRUE(payloads("CASE_ERROR").empty());
    // The first-instance case file is on disk, under the case's folder, with
    // its fixed name, and is a real PDF.
    std::vector<fs::path> pdfs;
    for (const auto& entry : fs::recursive_directory_iterator(work / "downloads")) {
        if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
    }
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_EQ(pdfs[0].filename(), "0001234-08.2023.8.26.0100_CPOPG.pdf");
    EXPECT_EQ(read_file(pdfs[0]).rfind("%PDF-", 0), 0u);
    EXPECT_GT(fs::file_size(pdfs[0]), 10240u);

    ASSERT_TRUE(wait_event([](const Event& e) { return e.first == "AUTOMATION_COMPLETE"; }));
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE").back(), "success");
    ASSERT_EQ(payloads("SESSION_REPORT").size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(payloads("SESSION_REPORT")[0].get<std::string>()));

    // A new run, held at its first check point (paused) with the browser still
    // open; meanwhile the user closes the browser (here: it is killed).
    seen.clear();
    worker->request_pause(true);
    commands->put({AutomationCommand::PROCESS_CASE, build_task_record(CASE_B, choices)});
    ASSERT_TRUE(wait_event(named("TASK_STARTED")));
    const auto pids = browser_pids_on_profile(profile);
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return browser_pids_on_profile(profile, /*helpers=*/true).empty(); }, 30s, 50ms));
    std::this_thread::sleep_for(1s);  // the pipe to the dead browser is seen closed
    worker->request_pause(false);
    ASSERT_TRUE(wait_event(named("AUTOMATION_COMPLETE")));
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[0], "error");
    ASSERT_TRUE(wait_event(named("TASK_FINISHED"), 60s));
    EXPECT_TRUE(logged("WARNING", "O navegador foi fechado externamente."));
    EXPECT_TRUE(logged("ERROR", "Automação interrompida devido ao fechamento do navegador."));
    EXPECT_EQ(payloads("LOGIN_STATUS"), (std::vector<ordered_json>{false}));
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE").size(), 1u);  // one run, one completion
    EXPECT_EQ(payloads("TASK_FINISHED").back()["status"], "error");

    // The next LOGIN starts a new browser.
    seen.clear();
    commands->put({AutomationCommand::LOGIN,
                   ordered_json{{"profile", profile.string()}, {"system", "esaj"}, {"headless", true}}});
    ASSERT_TRUE(wait_event(named("BROWSER_STARTED")));
    EXPECT_EQ(payloads("LOGIN_STATUS"), (std::vector<ordered_json>{true}));
    EXPECT_EQ(recorder->count(), 2u);
}

}  // namespace
}  // namespace kestrovan::test
