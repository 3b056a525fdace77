// Entry of the test executables: GoogleTest with the rules on skipped tests
// of skip_policy.h.
#include <gtest/gtest.h>

#include "tests/support/skip_policy.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kestrovan::test::install_skip_policy();
    return kestrovan::test::finish_run(RUN_ALL_TESTS());
}
