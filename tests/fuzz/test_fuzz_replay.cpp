// Replays the fuzz targets' seed corpora and every input a fuzzer once
// crashed on (tests/fuzz/regressions/<target>/) through the same entry
// functions, built with the normal compiler: a fixed crash stays fixed without
// clang. Each input runs in a child process, with an address-space limit (not
// under a sanitizer, which reserves its shadow memory as address space) and a
// time limit, so one bad input names itself instead of ending the run.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fuzz/fuzz_targets.h"
#include "tests/support/test_support.h"

namespace kestrovan::fuzz {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool LIMIT_ADDRESS_SPACE = false;
#else
constexpr bool LIMIT_ADDRESS_SPACE = true;
#endif
constexpr rlim_t ADDRESS_SPACE_LIMIT = rlim_t{3} << 30;  // 3 GB: a decoder gone wild, not a normal file
constexpr unsigned TIME_LIMIT_SECONDS = 120;

std::vector<fs::path> _inputs(std::string_view target) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(KV_FUZZ_DIR) / kind / std::string(target);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// "" when the entry ran to its end on the file in a child process; else how it ended.
std::string _run_in_child(Entry entry, const fs::path& file) {
    const std::string bytes = test::read_file(file);
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        if (LIMIT_ADDRESS_SPACE) {
            const rlimit limit{ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::alarm(TIME_LIMIT_SECONDS);
        entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFSIGNALED(status)) {
        return WTERMSIG(status) == SIGALRM ? "took longer than the time limit"
                                           : "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryKeptInputRunsCleanly) {
    const auto inputs = _inputs(GetParam().name);
    ASSERT_FALSE(inputs.empty()) << "no seed corpus for " << GetParam().name;
    for (const auto& file : inputs) {
        EXPECT_EQ(_run_in_child(GetParam().entry, file), "") << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(TARGETS),
                         [](const ::testing::TestParamInfo<Target>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kestrovan::fuzz
