/*
 * Checks write_file_atomic and windows_safe_file_name in a temporary folder. The atomic writer
 * must replace content fully, leave no side file, and report failure with a message while creating
 * nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/common/fs_util.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using kestrovan::test::TempDir;
using kestrovan::test::read_file;

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto target = dir / "config.ini";
    // Old content longer than the new shows full replacement rather than an overlay.
    kestrovan::test::write_file(target, "old contents that are longer than the new ones\n");
    ASSERT_TRUE(kestrovan::write_file_atomic(target, "new\n"));
    EXPECT_EQ(read_file(target), "new\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // A single entry means no temporary file was left beside the target.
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

// Names Windows would store differently from what the program asked for: it
// drops trailing dots and blanks, and refuses device names with any extension.
TEST(WindowsSafeFileName, NamesWindowsWouldChangeOrRefuse) {
    struct Row {
        std::string name;
        std::string safe;
    };
    const std::vector<Row> rows = {
        {"0001234-56.2020.8.26.0100", "0001234-56.2020.8.26.0100"},
        {"0001234-56.2020.8.26.0100.", "0001234-56.2020.8.26.0100"},
        {"1234...", "1234"},
        {"audiencia.mp4. . ", "audiencia.mp4"},
        {"CON", "CON_"},
        {"con", "con_"},
        {"nul.txt", "nul_.txt"},
        {"COM1.pdf", "COM1_.pdf"},
        {"LPT9", "LPT9_"},
        {"AUX .mp3", "AUX _.mp3"},
        {"CONSOLE.pdf", "CONSOLE.pdf"},
        {"COM10", "COM10"},
        {"1_Midia_1_CON.mp3", "1_Midia_1_CON.mp3"},
        {"...", ""},
        {"", ""},
    };
    // Trailing dots and blanks go first. A device name matches only the whole stem before the
    // first dot, in any case, and gets "_" after the stem; COM10 and CONSOLE are not device names.
    for (const auto& row : rows) EXPECT_EQ(kestrovan::windows_safe_file_name(row.name), row.safe) << row.name;
}
