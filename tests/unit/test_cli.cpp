// The built kestrovan-cli binary: bad input ends with status 2, one line on
// standard error and nothing on standard output; --help documents every option;
// the case list read from a pipe, a line without a case number named on
// standard error, and a Ctrl-C while the list is still being read.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

extern char** environ;

namespace kestrovan {
namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the binary with `args` (already quoted for the shell) and, when given,
// `stdin_text` on its standard input.
Result run_cli(const test::TempDir& dir, const std::string& args, const std::string& stdin_text = "") {
    test::write_file(dir / "stdin.txt", stdin_text);
    const std::string command = std::string("'") + KV_CLI_PATH + "' " + args + " < '" + (dir / "stdin.txt").string() +
                                "' > '" + (dir / "out.txt").string() + "' 2> '" + (dir / "err.txt").string() + "'";
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = test::read_file(dir / "out.txt");
    r.err = test::read_file(dir / "err.txt");
    return r;
}

std::size_t line_count(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

TEST(CliBinary, MissingCaseFileIsBadInput) {
    test::TempDir dir;
    const auto r = run_cli(dir, "--cases '" + (dir / "nao-existe.txt").string() + "' --program-dir '" +
                                    dir.path().string() + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(line_count(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("nao-existe.txt"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST(CliBinary, OtherBadInputIsStatusTwoWithOneLine) {
    test::TempDir dir;
    test::write_file(dir / "cases.txt", "0001234-13.2020.8.26.0100\n");
    const std::string cases = " --program-dir '" + dir.path().string() + "' --cases '" + (dir / "cases.txt").string() + "'";
    test::write_file(dir / "empty.txt", "\n  \n");
    test::write_file(dir / "a-file", "not a folder");
    test::write_file(dir / "latin1.txt", "Proc. n\xBA 0001234-13.2020.8.26.0100\n");
    test::write_file(dir / "relatorio.txt", "RELATÓRIO DE SESSÃO\n");
    test::write_file(dir / "relatorio.json", R"({"processes": {"0001234-13.2020.8.26.0100": {"pdf_status": "ERRO"}}})");
    const std::vector<std::pair<std::string, std::string>> rows = {
        {cases + " --system pje", ""},
        {cases + " --modules autos_1g,autos_3g", ""},
        {cases + " --modules ,", ""},
        {cases + " --format docx", ""},
        {cases + " --login-wait -5", ""},
        // Waits beyond their bounds, or too large to represent.
        {cases + " --login-wait 86401", ""},
        {cases + " --login-wait 1e999", ""},
        {cases + " --login-wait 1e300", ""},
        {cases + " --login-wait inf", ""},
        {cases + " --login-wait nan", ""},
        {cases + " --login-check-interval 3601", ""},
        {cases + " --login-check-interval 1e300", ""},
        // A download folder that cannot be made (checked before any browser starts).
        {cases + " --headless --login-wait 0 --download-dir '" + (dir / "a-file" / "downloads").string() + "'", ""},
        // A folder given as the case list.
        {" --program-dir '" + dir.path().string() + "' --cases '" + dir.path().string() + "'", ""},
        {" --program-dir '" + dir.path().string() + "' --cases '" + (dir / "empty.txt").string() + "'", ""},
        {" --program-dir '" + dir.path().string() + "' --cases '" + (dir / "latin1.txt").string() + "'", ""},
        {" --program-dir '" + dir.path().string() + "' --cases -", "\n\n"},
        {" --system esaj", ""},  // --cases is required
        // --retry-failed: in place of --cases, with a session report.
        {cases + " --retry-failed '" + (dir / "relatorio.json").string() + "'", ""},
        {" --program-dir '" + dir.path().string() + "' --retry-failed ''", ""},
        {" --program-dir '" + dir.path().string() + "' --retry-failed '" + (dir / "relatorio.txt").string() + "'", ""},
        {" --program-dir '" + dir.path().string() + "' --retry-failed '" + (dir / "relatorio.json").string() + "'", ""},
        {" --program-dir '" + dir.path().string() + "' --retry-failed '" + (dir / "nao-existe.json").string() + "'", ""},
    };
    for (const auto& [args, input] : rows) {
        const auto r = run_cli(dir, args, input);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(line_count(r.err), 1u) << args << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << args;
    }
}

// Runs `shell_command` through /bin/bash (pipes, process substitution);
// standard output and error land in files of `dir`.
Result run_shell(const test::TempDir& dir, const std::string& shell_command) {
    const std::string command = "/bin/bash -c \"" + shell_command + "\" > '" + (dir / "out.txt").string() + "' 2> '" +
                                (dir / "err.txt").string() + "'";
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = test::read_file(dir / "out.txt");
    r.err = test::read_file(dir / "err.txt");
    return r;
}

// The list comes from a pipe in each of its forms; the case already lies in
// the download folder, so --skip-existing ends the run before any browser.
TEST(CliBinary, TheCaseListIsReadFromAPipe) {
    test::TempDir dir;
    const std::string case_line = "0001234-13.2020.8.26.0100";
    test::write_file(dir / "downloads" / case_line / "Autos_1Grau" / "autos.pdf", std::string(2000, 'x'));
    const std::string cli = std::string("'") + KV_CLI_PATH + "' --skip-existing --program-dir '" + dir.path().string() +
                            "' --download-dir '" + (dir / "downloads").string() + "'";
    const std::string list = "printf 'Relacao de processos\\n" + case_line + "\\n'";
    for (const std::string& form : {list + " | " + cli + " --cases /dev/stdin", list + " | " + cli + " --cases -",
                                    cli + " --cases <(" + list + ")"}) {
        const auto r = run_shell(dir, form);
        EXPECT_EQ(r.status, 0) << form << "\n" << r.err;
        EXPECT_NE(r.err.find("Pulando (ja baixado): " + case_line), std::string::npos) << form << "\n" << r.err;
        // The title line holds no case number: said, not dropped silently.
        EXPECT_NE(r.err.find("kestrovan-cli: linha ignorada: Relacao de processos"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// Ctrl-C while the list is still awaited on a pipe that stays open ends the
// program at once; nothing has started.
TEST(CliBinary, ACtrlCWhileTheListIsReadEndsAtOnce) {
    test::TempDir dir;
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, input[0], 0);
    posix_spawn_file_actions_addclose(&files, input[1]);
    const std::string err_file = (dir / "err.txt").string();
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = KV_CLI_PATH;
    std::string program_dir = dir.path().string();
    std::vector<std::string> args = {program, "--cases", "-", "--program-dir", program_dir};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    ::close(input[0]);

    // Once the program waits on the pipe (or after a while), Ctrl-C.
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    test::wait_for([&] { return test::read_file(wchan).find("pipe") != std::string::npos; }, std::chrono::seconds(10),
                   std::chrono::milliseconds(50));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    int raw = 0;
    const bool ended = test::wait_for([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, std::chrono::seconds(20),
                                      std::chrono::milliseconds(50));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
    }
    ::close(input[1]);
    ASSERT_TRUE(ended) << "still reading the list after Ctrl-C";
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    EXPECT_NE(test::read_file(dir / "err.txt").find("interrompido"), std::string::npos);
}

TEST(CliBinary, HelpNamesEveryOption) {
    test::TempDir dir;
    const auto r = run_cli(dir, "--help");
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"--cases", "--system", "--download-dir", "--modules", "--format", "--single-folder",
                               "--skip-existing", "--profile", "--program-dir", "--headless", "--demo",
                               "--login-wait", "--retry-failed"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace kestrovan
