// Disk full and a line that drops part-way through a file.
#include <gtest/gtest.h>

#include "tests/faults/fault_rig.h"

namespace kestrovan::test::faults {
namespace {

namespace fs = std::filesystem;

TEST(FaultsBaseline, ACompleteRunLeavesEveryFileWhole) {
    FaultRig rig(batch_cases());
    SpawnOptions options;
    options.post_processing = true;
    const CliEnd end = rig.run(options);
    EXPECT_EQ(end.exit_code, 0) << end.describe();
    for (const auto& f : rig.final_files()) std::cout << f << "\n";
    EXPECT_EQ(rig.missing_case_files(), std::vector<std::string>{});
    EXPECT_EQ(rig.damaged_final_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrovan::test::faults
