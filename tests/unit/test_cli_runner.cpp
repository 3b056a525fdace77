// The batch runner of kestrovan-cli driven in-process: case list to task
// records, the session wait, one JSON line per event and the exit status,
// with the scripted browser session in place of a browser.
#include <sstream>

#include <gtest/gtest.h>

#include "backend/automation/task_records.h"
#include "cli/cli_runner.h"
#include "tests/support/test_support.h"
#include "tests/unit/test_worker_fake_session.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const std::string CASE_A = "0001234-13.2020.8.26.0100";
const std::string CASE_B = "0007654-32.2022.8.26.0224";

class CliRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.DOWNLOAD_ONLY_MODE = true;
        settings.DEFAULT_DOWNLOAD_ROOT = dir / "padrao";
        settings.SCRIPT_DIR = dir / "app";
        fs::create_directories(settings.SCRIPT_DIR);
        options.program_dir = (dir / "programa").string();
        options.download_dir = (dir / "downloads").string();
        options.cases_file = "-";
    }

    int run(const std::string& case_list, bool scripted = true) {
        cli::RunnerHooks hooks;
        hooks.settings = settings;
        hooks.browser_start_grace = std::chrono::milliseconds(200);
        if (scripted) {
            hooks.make_dependencies = [this] {
                WorkerDependencies deps;
                deps.session = std::make_unique<test::ScriptedSession>(script);
                return deps;
            };
        }
        std::istringstream in(case_list);
        std::ostringstream out;
        std::ostringstream err;
        const int status = cli::run_cli(options, in, out, err, hooks);
        err_text = err.str();
        lines.clear();
        std::istringstream text(out.str());
        for (std::string line; std::getline(text, line);) lines.push_back(ordered_json::parse(line));
        return status;
    }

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
    std::shared_ptr<test::SessionScript> script = std::make_shared<test::SessionScript>();
    std::vector<ordered_json> lines;
    std::string err_text;
};

TEST_F(CliRunnerTest, AllTasksOkExitZeroWithEveryEventAsAJsonLine) {
    options.profile = "/perfis/escritorio";
    options.headless = true;
    const std::string list = "  " + CASE_A + "\nProc. " + CASE_A + "\n\nabc\n" + CASE_B + "\n";
    EXPECT_EQ(run(list), 0) << err_text;

    for (const auto& l : lines) {
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l.begin().key(), "event");
        EXPECT_TRUE(l.contains("payload"));
    }
    ASSERT_FALSE(events("LOG").empty());
    for (const auto& p : events("LOG")) EXPECT_TRUE(p.is_array() && p.size() == 2) << p;
    EXPECT_EQ(events("BROWSER_STARTED"), (std::vector<ordered_json>{nullptr}));
    EXPECT_EQ(events("LOGIN_STATUS"), (std::vector<ordered_json>{true}));

    TaskChoices choices;
    choices.download_path = (dir / "downloads").string();
    const auto started = events("TASK_STARTED");
    ASSERT_EQ(started.size(), 2u);  // the duplicate line and the line without digits are dropped
    EXPECT_EQ(started[0], (ordered_json{{"task_key", _build_task_key(CASE_A, choices)}, {"case", CASE_A}}));
    EXPECT_EQ(started[1]["case"], CASE_B);
    EXPECT_EQ(events("AUTOMATION_COMPLETE"), (std::vector<ordered_json>{"success"}));
    EXPECT_EQ(lines.back()["event"], "LOG");  // the worker's last line after shutdown

    const auto logins = script->with([](test::SessionScript& s) { return s.logins; });
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].profile, "/perfis/escritorio");
    EXPECT_TRUE(logins[0].headless);
    EXPECT_TRUE(fs::is_directory(dir / "downloads" / CASE_B / "Autos_1Grau"));
}

TEST_F(CliRunnerTest, AnyTaskNotOkExitsOne) {
    script->results["autos_1g"] = {true, false, false};  // first case ok, second fails twice
    EXPECT_EQ(run(CASE_A + "\n" + CASE_B + "\n"), 1);
    const auto finished = events("TASK_FINISHED");
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0]["status"], "ok");
    EXPECT_EQ(finished[1]["status"], "error");
}

TEST_F(CliRunnerTest, SessionNotConfirmedAfterTheWaitQueuesNothing) {
    script->logged_in = false;
    options.login_wait_seconds = 0;
    EXPECT_EQ(run(CASE_A + "\n"), 1);
    EXPECT_EQ(events("LOGIN_STATUS"), (std::vector<ordered_json>{false, false}));  // LOGIN, then one CHECK_LOGIN
    EXPECT_TRUE(events("TASK_STARTED").empty());
    EXPECT_NE(err_text.find("sessão do portal não confirmada"), std::string::npos) << err_text;
}

TEST_F(CliRunnerTest, LoginByHandDuringTheWaitLetsTheRunGoOn) {
    script->logged_in = false;
    script->after_login = [s = script] { s->logged_in = true; };  // the user logs in after the browser opened
    options.login_wait_seconds = 0.2;
    EXPECT_EQ(run(CASE_A + "\n"), 0) << err_text;
    EXPECT_EQ(events("LOGIN_STATUS"), (std::vector<ordered_json>{false, true}));
    EXPECT_EQ(events("TASK_FINISHED").size(), 1u);
}

TEST_F(CliRunnerTest, WithoutABrowserSessionTheRunEndsWithTheSessionError) {
    EXPECT_EQ(run(CASE_A + "\n", /*scripted=*/false), 1);
    EXPECT_EQ(events("LOGIN_STATUS"), (std::vector<ordered_json>{false}));
    EXPECT_TRUE(events("BROWSER_STARTED").empty());
    EXPECT_TRUE(events("TASK_STARTED").empty());
    EXPECT_NE(err_text.find("o navegador não foi iniciado"), std::string::npos) << err_text;
    EXPECT_FALSE(fs::exists(dir / "downloads"));
}

TEST_F(CliRunnerTest, SkipExistingLeavesOutCasesAlreadyDownloaded) {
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
    test::write_file(dir / "programa" / "backend" / "config.ini",
                     "[Paths]\ndownloads_dir = " + (dir / "do_config").string() + "\n\n[System]\ntarget = eproc\n");
    options.download_dir.reset();
    options.modules = {"autos_1g", "midias"};
    EXPECT_EQ(run(CASE_A + "\n"), 0) << err_text;
    const auto works = script->with([](test::SessionScript& s) { return s.works; });
    ASSERT_EQ(works.size(), 2u);
    EXPECT_EQ(works[0].case_options["system"], "eproc");
    EXPECT_EQ(works[0].folder, dir / "do_config" / CASE_A / "Autos_1Grau");
    EXPECT_EQ(events("TASK_STARTED")[0]["task_key"].get<std::string>().rfind(CASE_A + "|eproc|autos_1g+midias|", 0),
              0u);
}

}  // namespace
}  // namespace kestrovan
