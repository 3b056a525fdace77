// The worker's command loop and event protocol: the event order of each task
// outcome, run start and finalisation, stop and pause, shutdown, and the
// browser session shipped until the browser layer exists.
#include <gtest/gtest.h>

#include "tests/unit/test_worker_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Three distinct case numbers, so each task gets its own case folder and its own events.
const std::string CASE_A = "0001234-08.2023.8.26.0100";
const std::string CASE_B = "0007654-32.2022.8.26.0224";
const std::string CASE_C = "1000001-11.2024.8.26.0001";

TEST_F(WorkerTest, DownloadsDoneGiveOkThenReportAndSuccess) {
    start_worker();
    const auto record = task(CASE_A);
    queue_task(record);
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));

    // The outline is the ordered list of event names seen so far. A clean task shows no error
    // events, and the run ends with a report before the completion event.
    EXPECT_EQ(outline(), (Outline{"TASK_STARTED", "UPDATE_PROGRESS", "TASK_FINISHED", "SESSION_REPORT",
                                  "AUTOMATION_COMPLETE"}));
    EXPECT_EQ(payloads("TASK_STARTED")[0], (ordered_json{{"task_key", record["task_key"]}, {"case", CASE_A}}));
    // The progress payload is the 1-based position of the task within the current run, followed by
    // the case line.
    EXPECT_EQ(payloads("UPDATE_PROGRESS")[0], ordered_json::array({1, CASE_A}));
    EXPECT_EQ(payloads("TASK_FINISHED")[0],
              (ordered_json{{"task_key", record["task_key"]}, {"status", "ok"}, {"case", CASE_A}}));
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[0], "success");

    const fs::path report = payloads("SESSION_REPORT")[0].get<std::string>();
    // The session report is written directly in the download root.
    EXPECT_EQ(report.parent_path(), root());
    EXPECT_TRUE(fs::is_regular_file(report));
    EXPECT_NE(read_file(report).find("Processo " + CASE_A), std::string::npos);

    // Only the selected module got a folder.
    EXPECT_TRUE(fs::is_directory(root() / CASE_A / "Autos_1Grau"));
    EXPECT_FALSE(fs::exists(root() / CASE_A / "Autos_2Grau"));
    EXPECT_FALSE(fs::exists(root() / CASE_A / "Midias"));
    // Tab tidying happens once per task here.
    EXPECT_EQ(script->with([](SessionScript& s) { return s.tab_tidies; }), 1);
}

TEST_F(WorkerTest, FailedModuleSendsCaseErrorBeforeTaskFinishedError) {
    // Both attempts of the module fail. The policy allows two, so the module is called twice
    // before the task is marked failed.
    script->results["autos_1g"] = {false, false};
    start_worker();
    queue_task(task(CASE_A));
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));

    // CASE_ERROR always precedes TASK_FINISHED, and a failed module still lets the run finish
    // normally with a report.
    EXPECT_EQ(outline(), (Outline{"TASK_STARTED", "UPDATE_PROGRESS", "CASE_ERROR", "TASK_FINISHED",
                                  "SESSION_REPORT", "AUTOMATION_COMPLETE"}));
    EXPECT_EQ(payloads("CASE_ERROR")[0],
              (ordered_json{{"case", CASE_A}, {"error", "Falha em módulo(s): Autos 1º Grau"}}));
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "error");
    EXPECT_EQ(script->module_keys(), (std::vector<std::string>{"autos_1g", "autos_1g"}));
}

TEST_F(WorkerTest, DiskBelow500MbFailsOnlyThatTaskAndWritesNoReport) {
    // This is one tenth of a MB short of the 500 MB minimum, so the check fails.
    free_bytes = 524183142;  // 499.9 MB
    start_worker();
    queue_task(task(CASE_A));
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));

    // The disk check runs before any progress event or module. A task that fails this way leaves
    // no report, but the run still completes with "success", because a failed task does not fail
    // the run.
    EXPECT_EQ(outline(), (Outline{"TASK_STARTED", "LOG:ERROR", "CASE_ERROR", "TASK_FINISHED", "AUTOMATION_COMPLETE"}));
    EXPECT_TRUE(logged("ERROR",
                       "Espaço em disco insuficiente: 499.9 MB livres (minimo: 500 MB). Libere espaço e tente novamente."));
    EXPECT_EQ(payloads("CASE_ERROR")[0],
              (ordered_json{{"case", CASE_A}, {"error", "Disco cheio (499.9 MB livres, minimo 500 MB)"}}));
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "error");
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[0], "success");
    EXPECT_TRUE(script->module_keys().empty());

    // Exactly 500 MB is enough.
    seen.clear();
    // Exactly the minimum passes, so the comparison lets the boundary through.
    free_bytes = static_cast<long long>(500 * MB);
    queue_task(task(CASE_B));
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));
    EXPECT_EQ(outline(), (Outline{"TASK_STARTED", "UPDATE_PROGRESS", "TASK_FINISHED", "SESSION_REPORT",
                                  "AUTOMATION_COMPLETE"}));
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "ok");
}

TEST_F(WorkerTest, UnreadableFreeSpacePassesTheCheck) {
    // A negative free-space reading means the size could not be read, and the check lets the task
    // through.
    free_bytes = -1;
    start_worker();
    queue_task(task(CASE_A));
    ASSERT_TRUE(wait_event("TASK_FINISHED"));
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "ok");
    EXPECT_EQ(count("CASE_ERROR"), 0);
}

TEST_F(WorkerTest, BrowserNotReadyAbortsEachQueuedTask) {
    script->ready = false;
    start_worker();
    queue_task(task(CASE_A));
    queue_task(task(CASE_B));
    // Each queued task gets its own TASK_FINISHED, so two are awaited.
    ASSERT_TRUE(wait_event("TASK_FINISHED", 2));
    collect_for(std::chrono::milliseconds(600));  // an aborted run is not finalised

    // With the browser not ready, every task aborts its own run: the completion event "error"
    // comes before that task's TASK_FINISHED, and the next task starts a fresh run.
    const Outline one{"TASK_STARTED", "LOG:ERROR", "AUTOMATION_COMPLETE", "TASK_FINISHED"};
    Outline both = one;
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_EQ(outline(), both);
    EXPECT_TRUE(logged("ERROR", "Navegador não está pronto. Parando automação."));
    for (const auto& reason : payloads("AUTOMATION_COMPLETE")) EXPECT_EQ(reason, "error");
    for (const auto& finished : payloads("TASK_FINISHED")) EXPECT_EQ(finished["status"], "error");
    // Once a run aborts, the worker reports that no automation is running.
    EXPECT_FALSE(worker->automation_running());
}

TEST_F(WorkerTest, ExpiredSessionAbortsRunAfterProgress) {
    script->logged_in = false;
    start_worker();
    queue_task(task(CASE_A));
    ASSERT_TRUE(wait_event("TASK_FINISHED"));
    collect_for(std::chrono::milliseconds(600));

    // The progress event is sent before the login check, so an expired session shows up after it.
    // The worker also reports the lost session with LOGIN_STATUS false, and no module runs.
    EXPECT_EQ(outline(), (Outline{"TASK_STARTED", "UPDATE_PROGRESS", "LOG:ERROR", "LOGIN_STATUS",
                                  "AUTOMATION_COMPLETE", "TASK_FINISHED"}));
    EXPECT_TRUE(logged("ERROR", "Sessão expirada durante a automação. Parando."));
    EXPECT_EQ(payloads("LOGIN_STATUS")[0], false);
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[0], "error");
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "error");
    EXPECT_TRUE(script->module_keys().empty());
}

TEST_F(WorkerTest, BrowserClosedDuringCaseIsHandledAsClosedFromOutside) {
    // A browser-layer error whose text shows a closed target is treated as the browser being
    // closed from outside, not as an ordinary failure.
    script->check_throws_layer_error = "Target closed: page has been closed";
    start_worker();
    queue_task(task(CASE_A));
    ASSERT_TRUE(wait_event("TASK_FINISHED"));

    EXPECT_EQ(outline(), (Outline{"TASK_STARTED", "UPDATE_PROGRESS", "LOGIN_STATUS", "LOG:ERROR",
                                  "AUTOMATION_COMPLETE", "TASK_FINISHED"}));
    EXPECT_TRUE(logged("WARNING", "O navegador foi fechado externamente."));
    EXPECT_TRUE(logged("ERROR", "Automação interrompida devido ao fechamento do navegador."));
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[0], "error");
    // The browser context is closed at least once while the worker handles the closed browser.
    EXPECT_GE(script->with([](SessionScript& s) { return s.context_closes; }), 1);
}

TEST_F(WorkerTest, StopDuringTaskStopsQueuedTasksAndNextRunStartsAfresh) {
    // The stop arrives while the first module is running. That task ends "stopped" instead of
    // "ok", and the second task is still started and finished as "stopped" without running any
    // module.
    script->on_module = [this](const ModuleWork&) { worker->request_stop(); };
    start_worker();
    queue_task(task(CASE_A));
    queue_task(task(CASE_B));
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));

    EXPECT_EQ(outline(), (Outline{"TASK_STARTED", "UPDATE_PROGRESS", "TASK_FINISHED", "TASK_STARTED",
                                  "TASK_FINISHED", "SESSION_REPORT", "AUTOMATION_COMPLETE"}));
    const auto finished = payloads("TASK_FINISHED");
    EXPECT_EQ(finished[0]["status"], "stopped");
    EXPECT_EQ(finished[1]["status"], "stopped");
    EXPECT_EQ(finished[1]["case"], CASE_B);
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[0], "stopped");
    EXPECT_EQ(count("CASE_ERROR"), 0);
    EXPECT_EQ(script->module_keys().size(), 1u);

    // A new task starts a new run: the stop is cleared and the count restarts.
    script->with([](SessionScript& s) {
        s.on_module = nullptr;
        return 0;
    });
    seen.clear();
    queue_task(task(CASE_C));
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));
    EXPECT_EQ(payloads("UPDATE_PROGRESS")[0], ordered_json::array({1, CASE_C}));
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "ok");
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[0], "success");
    // The stop flag is cleared when the new run starts, and the progress count begins again at 1.
    EXPECT_FALSE(worker->stop_requested());
}

TEST_F(WorkerTest, StopWhilePausedLiftsThePauseAndEndsTheTaskStopped) {
    // The first attempt fails and the second would succeed. The pause is requested during the
    // first attempt, so the worker holds at the check point before the retry.
    script->results["autos_1g"] = {false, true};
    script->on_module = [this](const ModuleWork&) { worker->request_pause(true); };
    start_worker();
    queue_task(task(CASE_A));
    // The first attempt failed; the worker now holds at the check point before the retry.
    ASSERT_TRUE(collect_until([](const std::vector<Event>& all) {
        for (const auto& e : all) {
            // LOG payloads are arrays whose second element is the message. The "tentativa=1/2"
            // line is written once the first attempt ends.
            if (e.first == "LOG" && e.second.at(1).get<std::string>().find("tentativa=1/2") != std::string::npos)
                return true;
        }
        return false;
    }));
    // The extra wait shows that the worker stays held: no task finishes and no second attempt
    // starts.
    collect_for(std::chrono::milliseconds(700));
    EXPECT_EQ(count("TASK_FINISHED"), 0);
    EXPECT_EQ(script->module_keys().size(), 1u);
    EXPECT_TRUE(worker->pause_requested());

    // A stop lifts the pause, and the held task ends "stopped" without retrying.
    worker->request_stop();
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));
    EXPECT_FALSE(worker->pause_requested());
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "stopped");
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[0], "stopped");
    EXPECT_EQ(count("CASE_ERROR"), 0);
    EXPECT_EQ(script->module_keys().size(), 1u);  // the retry never ran
}

TEST_F(WorkerTest, APauseLeftWhenARunEndsNeverHoldsTheNextRun) {
    // Paused during the last module (no check point follows it).
    script->on_module = [this](const ModuleWork&) { worker->request_pause(true); };
    start_worker();
    queue_task(task(CASE_A));
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[0], "success");
    EXPECT_FALSE(worker->pause_requested());

    // Paused after the run ended, before the next one (nobody lifts it).
    script->with([](SessionScript& s) {
        s.on_module = nullptr;
        return 0;
    });
    // A pause set between runs is cleared when the next run starts, so the second task runs to
    // completion.
    worker->request_pause(true);
    queue_task(task(CASE_B));
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE", 2));
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[1], "success");
    EXPECT_EQ(script->module_keys().size(), 2u);

    // Paused after a stop: the aborted or stopped run lifts it too.
    script->with([this](SessionScript& s) {
        // Both a stop and a pause are requested. The stopped run must clear the pause as well.
        s.on_module = [this](const ModuleWork&) {
            worker->request_stop();
            worker->request_pause(true);
        };
        return 0;
    });
    queue_task(task(CASE_C));
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE", 3));
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[2], "stopped");
    EXPECT_FALSE(worker->pause_requested());
}

// The login throws, so LOGIN_STATUS reports false and no BROWSER_STARTED event is sent. The
// exception is logged by the loop's general handler, and the worker thread keeps running.
TEST_F(WorkerTest, ALoginThatFailsWithAnExceptionReportsNoSession) {
    script->login_throws = true;
    start_worker();
    commands->put({AutomationCommand::LOGIN, ordered_json{{"profile", ""}, {"system", "esaj"}}});
    ASSERT_TRUE(wait_event("LOGIN_STATUS"));
    EXPECT_EQ(payloads("LOGIN_STATUS")[0], false);
    EXPECT_EQ(count("BROWSER_STARTED"), 0);
    ASSERT_TRUE(collect_until([&](const std::vector<Event>&) {
        return logged("ERROR", "Erro crítico no loop do worker: Browser closed before the first page");
    }));
    EXPECT_TRUE(worker->is_alive());
}

// All commands are queued before the thread starts, so the shutdown is handled only after the
// three tasks. The worker exits without a completion event or report, and it stops the layer and
// closes the context exactly once each.
TEST_F(WorkerTest, ThreeTasksThenShutdownRunAllWithoutFinalisation) {
    queue_task(task(CASE_A));
    queue_task(task(CASE_B));
    queue_task(task(CASE_C));
    commands->put({AutomationCommand::SHUTDOWN, nullptr});
    start_worker();
    ASSERT_TRUE(worker->join_for(std::chrono::seconds(20)));
    EXPECT_FALSE(worker->is_alive());
    while (auto e = events->try_get()) seen.push_back(std::move(*e));

    const auto finished = payloads("TASK_FINISHED");
    ASSERT_EQ(finished.size(), 3u);
    for (const auto& f : finished) EXPECT_EQ(f["status"], "ok");
    EXPECT_EQ(count("AUTOMATION_COMPLETE"), 0);
    EXPECT_EQ(count("SESSION_REPORT"), 0);
    EXPECT_TRUE(logged("INFO", "Comando de desligamento recebido."));
    EXPECT_EQ(script->with([](SessionScript& s) { return s.layer_stops; }), 1);
    EXPECT_EQ(script->with([](SessionScript& s) { return s.context_closes; }), 1);
}

// A login by itself never starts a run, so idling after it produces no completion event.
TEST_F(WorkerTest, IdleWorkerNeverFinalises) {
    start_worker();
    commands->put({AutomationCommand::LOGIN, ordered_json{{"profile", ""}, {"system", "esaj"}}});
    ASSERT_TRUE(wait_event("LOGIN_STATUS"));
    collect_for(std::chrono::milliseconds(800));
    EXPECT_EQ(count("AUTOMATION_COMPLETE"), 0);
    EXPECT_FALSE(worker->get_runtime_metrics()["automation_running"].get<bool>());
}

// A task without a "case" field fails inside the worker loop. Its TASK_FINISHED with an empty case
// comes first, then the loop's general error log, then the run aborts with "error".
TEST_F(WorkerTest, TaskWithoutCaseFinishesWithErrorAndAbortsTheRun) {
    start_worker();
    queue_task(ordered_json{{"task_key", "k1"}, {"system", "esaj"}});
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));
    EXPECT_EQ(outline(), (Outline{"TASK_STARTED", "TASK_FINISHED", "LOG:ERROR", "AUTOMATION_COMPLETE"}));
    EXPECT_EQ(payloads("TASK_FINISHED")[0], (ordered_json{{"task_key", "k1"}, {"status", "error"}, {"case", ""}}));
    EXPECT_EQ(logs("ERROR")[0].rfind("Erro crítico no loop do worker: ", 0), 0u);
    EXPECT_EQ(payloads("AUTOMATION_COMPLETE")[0], "error");
}

// With an empty task key, no TASK_STARTED or TASK_FINISHED event is sent, but the module still
// runs and the run is finalised.
TEST_F(WorkerTest, EmptyTaskKeyRunsTheTaskWithoutTaskEvents) {
    start_worker();
    auto record = task(CASE_A);
    record["task_key"] = "";
    queue_task(record);
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));
    EXPECT_EQ(outline(), (Outline{"UPDATE_PROGRESS", "SESSION_REPORT", "AUTOMATION_COMPLETE"}));
    EXPECT_EQ(script->module_keys(), (std::vector<std::string>{"autos_1g"}));
}

TEST_F(WorkerTest, LoginRecordSetsTheSystemAndBareTextKeepsIt) {
    start_worker();
    // The system in a login record is trimmed and lower-cased: " EPROC " becomes "eproc".
    commands->put({AutomationCommand::LOGIN, ordered_json{{"profile", "/perfil/a"}, {"system", " EPROC "}}});
    ASSERT_TRUE(wait_event("LOGIN_STATUS"));
    EXPECT_EQ(worker->system_key(), "eproc");

    // A login sent as bare profile text keeps the system from the earlier record, and it is not
    // run headless.
    commands->put({AutomationCommand::LOGIN, "/perfil/b"});
    ASSERT_TRUE(wait_event("LOGIN_STATUS", 2));
    EXPECT_EQ(worker->system_key(), "eproc");
    const auto logins = script->with([](SessionScript& s) { return s.logins; });
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].profile, "/perfil/a");
    EXPECT_EQ(logins[1].profile, "/perfil/b");
    EXPECT_FALSE(logins[1].headless);
}

TEST_F(WorkerTest, LayerThatCannotStartEndsTheThreadAfterCleanUp) {
    // The browser layer throws on start. The thread logs the fatal error, still stops the layer
    // once, and exits without taking the queued task.
    script->start_throws = true;
    queue_task(task(CASE_A));
    start_worker();
    ASSERT_TRUE(worker->join_for(std::chrono::seconds(20)));
    while (auto e = events->try_get()) seen.push_back(std::move(*e));
    EXPECT_EQ(outline(), (Outline{"LOG:ERROR"}));
    EXPECT_EQ(logs("ERROR")[0], "Falha fatal na thread do worker: Executable doesn't exist at /nenhum/chrome");
    EXPECT_TRUE(logged("INFO", "Worker de automação finalizado."));
    EXPECT_EQ(script->with([](SessionScript& s) { return s.layer_stops; }), 1);
    EXPECT_TRUE(script->module_keys().empty());
}

// The session shipped while the engine has no browser layer: browser commands
// fail plainly and no download is ever reported as done.
class DefaultSessionWorkerTest : public WorkerTest {
protected:
    // Only settings are passed in, so the worker falls back to its default session, which cannot
    // reach the portal.
    void start_default_worker() {
        WorkerDependencies deps;
        deps.settings = settings;
        worker = std::make_unique<AutomationWorker>(commands, events, config, std::move(deps));
        worker->start();
    }
};

TEST_F(DefaultSessionWorkerTest, BrowserCommandsReportTheMissingSession) {
    start_default_worker();
    commands->put({AutomationCommand::LOGIN, ordered_json{{"profile", ""}, {"system", "esaj"}}});
    commands->put({AutomationCommand::CHECK_LOGIN, nullptr});
    commands->put({AutomationCommand::SET_COOKIES, ordered_json::array()});
    ASSERT_TRUE(wait_event("LOGIN_STATUS", 3));
    // Each of the three browser commands logs the unavailable-session error, then reports
    // LOGIN_STATUS false.
    EXPECT_EQ(outline(), (Outline{"LOG:ERROR", "LOGIN_STATUS", "LOG:ERROR", "LOGIN_STATUS", "LOG:ERROR",
                                  "LOGIN_STATUS"}));
    for (const auto& status : payloads("LOGIN_STATUS")) EXPECT_EQ(status, false);
    EXPECT_EQ(logs("ERROR")[0], UnavailablePortalSession::UNAVAILABLE_MESSAGE);
    EXPECT_EQ(count("BROWSER_STARTED"), 0);

    seen.clear();
    queue_task(task(CASE_A));
    ASSERT_TRUE(wait_event("TASK_FINISHED"));
    // A task aborts the run just as when the browser is not ready, and no case folder is created.
    EXPECT_EQ(outline(), (Outline{"TASK_STARTED", "LOG:ERROR", "AUTOMATION_COMPLETE", "TASK_FINISHED"}));
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "error");
    EXPECT_FALSE(fs::exists(root() / CASE_A));
}

TEST(BlockingQueue, DeliversInOrderAcrossThreadsAndTimesOutWhenEmpty) {
    BlockingQueue<int> queue;
    // With the queue empty, a timed get returns nothing after the timeout and try_get returns
    // nothing at once.
    EXPECT_FALSE(queue.get(std::chrono::milliseconds(20)).has_value());
    EXPECT_FALSE(queue.try_get().has_value());
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) queue.put(i);
    });
    std::vector<int> got;
    while (got.size() < 1000) {
        if (auto v = queue.get(std::chrono::seconds(10))) {
            got.push_back(*v);
        } else {
            // The break stops the loop if a get times out, so a lost item fails the size check
            // below instead of hanging.
            break;
        }
    }
    producer.join();
    ASSERT_EQ(got.size(), 1000u);
    // Items arrive in the order they were put, even from another thread.
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace kestrovan::test
