// The folder rules of a case: the engine-folder guard, the download root, the
// free-space check, module folder names and the legacy-folder merge.
#include <regex>

#include <gtest/gtest.h>

#include "backend/automation/config_manager.h"
#include "backend/automation/folders.h"
#include "tests/support/test_support.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;

// The rows expect _is_subpath to resolve ".." and symbolic links before comparing. data/../app/x
// and data/link/x count as inside app. The sibling apple does not, though it shares the text
// prefix. A path equal to its base counts as inside, a path need not exist yet (inner/new), and
// the empty path is never inside.
TEST(IsSubpath, ResolvesRelativePartsAndLinks) {
    test::TempDir dir;
    fs::create_directories(dir / "app" / "inner");
    fs::create_directories(dir / "data");
    // The link lies under data but points at app/inner, so only a check that follows links puts
    // data/link/x inside app.
    fs::create_directory_symlink(dir / "app" / "inner", dir / "data" / "link");
    struct Row {
        fs::path path;
        fs::path base;
        bool inside;
    };
    const std::vector<Row> rows = {
        {dir / "app", dir / "app", true},
        {dir / "app" / "inner" / "new", dir / "app", true},
        {dir / "data" / ".." / "app" / "x", dir / "app", true},
        {dir / "data" / "link" / "x", dir / "app", true},  // a link into the app folder
        {dir / "apple", dir / "app", false},               // a sibling sharing the prefix
        {dir / "data", dir / "app", false},
        {dir.path(), dir / "app", false},
        {"", dir / "app", false},
    };
    for (const auto& r : rows) EXPECT_EQ(_is_subpath(r.path, r.base), r.inside) << r.path << " in " << r.base;
}

// Expected choices: absent, empty or blank text keeps the default root. Other text is trimmed; a
// relative path is joined under the default, a leading ~/ under home, and an absolute path is
// taken as it is. A candidate equal to or inside the app folder is refused, reported in
// refused_candidate, and replaced by the default. /opt/kestrovanx only shares the prefix, so it is
// accepted.
TEST(DownloadRoot, ChosenFromTheTaskText) {
    const fs::path def = "/h/Downloads/KESTROVAN_DOWNLOADS";
    const fs::path app = "/opt/kestrovan";
    const fs::path home = "/h";
    struct Row {
        std::optional<std::string> text;
        fs::path root;
        bool refused;
    };
    const std::vector<Row> rows = {
        {std::nullopt, def, false},
        {"", def, false},
        {" \t ", def, false},
        {"Downloads", def / "Downloads", false},
        {" Clientes/2024 ", def / "Clientes/2024", false},
        {"~/Autos", home / "Autos", false},
        {"/mnt/dados", "/mnt/dados", false},
        {"/opt/kestrovan", def, true},
        {"/opt/kestrovan/Downloads", def, true},
        {"/opt/kestrovanx", "/opt/kestrovanx", false},
    };
    for (const auto& r : rows) {
        const auto choice = resolve_download_root(r.text, def, app, home);
        EXPECT_EQ(choice.root, r.root) << r.text.value_or("<absent>");
        EXPECT_EQ(choice.refused_candidate.has_value(), r.refused) << r.text.value_or("<absent>");
    }
}

TEST(DiskSpace, FiveHundredMegabytesIsTheLimit) {
    test::TempDir dir;
    const fs::path root = dir / "a" / "b";
    // Builds a free-space probe that ignores its path and returns a fixed byte count, so each case
    // sets the reading without touching the disk.
    auto reading = [](std::optional<std::uintmax_t> bytes) {
        return [bytes](const fs::path&) { return bytes; };
    };
    // 524183142 / 1048576 is about 499.8999996 MB, under the 500 MB limit, so the check fails. The
    // figure is expected to be exactly 499.9, which means the megabytes come back rounded to one
    // decimal.
    const auto low = _check_disk_space(root, _MIN_DISK_FREE_MB, reading(524183142));  // 499.9 MB
    EXPECT_FALSE(low.first);
    EXPECT_DOUBLE_EQ(low.second, 499.9);
    EXPECT_TRUE(fs::is_directory(root));  // created with its parents

    // Exactly 500 MB passes, so meeting the limit is enough.
    const auto exact = _check_disk_space(root, _MIN_DISK_FREE_MB, reading(500ull * 1048576));
    EXPECT_TRUE(exact.first);
    EXPECT_DOUBLE_EQ(exact.second, 500.0);

    // An unreadable free space lets the check pass instead of blocking, with -1.0 marking the
    // unknown amount.
    const auto unknown = _check_disk_space(root, _MIN_DISK_FREE_MB, reading(std::nullopt));
    EXPECT_TRUE(unknown.first);
    EXPECT_DOUBLE_EQ(unknown.second, -1.0);

    const auto real = _check_disk_space(root);  // the operating system's reading
    EXPECT_GE(real.second, 0.0);
}

// Why a download could not be written: a file-size limit at or below the
// file, less free space than the file (under 1 MB when its size is unknown),
// or nothing to say.
TEST(DiskSpace, ShortfallNamesTheLimitOrTheFreeSpace) {
    constexpr std::uintmax_t MB = 1048576;
    struct Row {
        std::uintmax_t bytes;
        std::optional<std::uintmax_t> free;
        std::optional<std::uintmax_t> limit;
        std::string expected;  // empty: nothing seen
    };
    // The second row shows the size limit applies at equality: an 8 MB file against an 8 MB limit
    // is refused. A size of 0 means unknown; free space is then blamed only below 1 MB, and the
    // message leaves out the file size.
    const std::vector<Row> rows = {
        {16 * MB, 900 * MB, 8 * MB,
         "o sistema não permite gravar arquivos maiores que 8.0 MB (limite de tamanho de arquivo); o arquivo tem 16.0 MB"},
        {8 * MB, 900 * MB, 8 * MB,
         "o sistema não permite gravar arquivos maiores que 8.0 MB (limite de tamanho de arquivo); o arquivo tem 8.0 MB"},
        {16 * MB, 10 * MB, std::nullopt, "espaço em disco insuficiente em /pasta (livre: 10.0 MB; o arquivo tem 16.0 MB)"},
        {0, MB / 2, std::nullopt, "espaço em disco insuficiente em /pasta (livre: 0.5 MB)"},
        {0, 900 * MB, 8 * MB, ""},             // size unknown, room enough: nothing to blame
        {4 * MB, 900 * MB, 8 * MB, ""},        // fits the limit and the disk
        {16 * MB, std::nullopt, std::nullopt, ""},  // the system cannot say
    };
    for (const auto& row : rows) {
        const auto free = [&row](const fs::path&) { return row.free; };
        // storage_shortfall gives no value when nothing is to blame, and value_or turns that into
        // the empty string the rows use.
        const auto why = storage_shortfall("/pasta", row.bytes, free, row.limit);
        EXPECT_EQ(why.value_or(""), row.expected) << row.bytes << " bytes";
    }
}

// Only autos_1g is set in the ini. autos_2g falls back to Autos_2Grau, and both midias and the
// unknown module outro fall back to Midias.
TEST(ModuleFolders, ConfiguredNamesWithDefaults) {
    test::TempDir dir;
    test::write_file(dir / "config.ini", "[Modules]\nautos_1g_folder = Primeira\n");
    ConfigManager config(dir / "config.ini");
    EXPECT_EQ(module_folder_name(config, "autos_1g"), "Primeira");
    EXPECT_EQ(module_folder_name(config, "autos_2g"), "Autos_2Grau");
    EXPECT_EQ(module_folder_name(config, "midias"), "Midias");
    EXPECT_EQ(module_folder_name(config, "outro"), "Midias");
}

TEST(MergeDir, NamesTakenInTheDestinationGetTheMigratedName) {
    // The tag and stamp go before the last extension only, so a.b.zip keeps a.b as its stem; a
    // name with no extension just gets the suffix.
    EXPECT_EQ(migrated_name("autos.pdf", "20240131-142501"), "autos__migrado__20240131-142501.pdf");
    EXPECT_EQ(migrated_name("a.b.zip", "T"), "a.b__migrado__T.zip");
    EXPECT_EQ(migrated_name("Midias", "T"), "Midias__migrado__T");

    test::TempDir dir;
    const fs::path legacy = dir / "app" / "Downloads" / "123";
    const fs::path target = dir / "root" / "123";
    test::write_file(legacy / "autos.pdf", "old");
    test::write_file(legacy / "novo.pdf", "only-old");
    test::write_file(legacy / "Midias" / "a.mp4", "old-media");
    test::write_file(target / "autos.pdf", "new");
    test::write_file(target / "Midias" / "b.mp4", "new-media");

    // A file found only in legacy moves over. On a clashing file the target keeps its copy and the
    // legacy one arrives under a migrated name. A clashing folder is moved whole under a migrated
    // name, and the emptied legacy folder is removed.
    _merge_dir(legacy, target);

    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(test::read_file(target / "autos.pdf"), "new");
    EXPECT_EQ(test::read_file(target / "novo.pdf"), "only-old");
    EXPECT_EQ(test::read_file(target / "Midias" / "b.mp4"), "new-media");
    EXPECT_FALSE(fs::exists(target / "Midias" / "a.mp4"));  // folders are moved whole, not merged
    int renamed_files = 0;
    int renamed_folders = 0;
    // The stamp comes from the clock, so renamed entries are found by their shape: eight digits, a
    // dash and six digits.
    for (const auto& e : fs::directory_iterator(target)) {
        const std::string name = e.path().filename().string();
        if (std::regex_match(name, std::regex(R"(autos__migrado__\d{8}-\d{6}\.pdf)"))) {
            ++renamed_files;
            EXPECT_EQ(test::read_file(e.path()), "old");
        }
        if (std::regex_match(name, std::regex(R"(Midias__migrado__\d{8}-\d{6})"))) {
            ++renamed_folders;
            EXPECT_EQ(test::read_file(e.path() / "a.mp4"), "old-media");
        }
    }
    EXPECT_EQ(renamed_files, 1);
    EXPECT_EQ(renamed_folders, 1);
}

TEST(MergeDir, SourceThatIsNotAFolderChangesNothing) {
    test::TempDir dir;
    _merge_dir(dir / "absent", dir / "target");
    EXPECT_FALSE(fs::exists(dir / "target"));
}

}  // namespace
}  // namespace kestrovan
