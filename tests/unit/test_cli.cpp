// The built kestrovan-cli binary: bad input ends with status 2, one line on
// standard error and nothing on standard output; --help documents every option.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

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
    test::write_file(dir / "empty.txt", "\n  \nabc\n");
    test::write_file(dir / "latin1.txt", "Proc. n\xBA 0001234-13.2020.8.26.0100\n");
    const std::vector<std::pair<std::string, std::string>> rows = {
        {cases + " --system pje", ""},
        {cases + " --modules autos_1g,autos_3g", ""},
        {cases + " --modules ,", ""},
        {cases + " --format docx", ""},
        {cases + " --login-wait -5", ""},
        {" --program-dir '" + dir.path().string() + "' --cases '" + (dir / "empty.txt").string() + "'", ""},
        {" --program-dir '" + dir.path().string() + "' --cases '" + (dir / "latin1.txt").string() + "'", ""},
        {" --program-dir '" + dir.path().string() + "' --cases -", "\n\n"},
        {" --system esaj", ""},  // --cases is required
    };
    for (const auto& [args, input] : rows) {
        const auto r = run_cli(dir, args, input);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(line_count(r.err), 1u) << args << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << args;
    }
}

TEST(CliBinary, HelpNamesEveryOption) {
    test::TempDir dir;
    const auto r = run_cli(dir, "--help");
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"--cases", "--system", "--download-dir", "--modules", "--format", "--single-folder",
                               "--skip-existing", "--profile", "--program-dir", "--headless", "--demo",
                               "--login-wait"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace kestrovan
