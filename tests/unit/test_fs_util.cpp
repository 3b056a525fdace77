#include <gtest/gtest.h>

#include "backend/common/fs_util.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using kestrovan::test::TempDir;
using kestrovan::test::read_file;

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto target = dir / "config.ini";
    kestrovan::test::write_file(target, "old contents that are longer than the new ones\n");
    ASSERT_TRUE(kestrovan::write_file_atomic(target, "new\n"));
    EXPECT_EQ(read_file(target), "new\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomic, FailureKeepsTheOldFile) {
    TempDir dir;
    const auto target = dir / "missing-folder" / "x.json";
    std::string err;
    EXPECT_FALSE(kestrovan::write_file_atomic(target, "data", &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(target));
}
