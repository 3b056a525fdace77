// Download-area housekeeping: the rule table and a real walk over a folder.
#include <chrono>

#include <gtest/gtest.h>

#include "backend/automation/housekeeping.h"
#include "tests/support/test_support.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;

TEST(TempFileRules, FirstMatchingRuleDecides) {
    struct Row {
        const char* name;
        std::uintmax_t size;
        double age_seconds;
        bool remove;
    };
    const Row rows[] = {
        {"x.crdownload", 5 * 1048576, 10, true},           // 1: partial extension, any size
        {"VIDEO.PART", 100, 10, true},                      // 1: any case
        {"a.tmp", 0, 0, true},
        {"b.partial", 1, 0, true},
        {"c.download", 1, 0, true},
        {"notes_tmp.txt", 0, 10, true},                     // 2: empty, temporary-looking name
        {"Meu_Download.txt", 0, 10, true},                  // 2: name compared in lower case
        {"report.pdf", 0, 10, true},                        // 3: empty PDF
        {"pacote.ZIP", 0, 10, true},                        // 3: empty ZIP, any case
        {"notes.txt", 0, 99999, false},                     // 4: other empty files stay
        {"download_1700000000.bin", 2 * 1048576, 7200, true},  // 5: old browser stub
        {"download_1700000000.bin", 2 * 1048576, 60, false},   // 5: too recent
        {"download_17.bin", 10, 7200, false},               // 5: 15 characters is not longer than 15
        {"download_170.bin", 10, 7200, true},               // 16 characters
        {"Download_report_2024.pdf", 3000, 7200, false},    // 5: capital D does not match
        {"autos.pdf", 3000, 999999, false},                 // 6
    };
    for (const auto& r : rows) {
        EXPECT_EQ(judge_temp_file(r.name, r.size, r.age_seconds).remove, r.remove) << r.name << " " << r.size;
    }
}

TEST(TempFileCleanup, WalksEveryDepthAndReportsWhatWasRemoved) {
    test::TempDir dir;
    const auto hours_ago = [](double h) {
        return fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                                      std::chrono::duration<double>(h * 3600.0));
    };
    test::write_file(dir / "caso" / "Autos_1Grau" / "x.crdownload", std::string(10, 'x'));
    test::write_file(dir / "caso" / "report.pdf", "");
    test::write_file(dir / "notes_tmp.txt", "");
    test::write_file(dir / "download_1700000000.bin", std::string(2 * 1048576, 'x'));
    fs::last_write_time(dir / "download_1700000000.bin", hours_ago(2));
    test::write_file(dir / "notes.txt", "");
    test::write_file(dir / "novo" / "download_1700000001.bin", "abc");
    fs::last_write_time(dir / "novo" / "download_1700000001.bin", hours_ago(1.0 / 60));
    test::write_file(dir / "Download_report_2024.pdf", "conteudo");
    fs::last_write_time(dir / "Download_report_2024.pdf", hours_ago(2));

    std::vector<std::pair<std::string, std::string>> lines;
    const LogFn log = [&](std::string_view level, std::string_view message) {
        lines.emplace_back(std::string(level), std::string(message));
    };
    EXPECT_EQ(cleanup_temp_downloads_in(dir.path(), log), 4);

    EXPECT_FALSE(fs::exists(dir / "caso" / "Autos_1Grau" / "x.crdownload"));
    EXPECT_FALSE(fs::exists(dir / "caso" / "report.pdf"));
    EXPECT_FALSE(fs::exists(dir / "notes_tmp.txt"));
    EXPECT_FALSE(fs::exists(dir / "download_1700000000.bin"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "novo" / "download_1700000001.bin"));
    EXPECT_TRUE(fs::exists(dir / "Download_report_2024.pdf"));
    EXPECT_TRUE(fs::is_directory(dir / "caso" / "Autos_1Grau"));  // folders are left alone
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{
                            "INFO", "Limpeza: 4 arquivo(s) temporário(s) removido(s) (2.00 MB)"}));
}

TEST(TempFileCleanup, MissingOrCleanFolderSaysNothing) {
    test::TempDir dir;
    int calls = 0;
    const LogFn log = [&](std::string_view, std::string_view) { ++calls; };
    EXPECT_EQ(cleanup_temp_downloads_in(dir / "absent", log), 0);
    test::write_file(dir / "autos.pdf", "pdf");
    EXPECT_EQ(cleanup_temp_downloads_in(dir.path(), log), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::exists(dir / "autos.pdf"));
}

TEST(TempFileCleanup, LinksAreNotFollowed) {
    test::TempDir dir;
    test::write_file(dir / "outside" / "keep.tmp", "precious");
    fs::create_directories(dir / "root");
    fs::create_directory_symlink(dir / "outside", dir / "root" / "link");
    EXPECT_EQ(cleanup_temp_downloads_in(dir / "root", LogFn{}), 0);
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep.tmp"));
}

}  // namespace
}  // namespace kestrovan
