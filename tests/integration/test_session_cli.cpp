// kestrovan-cli --demo --headless end to end: the simulated portal started in
// the program, a headless Chromium logged in without anyone typing, the case
// queued and its module failing cleanly while the download flows are missing,
// the program's configuration file left untouched.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "backend/automation/portal_session.h"
#include "cli/cli_runner.h"
#include "tests/support/test_support.h"

// Declared here so run_cli can copy this process's environment into the child's.
extern char** environ;

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Outcome of one program run. status is the exit code, or -1 when spawning failed or the process
// ended without exiting normally, such as by a signal. lines holds one entry per line of standard
// output: the parsed JSON, or {"not_json": line} when parsing fails. err holds standard error, or
// the strerror text when spawning failed.
struct CliRun {
    int status = -1;
    std::vector<ordered_json> lines;
    std::string err;
};

// Runs the program with `args`, standard output and error in files, and the
// environment of this process with `overrides`.
CliRun run_cli(const TempDir& dir, std::vector<std::string> args, const std::map<std::string, std::string>& overrides) {
    // Builds the child's environment. Every variable named in overrides and every KESTROVAN_
    // variable is dropped before the overrides are appended, so no inherited KESTROVAN_ setting
    // leaks in. For example, HOME=/a inherited plus override HOME=/b leaves only HOME=/b.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (overrides.count(name) || name.rfind("KESTROVAN_", 0) == 0) continue;
        env_text.push_back(entry);
    }
    for (const auto& [name, value] : overrides) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // posix_spawn takes argv[0] as a path and does not search PATH, so KV_CLI_PATH must name the
    // executable itself.
    args.insert(args.begin(), KV_CLI_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string out_file = (dir / "out.txt").string();
    const std::string err_file = (dir / "err.txt").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Standard input comes from /dev/null, so a run that reads input sees end of file at once
    // instead of waiting on the test.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, which is why strerror is
    // given `spawned`.
    const int spawned = ::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    CliRun r;
    if (spawned != 0) {
        r.err = std::strerror(spawned);
        return r;
    }
    // The files are read only after waitpid, once the child has finished writing them.
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = read_file(dir / "err.txt");
    std::istringstream out(read_file(dir / "out.txt"));
    for (std::string line; std::getline(out, line);) {
        try {
            r.lines.push_back(ordered_json::parse(line));
        } catch (const std::exception&) {
            r.lines.push_back(ordered_json{{"not_json", line}});
        }
    }
    return r;
}

// Runs the demo with three modules. HOME and the default download root point into the temporary
// folder, so the browser profile and default downloads stay out of the real home.
TEST(SessionCli, DemoHeadlessDownloadsTheCaseFilesAndRecordings) {
    TempDir dir;
    const fs::path shipped_config = fs::path(KV_CLI_PATH).parent_path() / "backend" / "config.ini";
    // Snapshot of the shipped configuration, compared after the run to prove the demo left it byte
    // for byte unchanged.
    const std::string config_before = read_file(shipped_config);
    write_file(dir / "casos.txt", "0001234-08.2023.8.26.0100\n");

    const CliRun r = run_cli(dir,
                          {"--demo", "--headless", "--cases", (dir / "casos.txt").string(), "--download-dir",
                           (dir / "downloads").string(), "--modules", "autos_1g,autos_2g,midias", "--login-wait", "0"},
                          {{"HOME", (dir / "home").string()}, {"KESTROVAN_DEFAULT_DOWNLOAD_ROOT", (dir / "raiz").string()}});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kestrovan-cli: --demo: portal simulado em http://127.0.0.1:"), std::string::npos) << r.err;

    std::vector<std::string> names;
    std::vector<ordered_json> statuses;
    ordered_json finished;
    ordered_json report;
    for (const auto& line : r.lines) {
        ASSERT_TRUE(line.contains("event") && line.contains("payload")) << "not an event line: " << line.dump();
        const std::string name = line["event"];
        // LOG events are left out so the order and count checks below see only the other events.
        if (name != "LOG") names.push_back(name);
        if (name == "LOGIN_STATUS") statuses.push_back(line["payload"]);
        if (name == "TASK_FINISHED") finished = line["payload"];
        if (name == "SESSION_REPORT") report = line["payload"];
    }
    // Only the first LOGIN_STATUS is checked, because with --login-wait 0 the demo is expected to
    // be logged in without waiting.
    ASSERT_FALSE(statuses.empty()) << r.err;
    EXPECT_EQ(statuses.front(), true) << r.err;
    EXPECT_NE(std::find(names.begin(), names.end(), "BROWSER_STARTED"), names.end());
    EXPECT_EQ(finished["status"], "ok");
    EXPECT_EQ(finished["case"], "0001234-08.2023.8.26.0100");
    EXPECT_EQ(std::count(names.begin(), names.end(), "AUTOMATION_COMPLETE"), 1);

    // Every file of the case under its fixed name, and the session report.
    const fs::path case_dir = dir / "downloads" / "0001234-08.2023.8.26.0100";
    const std::vector<std::string> expected = {
        "Autos_1Grau/0001234-08.2023.8.26.0100_CPOPG.pdf", "Autos_2Grau/0001234-08.2023.8.26.0100_CPOSG.pdf",
        "Midias/0001234-08.2023.8.26.0100_Midia_1_audiencia_instrucao_parte1.wav",
        "Midias/0001234-08.2023.8.26.0100_Midia_2_audiencia_instrucao_parte2.wav"};
    for (const auto& relative : expected) {
        ASSERT_TRUE(fs::is_regular_file(case_dir / relative)) << relative;
        // More than 1024 bytes rules out empty or placeholder files under the right names.
        EXPECT_GT(fs::file_size(case_dir / relative), 1024u) << relative;
    }
    ASSERT_TRUE(report.is_string()) << r.err;
    EXPECT_TRUE(fs::is_regular_file(report.get<std::string>()));
    // The report path must sit directly in the download folder, not inside the case folder.
    EXPECT_EQ(fs::path(report.get<std::string>()).parent_path(), dir / "downloads");

    EXPECT_EQ(read_file(shipped_config), config_before);  // the demo never writes the program's configuration
    // The automation profile appears under the overridden HOME, showing the run used it.
    EXPECT_TRUE(fs::is_directory(dir / "home" / ".kestrovan" / "ChromeProfile_Automation"));
}

// A browser session that is logged in from its third CHECK_LOGIN on: the
// person at the window needed a while.
class LateLoginSession final : public PortalSession {
public:
    std::string start_layer() override { return "sessão de teste"; }
    // A first login that reports not logged in and then a started browser, as when a person still
    // has to log in.
    void _handle_login(const LoginRequest&) override {
        host_->emit("LOGIN_STATUS", false);
        host_->emit("BROWSER_STARTED", nullptr);
    }
    // Counting checks: the first and second report false, the third and every later one report
    // true.
    void _handle_check_login() override { host_->emit("LOGIN_STATUS", ++checks >= 3); }
    void _handle_set_cookies(const ordered_json&) override { host_->emit("LOGIN_STATUS", false); }
    bool is_ready() override { return true; }
    bool _check_login_status() override { return true; }
    bool _execute_download_autos(const ModuleWork&) override { return true; }
    bool _execute_download_media(const ModuleWork&) override { return true; }
    // The remaining overrides are stubs that succeed or do nothing, so the test depends only on
    // the login waiting.
    void _sanitize_browser_tabs() override {}
    void save_debug_screenshot(const std::string&, const std::string&) override {}
    void close_context() override {}
    void stop_layer() override {}
    void close_http_session() override {}
    int checks = 0;
};

TEST(SessionCli, WhileWaitingForALoginTheSessionIsCheckedAgainAndAgain) {
    TempDir dir;
    cli::CliOptions options;
    // With "-" the case list is expected from the `in` stream passed to run_cli below.
    options.cases_file = "-";
    options.program_dir = (dir / "programa").string();
    options.download_dir = (dir / "downloads").string();
    options.login_wait_seconds = 600;  // far longer than the test takes: the checks end the wait
    // At 0.2 s per check the three checks take about 0.6 s, well inside the 600 s limit.
    options.login_check_interval_seconds = 0.2;
    cli::RunnerHooks hooks;
    EngineSettings settings;
    settings.DEFAULT_DOWNLOAD_ROOT = dir / "raiz";
    settings.SCRIPT_DIR = dir / "app";
    hooks.settings = settings;
    // The runner gets the LateLoginSession in place of a browser session.
    hooks.make_dependencies = [] {
        WorkerDependencies deps;
        deps.session = std::make_unique<LateLoginSession>();
        return deps;
    };
    bool engine_loaded = false;
    hooks.load_engine = [&engine_loaded] { engine_loaded = true; };
    std::istringstream in("0001234-08.2023.8.26.0100\n");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(cli::run_cli(options, in, out, err, hooks), 0) << err.str();
    EXPECT_TRUE(engine_loaded);
    std::vector<ordered_json> statuses;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        const auto event = ordered_json::parse(line);
        if (event["event"] == "LOGIN_STATUS") statuses.push_back(event["payload"]);
    }
    // Expected trace: false from _handle_login, then false and false from checks 1 and 2, then
    // true from check 3, after which the waiting stops.
    EXPECT_EQ(statuses, (std::vector<ordered_json>{false, false, false, true}));
}

}  // namespace
}  // namespace kestrovan::test
