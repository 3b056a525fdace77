// Running a piece of a test in a child process, to measure what it costs
// (peak resident memory) or to survive what it does (exhausting memory,
// hanging) without taking the test executable down. POSIX only.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kestrovan::test {

struct ChildResult {
    int exit_code = -1;        // the child's exit status; -1 when it did not exit normally
    int signal = 0;            // the signal that ended it, if any
    bool timed_out = false;    // killed after the deadline
    long peak_rss_kb = 0;      // its peak resident memory (ru_maxrss, kilobytes on Linux)
};

inline constexpr long ONE_GIGABYTE_KB = 1024L * 1024L;

// Waits for `pid` until `deadline`, killing it then; fills the result from
// wait4, which reports that child's own resource use.
inline ChildResult wait_child(pid_t pid, std::chrono::seconds deadline) {
    ChildResult result;
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    rusage usage{};
    while (true) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) return result;
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.peak_rss_kb = usage.ru_maxrss;
    return result;
}

// Runs `body` in a forked child and gives its exit code (what `body`
// returns; 99 when it throws) and its peak memory. Call it while the test
// process runs no other thread of its own.
inline ChildResult run_in_child(const std::function<int()>& body, std::chrono::seconds deadline) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return wait_child(pid, deadline);
}

// Runs the program `argv[0]` with `argv`, its standard output and error
// written to the files `out` and `err`, and gives its exit code and peak
// memory.
inline ChildResult run_program(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
                               std::chrono::seconds deadline) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) std::_Exit(98);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::_Exit(97);
    }
    return wait_child(pid, deadline);
}

}  // namespace kestrovan::test
