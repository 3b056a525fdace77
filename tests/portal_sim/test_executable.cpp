// kestrovan-portal-sim as a program: prints where it listens, serves the
// cases it was given, stops cleanly on SIGTERM, refuses a bad cases file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/portal_sim/http_client.h"
#include "tests/support/test_support.h"

// Runs the built simulator as a real child process and checks it from outside. spawn starts it
// with stdout and stderr joined on one pipe, and read_until reads that pipe up to the first
// newline. The test then either talks to the printed port over HTTP and sends SIGTERM, or just
// waits. wait_exit reaps the child and turns its status into an exit code. Each test closes the
// read end itself when it is done.
extern char** environ;

namespace kestrovan::portal_sim::test {
namespace {

struct Child {
    pid_t pid = -1;
    // Starts at -1 until spawn stores the pipe's read end here.
    int out = -1;  // the child's stdout and stderr
};

Child spawn(const std::vector<std::string>& args) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of any exec. The dup2 actions still work, because a
    // descriptor copied by dup2 does not carry the close-on-exec flag, so the child keeps fds 1
    // and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The strings are copied because execve-style argv needs non-const char*, which the const
    // input cannot provide.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    // argv[0] is used as a path as given, since posix_spawn does no PATH search.
    const int rc = posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent closes its write end above, so read() reports end of output once the child and
    // its descriptors are gone.
    c.out = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return c;
}

// Reads the child's output until `stop` appears in it or the output ends.
std::string read_until(int fd, const std::string& stop) {
    // The text returned may run past stop when one read brings more; on end of output or a read
    // error it returns whatever arrived.
    std::string text;
    char buf[512];
    while (text.find(stop) == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, rather than by exit, reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Executable, ListensServesAndStopsOnSigterm) {
    kestrovan::test::TempDir dir;
    kestrovan::test::write_file(dir / "casos.json", R"({"cases": {"0007777-77.2020.8.26.0100": {}}})");
    // Port 0 lets the program choose a free port, which the first output line then reveals.
    Child c = spawn({KV_PORTAL_SIM_EXE, "--port", "0", "--cases", (dir / "casos.json").string()});
    const std::string first = read_until(c.out, "\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, std::regex("^listening on http://127\\.0\\.0\\.1:(\\d+)\n"))) << first;
    const int port = std::stoi(m[1].str());
    // The e-SAJ host name is handed to the client so the search below can use it on the local
    // port.
    HttpClient client(port, {"esaj.tjsp.localhost"});
    const auto index = client.get("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("0007777-77.2020.8.26.0100"), std::string::npos);
    const auto found = client.get("http://esaj.tjsp.localhost:" + std::to_string(port) +
                                  "/cpopg/search.do?numeroDigitoAnoUnificado=0007777-77.2020.8.26.0100");
    EXPECT_EQ(found.status, 302);
    ::kill(c.pid, SIGTERM);
    // SIGTERM must end the program with exit code 0.
    EXPECT_EQ(wait_exit(c.pid), 0);
    ::close(c.out);
}

TEST(Executable, RefusesABadCasesFile) {
    kestrovan::test::TempDir dir;
    // The scenario key "x" is not a known setting, which must make the program print an error and
    // exit with 1.
    kestrovan::test::write_file(dir / "casos.json", R"({"cases": {"0007777-77.2020.8.26.0100": {"scenario": {"x": 1}}}})");
    Child c = spawn({KV_PORTAL_SIM_EXE, "--cases", (dir / "casos.json").string()});
    const std::string text = read_until(c.out, "\n");
    EXPECT_EQ(wait_exit(c.pid), 1);
    EXPECT_NE(text.find("scenario.x is not a known setting"), std::string::npos) << text;
    ::close(c.out);
    // An unparsable port must make the program exit with 2, separate from the bad-file code 1.
    Child bad = spawn({KV_PORTAL_SIM_EXE, "--port", "banana"});
    // The output is drained before waiting for the exit code.
    read_until(bad.out, "\n");
    EXPECT_EQ(wait_exit(bad.pid), 2);
    ::close(bad.out);
}

}  // namespace
}  // namespace kestrovan::portal_sim::test
