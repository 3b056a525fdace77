// The batch runner of kestrovan-cli driven in-process: case list to task
// records, the session wait, one JSON line per event and the exit status,
// with the scripted browser session in place of a browser.
#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "backend/automation/audit.h"
#include "backend/automation/task_records.h"
#include "cli/cli_runner.h"
#include "tests/support/test_support.h"
#include "tests/unit/test_worker_fake_session.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Two distinct case numbers; tests match them against the "case" field of TASK_STARTED and against
// the folders made under the download folder.
const std::string CASE_A = "0001234-13.2020.8.26.0100";
const std::string CASE_B = "0007654-32.2022.8.26.0224";
// Cases of a session report, each ending another way.
const std::string RETRY_OK = "0002002-94.2024.8.26.0100";
const std::string RETRY_PDF_ERROR = "0003003-17.2024.8.26.0100";
const std::string RETRY_MEDIA_ONLY = "0004004-37.2024.8.26.0100";
const std::string RETRY_NOTHING = "0001234-08.2023.8.26.0100";
const std::string RETRY_CUT_SHORT = "1007890-95.2022.8.26.0100";

// Each test sets options, settings, hooks or the script, then calls run(), which drives
// cli::run_cli in-process on string streams and keeps stdout as parsed JSON lines and stderr as
// text for the checks.
class CliRunnerTest : public ::testing::Test {
protected:
    // Every path points into the test's temporary folder. A cases_file of "-" makes the runner
    // take the case list from the input stream that run() passes in; the retry tests clear it and
    // feed an empty list.
    void SetUp() override {
        settings.DOWNLOAD_ONLY_MODE = true;
        settings.DEFAULT_DOWNLOAD_ROOT = dir / "padrao";
        settings.SCRIPT_DIR = dir / "app";
        fs::create_directories(settings.SCRIPT_DIR);
        options.program_dir = (dir / "programa").string();
        options.download_dir = (dir / "downloads").string();
        options.cases_file = "-";
    }

    // Hooks are copied from base_hooks on every call, so limits or the interrupted pointer set by
    // a test apply to later runs too. make_session takes precedence over the scripted session;
    // with neither, make_dependencies keeps whatever base_hooks holds.
    int run(const std::string& case_list, bool scripted = true) {
        cli::RunnerHooks hooks = base_hooks;
        hooks.settings = settings;
        hooks.browser_start_grace = std::chrono::milliseconds(200);
        if (make_session) {
            // The lambda reads make_session when the runner calls it, so a test may swap the
            // factory between two runs.
            hooks.make_dependencies = [this] {
                WorkerDependencies deps;
                deps.session = make_session();
                return deps;
            };
        } else if (scripted) {
            hooks.make_dependencies = [this] {
                WorkerDependencies deps;
                // The session gets the fixture's shared script, so what it records (logins, works)
                // can still be read through script after run() returns.
                deps.session = std::make_unique<test::ScriptedSession>(script);
                return deps;
            };
        }
        std::istringstream in(case_list);
        std::ostringstream out;
        std::ostringstream err;
        const int status = cli::run_cli(options, in, out, err, hooks);
        // Output of the previous run is dropped first, so a test that calls run() twice checks
        // only the second run's lines.
        err_text = err.str();
        lines.clear();
        std::istringstream text(out.str());
        // ordered_json::parse throws on any stdout line that is not JSON, so a stray text line on
        // stdout fails the test.
        for (std::string line; std::getline(text, line);) lines.push_back(ordered_json::parse(line));
        return status;
    }

    // Collects the payload of every line whose "event" equals name, in output order; an empty
    // result means the event never came.
    std::vector<ordered_json> events(const std::string& name) const {
        std::vector<ordered_json> out;
        for (const auto& l : lines) {
            if (l["event"] == name) out.push_back(l["payload"]);
        }
        return out;
    }

    test::TempDir dir;
    EngineSettings settings;
    cli::CliOptions options;
    cli::RunnerHooks base_hooks;
    std::function<std::unique_ptr<PortalSession>()> make_session;  // instead of the scripted session
    // Tests set results, logged_in or callbacks on the script before run() and read what the
    // session recorded afterwards through with().
    std::shared_ptr<test::SessionScript> script = std::make_shared<test::SessionScript>();
    std::vector<ordered_json> lines;
    std::string err_text;
};

TEST_F(CliRunnerTest, AllTasksOkExitZeroWithEveryEventAsAJsonLine) {
    options.profile = "/perfis/escritorio";
    options.headless = true;
    // The leading spaces and the "Proc. " prefix do not hide the case number, so the second line
    // counts as a repeat of CASE_A. The blank line and "abc" add no task, which leaves two tasks.
    const std::string list = "  " + CASE_A + "\nProc. " + CASE_A + "\n\nabc\n" + CASE_B + "\n";
    EXPECT_EQ(run(list), 0) << err_text;

    for (const auto& l : lines) {
        // ordered_json keeps insertion order, so begin().key() checks that "event" is the first of
        // exactly two keys.
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l.begin().key(), "event");
        EXPECT_TRUE(l.contains("payload"));
    }
    ASSERT_FALSE(events("LOG").empty());
    for (const auto& p : events("LOG")) EXPECT_TRUE(p.is_array() && p.size() == 2) << p;
    // One BROWSER_STARTED with a null payload and one LOGIN_STATUS of true: the scripted session
    // is logged in, so no CHECK_LOGIN follows.
    EXPECT_EQ(events("BROWSER_STARTED"), (std::vector<ordered_json>{nullptr}));
    EXPECT_EQ(events("LOGIN_STATUS"), (std::vector<ordered_json>{true}));

    // Only download_path is set here, so CASE_A's task key must equal the key built from default
    // choices plus this folder.
    TaskChoices choices;
    choices.download_path = (dir / "downloads").string();
    const auto started = events("TASK_STARTED");
    ASSERT_EQ(started.size(), 2u);  // the duplicate line and the line without digits are dropped
    EXPECT_NE(err_text.find("kestrovan-cli: linha ignorada: abc (sem número de processo)\n"), std::string::npos)
        << err_text;
    EXPECT_NE(err_text.find("kestrovan-cli: Todos os 2 processos concluídos!\n"), std::string::npos) << err_text;
    EXPECT_EQ(started[0], (ordered_json{{"task_key", _build_task_key(CASE_A, choices)}, {"case", CASE_A}}));
    EXPECT_EQ(started[1]["case"], CASE_B);
    EXPECT_EQ(events("AUTOMATION_COMPLETE"), (std::vector<ordered_json>{"success"}));
    EXPECT_EQ(lines.back()["event"], "LOG");  // the worker's last line after shutdown

    // Exactly one login, carrying the profile and headless flag from the options.
    const auto logins = script->with([](test::SessionScript& s) { return s.logins; });
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].profile, "/perfis/escritorio");
    EXPECT_TRUE(logins[0].headless);
    // The module's folder for CASE_B is made under the chosen download folder, named after the
    // case.
    EXPECT_TRUE(fs::is_directory(dir / "downloads" / CASE_B / "Autos_1Grau"));
}

TEST_F(CliRunnerTest, AnyTaskNotOkExitsOne) {
    script->results["autos_1g"] = {true, false, false};  // first case ok, second fails twice
    // Exit 1 as soon as any task is not ok. The closing line counts ok, error and interrupted
    // tasks, and the "concluídos!" line is written only when every task succeeded.
    EXPECT_EQ(run(CASE_A + "\n" + CASE_B + "\n"), 1);
    const auto finished = events("TASK_FINISHED");
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0]["status"], "ok");
    EXPECT_EQ(finished[1]["status"], "error");
    EXPECT_NE(err_text.find("kestrovan-cli: Processos: 1 OK, 1 com erro, 0 interrompido(s), de 2.\n"), std::string::npos)
        << err_text;
    EXPECT_EQ(err_text.find("concluídos!"), std::string::npos) << err_text;
}

TEST_F(CliRunnerTest, SessionNotConfirmedAfterTheWaitQueuesNothing) {
    script->logged_in = false;
    // A zero wait leaves room for a single check before the runner gives up.
    options.login_wait_seconds = 0;
    // Exit 1, no task is started, and the reason goes to stderr.
    EXPECT_EQ(run(CASE_A + "\n"), 1);
    EXPECT_EQ(events("LOGIN_STATUS"), (std::vector<ordered_json>{false, false}));  // LOGIN, then one CHECK_LOGIN
    EXPECT_TRUE(events("TASK_STARTED").empty());
    EXPECT_NE(err_text.find("sessão do portal não confirmada"), std::string::npos) << err_text;
}

TEST_F(CliRunnerTest, LoginByHandDuringTheWaitLetsTheRunGoOn) {
    script->logged_in = false;
    // The user logs in after the browser opened. A plain pointer: the script
    // holds this callback, and a shared one would keep the script alive forever.
    script->after_login = [s = script.get()] { s->logged_in = true; };
    // The 0.2 s wait leaves time for a CHECK_LOGIN after LOGIN; after_login has set logged_in by
    // then, so that check reports true and the run goes on.
    options.login_wait_seconds = 0.2;
    EXPECT_EQ(run(CASE_A + "\n"), 0) << err_text;
    EXPECT_EQ(events("LOGIN_STATUS"), (std::vector<ordered_json>{false, true}));
    EXPECT_EQ(events("TASK_FINISHED").size(), 1u);
}

TEST_F(CliRunnerTest, WithoutABrowserSessionTheRunEndsWithTheSessionError) {
    // With no session factory the runner emits LOGIN_STATUS false and no BROWSER_STARTED, and it
    // ends with exit 1 before queueing any task.
    EXPECT_EQ(run(CASE_A + "\n", /*scripted=*/false), 1);
    EXPECT_EQ(events("LOGIN_STATUS"), (std::vector<ordered_json>{false}));
    EXPECT_TRUE(events("BROWSER_STARTED").empty());
    EXPECT_TRUE(events("TASK_STARTED").empty());
    EXPECT_NE(err_text.find("o navegador não foi iniciado"), std::string::npos) << err_text;
    // The download folder was made and tried before the browser; nothing is left in it.
    ASSERT_TRUE(fs::is_directory(dir / "downloads"));
    EXPECT_TRUE(fs::is_empty(dir / "downloads"));
}

TEST_F(CliRunnerTest, AnUnusableDownloadFolderIsBadInputBeforeAnyBrowser) {
    // A plain file stands where a folder is expected. Both the file itself and a path beneath it
    // must be refused with exit 2, with no stdout line and no login.
    test::write_file(dir / "arquivo", "not a folder");
    for (const fs::path& folder : {dir / "arquivo", dir / "arquivo" / "downloads"}) {
        options.download_dir = folder.string();
        EXPECT_EQ(run(CASE_A + "\n"), 2) << folder;
        EXPECT_TRUE(lines.empty());
        EXPECT_NE(err_text.find("pasta de download inutilizável: " + folder.string()), std::string::npos) << err_text;
        EXPECT_TRUE(script->with([](test::SessionScript& s) { return s.logins.empty(); }));
    }
}

// A browser session whose LOGIN never gets an answer (a launch hung).
class UnansweredSession final : public PortalSession {
public:
    std::string start_layer() override { return "sessão de teste"; }
    // Nothing is emitted here, so the runner never hears back about LOGIN and only
    // session_answer_limit ends its wait.
    void _handle_login(const LoginRequest&) override {}
    void _handle_check_login() override {}
    void _handle_set_cookies(const ordered_json&) override {}
    bool is_ready() override { return true; }
    bool _check_login_status() override { return true; }
    bool _execute_download_autos(const ModuleWork&) override { return true; }
    bool _execute_download_media(const ModuleWork&) override { return true; }
    void _sanitize_browser_tabs() override {}
    void save_debug_screenshot(const std::string&, const std::string&) override {}
    void close_context() override {}
    void stop_layer() override {}
    void close_http_session() override {}
};

TEST_F(CliRunnerTest, EveryWaitOfTheRunnerEnds) {
    // LOGIN without an answer.
    make_session = [] { return std::make_unique<UnansweredSession>(); };
    // This limit stays in base_hooks and also applies to the second run below.
    base_hooks.session_answer_limit = std::chrono::milliseconds(300);
    EXPECT_EQ(run(CASE_A + "\n"), 1);
    EXPECT_TRUE(events("TASK_STARTED").empty());
    EXPECT_NE(err_text.find("o navegador não respondeu"), std::string::npos) << err_text;

    // A run whose worker stays silent: asked to stop, then left behind.
    make_session = nullptr;
    base_hooks.run_silence_limit = std::chrono::milliseconds(300);
    // Each module sleeps 2 s with no event, well past the 300 ms silence limit. The runner asks it
    // to stop, then stops waiting for it; the limit is printed in whole seconds, so 300 ms shows
    // as "0 s".
    script->on_module = [](const ModuleWork&) { std::this_thread::sleep_for(std::chrono::seconds(2)); };
    EXPECT_EQ(run(CASE_A + "\n"), 1);
    EXPECT_NE(err_text.find("nenhum evento do motor em 0 s; parando a automação..."), std::string::npos) << err_text;
    EXPECT_NE(err_text.find("encerrando sem ele"), std::string::npos) << err_text;
    EXPECT_EQ(err_text.find("concluídos!"), std::string::npos) << err_text;
}

// A browser session during whose work the user presses Ctrl-C (sets the
// runner's interrupted flag) at one moment, and then goes on until the worker
// has been asked to stop, as a long wait of a real flow would.
class CtrlCSession final : public PortalSession {
public:
    enum class When { LOGIN_WAIT, AFTER_LOGIN, DURING_RUN };
    // Holds a reference to the test's flag, which must outlive the session; the atomic in the test
    // body lasts through every run of the loop.
    CtrlCSession(std::atomic<bool>& interrupted, When when) : interrupted_(interrupted), when_(when) {}

    std::string start_layer() override { return "sessão de teste"; }
    void _handle_login(const LoginRequest&) override {
        // Emits through host_ as a real session would. LOGIN_STATUS is false only for LOGIN_WAIT,
        // which puts the runner into its login wait.
        host_->emit(event::BROWSER_STARTED, nullptr);
        host_->emit(event::LOGIN_STATUS, when_ != When::LOGIN_WAIT);
        // LOGIN_WAIT: the login by hand has begun; AFTER_LOGIN: the session is
        // confirmed and the worker is still busy with LOGIN, so no run has
        // started when the stop comes.
        if (when_ != When::DURING_RUN) _press_and_wait();
    }
    // Answers every check the same way, so under LOGIN_WAIT the session is never confirmed and
    // only the Ctrl-C ends the wait.
    void _handle_check_login() override { host_->emit(event::LOGIN_STATUS, when_ != When::LOGIN_WAIT); }
    void _handle_set_cookies(const ordered_json&) override {}
    bool is_ready() override { return true; }
    bool _check_login_status() override { return true; }
    // Under DURING_RUN the first download sets the flag. Every later call, and every call in the
    // other modes where pressed_ was set during LOGIN, only waits for the stop.
    bool _execute_download_autos(const ModuleWork&) override {
        if (!pressed_) {
            _press_and_wait();
        } else {
            _wait_for_stop();
        }
        return true;
    }
    bool _execute_download_media(const ModuleWork&) override { return true; }
    void _sanitize_browser_tabs() override {}
    void save_debug_screenshot(const std::string&, const std::string&) override {}
    void close_context() override {}
    void stop_layer() override {}
    void close_http_session() override {}

private:
    // pressed_ is set before the flag so a later download call only waits. The call then blocks
    // until the host reports stop_requested, for at most 20 s.
    void _press_and_wait() {
        pressed_ = true;
        interrupted_ = true;
        _wait_for_stop();
    }
    void _wait_for_stop() { test::wait_for([this] { return host_->stop_requested(); }, std::chrono::seconds(20)); }
    std::atomic<bool>& interrupted_;
    When when_;
    bool pressed_ = false;
};

TEST_F(CliRunnerTest, ACtrlCIsNeverLost) {
    using When = CtrlCSession::When;
    // Passed to the runner through base_hooks.interrupted; setting it is how the session simulates
    // the key press.
    std::atomic<bool> interrupted{false};
    base_hooks.interrupted = &interrupted;
    // With a 600 s login wait, the test finishes in time only if the Ctrl-C ends the wait. An
    // interval of 0 makes the runner check again without pausing.
    options.login_wait_seconds = 600;
    options.login_check_interval_seconds = 0;
    for (const When when : {When::LOGIN_WAIT, When::AFTER_LOGIN, When::DURING_RUN}) {
        SCOPED_TRACE(static_cast<int>(when));
        // Reset on every pass so one moment's press does not carry into the next.
        interrupted = false;
        // The flag is captured by reference so the session sets the same atomic the runner reads;
        // when is captured by value.
        make_session = [&interrupted, when] { return std::make_unique<CtrlCSession>(interrupted, when); };
        // An interruption always gives exit 1, whenever it comes.
        EXPECT_EQ(run(CASE_A + "\n" + CASE_B + "\n"), 1);
        // Never a successful run: no task ends ok.
        for (const auto& p : events("TASK_FINISHED")) EXPECT_EQ(p["status"], "stopped");
        for (const auto& reason : events("AUTOMATION_COMPLETE")) EXPECT_EQ(reason, "stopped");
        EXPECT_NE(err_text.find("interrompido"), std::string::npos) << err_text;
        if (when == When::DURING_RUN) {
            // The task under way and the queued one end stopped, and the closing line counts them.
            EXPECT_EQ(events("TASK_FINISHED").size(), 2u);
            EXPECT_EQ(events("AUTOMATION_COMPLETE"), (std::vector<ordered_json>{"stopped"}));
            EXPECT_NE(err_text.find("kestrovan-cli: Processos: 0 OK, 0 com erro, 2 interrompido(s), de 2.\n"),
                      std::string::npos)
                << err_text;
        } else if (when == When::LOGIN_WAIT) {
            EXPECT_TRUE(events("TASK_STARTED").empty());
            EXPECT_NE(err_text.find("interrompido antes do início dos downloads"), std::string::npos) << err_text;
        }
    }
}

TEST_F(CliRunnerTest, SkipExistingLeavesOutCasesAlreadyDownloaded) {
    // A non-empty case file already in CASE_A's module folder makes it count as downloaded.
    test::write_file(dir / "downloads" / CASE_A / "Autos_1Grau" / "autos.pdf", std::string(2000, 'x'));
    options.skip_existing = true;
    EXPECT_EQ(run(CASE_A + "\n" + CASE_B + "\n"), 0) << err_text;
    const auto started = events("TASK_STARTED");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["case"], CASE_B);
    EXPECT_NE(err_text.find("Pulando (ja baixado): " + CASE_A), std::string::npos) << err_text;

    // Everything already there: nothing starts at all.
    EXPECT_EQ(run(CASE_A + "\n"), 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_NE(err_text.find("Todos os processos ja foram baixados anteriormente!"), std::string::npos);
}

TEST_F(CliRunnerTest, UnsetChoicesComeFromTheConfigurationFile) {
    // The configuration is read from backend/config.ini under program_dir. It supplies the
    // download folder, because download_dir is unset below, and the target system.
    test::write_file(dir / "programa" / "backend" / "config.ini",
                     "[Paths]\ndownloads_dir = " + (dir / "do_config").string() + "\n\n[System]\ntarget = eproc\n");
    options.download_dir.reset();
    options.modules = {"autos_1g", "midias"};
    EXPECT_EQ(run(CASE_A + "\n"), 0) << err_text;
    const auto works = script->with([](test::SessionScript& s) { return s.works; });
    // Two modules asked for give two module works for the single case.
    ASSERT_EQ(works.size(), 2u);
    EXPECT_EQ(works[0].case_options["system"], "eproc");
    EXPECT_EQ(works[0].folder, dir / "do_config" / CASE_A / "Autos_1Grau");
    // rfind at position 0 checks a prefix: the key starts with the case, the configured system and
    // the modules joined by '+'.
    EXPECT_EQ(events("TASK_STARTED")[0]["task_key"].get<std::string>().rfind(CASE_A + "|eproc|autos_1g+midias|", 0),
              0u);
}


// ---------------------------------------------------------------- --retry-failed

// A session report as the engine writes it at the end of a run: one case per
// way a case can end.
fs::path write_session_report(const fs::path& folder, const fs::path& file_dir) {
    SessionAudit audit;
    // Real files with content, so the OK entries point at stored files.
    test::write_file(file_dir / "a.pdf", std::string(3000, 'x'));
    test::write_file(file_dir / "m.mp3", std::string(500, 'x'));
    audit.add_process(RETRY_OK);  // case file stored
    audit.update_pdf_status(RETRY_OK, "OK", file_dir / "a.pdf");
    audit.finish_process(RETRY_OK);
    audit.add_process(RETRY_PDF_ERROR);  // case file refused
    audit.update_pdf_status(RETRY_PDF_ERROR, "ERRO", std::nullopt, "Arquivo corrompido ou vazio");
    audit.finish_process(RETRY_PDF_ERROR);
    audit.add_process(RETRY_MEDIA_ONLY);  // recordings only, stored
    audit.add_media(RETRY_MEDIA_ONLY, "m.mp3", file_dir / "m.mp3");
    audit.finish_process(RETRY_MEDIA_ONLY);
    audit.add_process(RETRY_NOTHING);  // not found: nothing arrived
    audit.finish_process(RETRY_NOTHING);
    // Added without finish_process, so the report shows this case as never finished.
    audit.add_process(RETRY_CUT_SHORT);  // the browser failed in the middle of the case
    audit.update_pdf_status(RETRY_CUT_SHORT, "OK", file_dir / "a.pdf");
    fs::create_directories(folder);
    const auto text_report = audit.generate_report(folder);
    // An empty path tells the caller that no report was written; the test asserts it is not empty.
    if (!text_report) return {};
    // The JSON report sits beside the text report with the same stem.
    return fs::path(*text_report).replace_extension(".json");
}

TEST_F(CliRunnerTest, RetryFailedRunsTheCasesOfTheReportThatDidNotEndWell) {
    const fs::path report = write_session_report(dir / "relatorios", dir / "arquivos");
    ASSERT_FALSE(report.empty());
    // With no cases file, the list comes from the report alone; run("") feeds empty input.
    options.cases_file.clear();
    options.retry_failed = report.string();
    EXPECT_EQ(run(""), 0) << err_text;
    std::vector<std::string> started;
    for (const auto& p : events("TASK_STARTED")) started.push_back(p["case"].get<std::string>());
    // The stored case and the media-only case are left out; the three others run in the order the
    // report holds them.
    EXPECT_EQ(started, (std::vector<std::string>{RETRY_PDF_ERROR, RETRY_NOTHING, RETRY_CUT_SHORT}));
    EXPECT_NE(err_text.find("kestrovan-cli: repetindo 3 processo(s) com erro do relatório " + report.string() + ".\n"),
              std::string::npos)
        << err_text;
}

TEST_F(CliRunnerTest, RetryFailedWithNothingToRetryStartsNothing) {
    SessionAudit audit;
    audit.add_process(RETRY_OK);
    // The only case ended OK, so the report has nothing to retry.
    audit.update_pdf_status(RETRY_OK, "OK");
    audit.finish_process(RETRY_OK);
    fs::create_directories(dir / "relatorios");
    const auto text_report = audit.generate_report(dir / "relatorios");
    ASSERT_TRUE(text_report.has_value());
    options.cases_file.clear();
    options.retry_failed = fs::path(*text_report).replace_extension(".json").string();
    EXPECT_EQ(run(""), 0) << err_text;
    EXPECT_TRUE(lines.empty());
    // stderr holds exactly this one line; stdout is empty and no login happened.
    EXPECT_EQ(err_text, "kestrovan-cli: nenhum processo com erro no relatório de sessão: " + *options.retry_failed + "\n");
    EXPECT_TRUE(script->with([](test::SessionScript& s) { return s.logins.empty(); }));
}

// A file that is not a session report is bad input: one line saying why, no browser.
TEST_F(CliRunnerTest, RetryFailedRefusesWhatIsNotASessionReport) {
    // A minimal entry that passes the checks, so the rows that wrap it fail only because of their
    // outer shape.
    const std::string entry_ok = R"({"end_time": "2026-02-01 10:00:00", "pdf_status": "ERRO", "medias": [], "errors": []})";
    // Each row gives a file name, its content, and a piece of the message that must appear on
    // stderr.
    const struct {
        const char* name;
        std::string text;  // absent file when empty
        std::string why;
    } rows[] = {
        {"missing", "", "relatório de sessão não encontrado ou não é um arquivo: "},
        {"text_report", "RELATÓRIO DE SESSÃO - KESTROVAN\n", "o relatório de sessão não é JSON válido"},
        {"truncated", R"({"processes": {"0001": )", "o relatório de sessão não é JSON válido"},
        {"not_utf8", "{\"processes\": {\"\xE9\": " + entry_ok + "}}", "o relatório de sessão não é JSON válido"},
        {"an_array", "[" + entry_ok + "]", "relatório de sessão inválido: não é um relatório de sessão (esperado um objeto JSON)"},
        {"history_file", R"([{"processo": "0001", "status": "ERRO"}])", "(esperado um objeto JSON)"},
        {"no_processes", R"({"session_start": "2026-02-01T10:00:00"})", "(falta o objeto \"processes\")"},
        {"processes_a_list", R"({"processes": []})", "(falta o objeto \"processes\")"},
        {"entry_not_object", R"({"processes": {"0001": "ERRO"}})", "processo \"0001\" não é um objeto"},
        {"no_status", R"({"processes": {"0001": {"end_time": null, "medias": [], "errors": []}}})",
         "processo \"0001\" sem \"pdf_status\""},
        {"unknown_status", R"({"processes": {"0001": {"end_time": null, "pdf_status": "FALHOU", "medias": [], "errors": []}}})",
         "processo \"0001\" com \"pdf_status\" desconhecido: FALHOU"},
        {"errors_not_list", R"({"processes": {"0001": {"end_time": null, "pdf_status": "OK", "medias": [], "errors": "x"}}})",
         "processo \"0001\" sem a lista \"errors\""},
        {"no_end_time", R"({"processes": {"0001": {"pdf_status": "OK", "medias": [], "errors": []}}})",
         "processo \"0001\" sem \"end_time\""},
    };
    options.cases_file.clear();
    for (const auto& row : rows) {
        const fs::path file = dir / (std::string(row.name) + ".json");
        // The "missing" row writes no file, so the path does not exist.
        if (!row.text.empty()) test::write_file(file, row.text);
        options.retry_failed = file.string();
        // Every malformed report is bad input: exit 2, before any browser.
        EXPECT_EQ(run(""), 2) << row.name;
        EXPECT_TRUE(lines.empty()) << row.name;
        // Exactly one newline means the refusal is one stderr line, which starts with the program
        // prefix and names the file.
        EXPECT_EQ(std::count(err_text.begin(), err_text.end(), '\n'), 1) << row.name << ": " << err_text;
        EXPECT_EQ(err_text.rfind("kestrovan-cli: ", 0), 0u) << err_text;
        EXPECT_NE(err_text.find(row.why), std::string::npos) << row.name << ": " << err_text;
        EXPECT_NE(err_text.find(file.string()), std::string::npos) << row.name << ": " << err_text;
    }
    // Checked once, after all rows: none of the refused reports led to a login.
    EXPECT_TRUE(script->with([](test::SessionScript& s) { return s.logins.empty(); }));
}

}  // namespace
}  // namespace kestrovan
