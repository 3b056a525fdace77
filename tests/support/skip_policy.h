// What a skipped test means for a test executable.
//
// - A skip is reported as such: GoogleTest prints "[  SKIPPED ]" (ctest marks
//   a per-case entry skipped on that text), and an executable registered as
//   one ctest entry ends with the status named by KV_SKIP_EXIT_CODE when it
//   passed with at least one skip, so ctest shows the whole entry skipped
//   instead of passed (a failure always wins over a skip).
// - With KV_REQUIRE_ALL=1 (set by the CI run, where Chromium, Xvfb and the
//   Tesseract data are installed) an executable with a skipped test fails,
//   naming each skipped test: a test that cannot run there is a broken
//   machine or a broken test. (A per-case ctest entry still shows "skipped",
//   on GoogleTest's text; scripts/test fails the run on any skipped entry.)
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrovan::test {

inline bool every_test_must_run() {
    const char* v = std::getenv("KV_REQUIRE_ALL");
    return v && std::string(v) == "1";
}

// Remembers the skipped tests of the run.
class SkipRecorder : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (info.result() && info.result()->Skipped()) {
            skipped().push_back(std::string(info.test_suite_name()) + "." + info.name());
        }
    }
    static std::vector<std::string>& skipped() {
        static std::vector<std::string> names;
        return names;
    }
};

// Call after InitGoogleTest, before RUN_ALL_TESTS.
inline void install_skip_policy() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder);
}

// The executable's exit status for RUN_ALL_TESTS' answer `rc`.
inline int finish_run(int rc) {
    const auto& skipped = SkipRecorder::skipped();
    if (!skipped.empty() && every_test_must_run()) {
        for (const auto& name : skipped) {
            std::fprintf(stderr, "[  FAILED  ] %s was skipped, but every test must run here (KV_REQUIRE_ALL=1)\n",
                         name.c_str());
        }
        return 1;
    }
    if (rc != 0) return rc;
    const char* code = std::getenv("KV_SKIP_EXIT_CODE");
    if (code && *code && !skipped.empty()) return std::atoi(code);
    return rc;
}

}  // namespace kestrovan::test
