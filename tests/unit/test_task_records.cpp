// Case lines, case keys, de-duplication, safe case numbers, task keys and task
// records as the window and the command-line runner build them, and the
// earlier-download lookup.
#include <gtest/gtest.h>

#include "backend/automation/download_media.h"
#include "backend/automation/task_records.h"
#include "tests/support/test_support.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;

// The rows cover a line that is already a key, a line with a prefix, a padded line, letters and a
// slash, stray hyphens and dots at both ends, letters only, separators only, and an empty line.
TEST(CaseKey, KeepsDigitsHyphensAndDotsAndStripsTheEnds) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"0001234-56.2020.8.26.0100", "0001234-56.2020.8.26.0100"},
        {"Proc. 0001234-56.2020.8.26.0100", "0001234-56.2020.8.26.0100"},
        {"  0001234-56.2020.8.26.0100  ", "0001234-56.2020.8.26.0100"},
        {"nº 1234/2020", "12342020"},
        {"-.12.-", "12"},
        {"abc", ""},
        {"..--..", ""},
        {"", ""},
    };
    // Every character other than a digit, hyphen or dot is dropped without a replacement, so "nº
    // 1234/2020" loses the slash and gives "12342020". Hyphens and dots are then stripped from
    // both ends, so "-.12.-" gives "12".
    for (const auto& [line, key] : rows) EXPECT_EQ(_normalize_case_key(line), key) << line;
    // A missing line gives the empty key, the same as a line with no digits.
    EXPECT_EQ(_normalize_case_key(std::nullopt), "");
}

TEST(CaseList, SameCaseTypedThreeWaysGivesOneTaskWithTheFirstLine) {
    const std::string box =
        "\n  0001234-56.2020.8.26.0100\r\n"
        "   0001234-56.2020.8.26.0100   \n"
        "Proc. 0001234-56.2020.8.26.0100\r"
        "abc\n"
        "\n"
        "0007654-32.2022.8.26.0224\n";
    // The raw split drops the two blank lines but keeps "abc", so seven lines become five. Only
    // parse_case_list drops lines whose key is empty.
    EXPECT_EQ(split_case_lines(box).size(), 5u);  // what the count label shows
    // The three spellings share one key, so only the first one survives, trimmed. "abc" has an
    // empty key and is dropped.
    EXPECT_EQ(parse_case_list(box),
              (std::vector<std::string>{"0001234-56.2020.8.26.0100", "0007654-32.2022.8.26.0224"}));
    // Input that holds only whitespace, tabs included, yields no task.
    EXPECT_TRUE(parse_case_list(" \n\t\n ").empty());
}

TEST(SafeCaseNumber, ReplacesEveryOtherCharacterByOneHyphen) {
    // Each character outside digits, hyphens and dots becomes exactly one hyphen, and runs are
    // never collapsed: "Proc. 1" has four letters and a blank, which gives "----.-1".
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"0001234-08.2023.8.26.0100", "0001234-08.2023.8.26.0100"},
        {"0001234-08.2023 8.26/0100", "0001234-08.2023-8.26-0100"},
        {"nº 12", "---12"},  // "º" is one character, two bytes
        {"Proc. 1", "----.-1"},
        {"..", ".."},
    };
    for (const auto& [line, safe] : rows) EXPECT_EQ(safe_case_number(line), safe) << line;
    // case_folder_name trims the hyphens at both ends of the safe number, so "----.-1" keeps only
    // ".-1". A leading dot stays.
    EXPECT_EQ(case_folder_name("Proc. 1"), ".-1");
    EXPECT_EQ(case_folder_name("-12-"), "12");
}

// Windows drops a trailing dot from a folder name; the engine and the window
// both use the name without it, so the folder is found under the name given.
TEST(SafeCaseNumber, FolderAndRecordingNamesNeverEndInADot) {
    EXPECT_EQ(case_folder_name("0001234-56.2020.8.26.0100."), "0001234-56.2020.8.26.0100");
    // Trailing hyphens and dots are both trimmed: "1234.-" loses the hyphen and then the dot.
    EXPECT_EQ(case_folder_name("1234.-"), "1234");
    // The media index is zero-based and is shown plus one, and the trailing dot of the title is
    // dropped. In the next row the dot inside "1." stays because it is not at the end of the whole
    // name, and "CON" passes unchanged.
    EXPECT_EQ(downloads::media_target_name("0001234-56.2020.8.26.0100", 0, "audiencia."),
              "0001234-56.2020.8.26.0100_Midia_1_audiencia");
    EXPECT_EQ(downloads::media_target_name("1.", 1, "CON"), "1._Midia_2_CON");
}

TEST(SafeCaseNumber, EmptyOrDotsOnlyCannotNameAFolder) {
    // Only names made of nothing but dots are refused. A single hyphen, or a dot followed by
    // anything else, still names a folder.
    for (std::string s : {"", ".", "..", "..."}) EXPECT_TRUE(is_unusable_case_folder_name(s)) << s;
    for (std::string s : {"-", "1", ".1", "..-"}) EXPECT_FALSE(is_unusable_case_folder_name(s)) << s;
}

TEST(TaskKey, DefaultChoicesHashTheDocumentedCanonicalText) {
    const TaskChoices defaults;
    // The canonical text sorts the keys within each object and separates them with ", " and ": ".
    // It holds only the module and option flags. The system, the path and the download-only flag
    // stay out of it.
    EXPECT_EQ(task_options_canonical_json(defaults),
              R"({"modules": {"autos_1g": true, "autos_2g": false, "midias": false}, "options": {"anonimizar": false, )"
              R"("comprimir_pdf": false, "cortar_assinatura": false, "download_format": "pdf", "export_json": false, )"
              R"("export_txt": false, "single_folder": false}})");
    // Reference digests computed with Python's hashlib over the same text.
    EXPECT_EQ(_build_task_key("Proc. 0001234-56.2020.8.26.0100", defaults),
              "0001234-56.2020.8.26.0100|esaj|autos_1g|62ddfed90444");
    TaskChoices zip = defaults;
    zip.download_format = "zip";
    // Changing only the download format changes only the digest part of the key.
    EXPECT_EQ(_build_task_key("0001234-56.2020.8.26.0100", zip), "0001234-56.2020.8.26.0100|esaj|autos_1g|16437f02ad88");
}

TEST(TaskKey, ModulesListAndDownloadOnlyFlags) {
    TaskChoices c;
    c.autos_1g = false;
    // With no module selected the list reads "none". Selected modules are joined by "+" in a fixed
    // order.
    EXPECT_EQ(task_modules_text(c), "none");
    c.autos_1g = c.autos_2g = c.midias = true;
    EXPECT_EQ(task_modules_text(c), "autos_1g+autos_2g+midias");

    // While download-only mode is on, asking for exports changes neither the key nor the record.
    TaskChoices asked;
    // download_only_mode is on by default, so these two exports are cleared before the key and the
    // record are built.
    asked.export_txt = asked.comprimir_pdf = true;
    EXPECT_EQ(_build_task_key("1", asked), _build_task_key("1", TaskChoices{}));
    EXPECT_EQ(build_task_record("1", asked)["export_txt"], false);
    asked.download_only_mode = false;
    EXPECT_NE(_build_task_key("1", asked), _build_task_key("1", TaskChoices{}));
    EXPECT_EQ(build_task_record("1", asked)["export_txt"], true);
}

TEST(TaskRecord, CarriesTheCaseLineAndEveryChoiceInOrder) {
    TaskChoices c;
    c.system = "eproc";
    c.download_path = "/dados/processos";
    c.midias = true;
    c.single_folder = true;
    const auto record = build_task_record("Proc. 0001234-56.2020.8.26.0100", c);
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    // ordered_json keeps insertion order, so this checks the exact field order of the record and
    // not just its contents.
    EXPECT_EQ(keys, (std::vector<std::string>{"task_key", "case", "system", "download_path", "autos_1g", "autos_2g",
                                              "midias", "download_format", "export_txt", "export_json", "anonimizar",
                                              "cortar_assinatura", "comprimir_pdf", "single_folder", "output_mode"}));
    EXPECT_EQ(record["case"], "Proc. 0001234-56.2020.8.26.0100");
    // The key starts with the normalised case, while the record's "case" field keeps the line as
    // typed.
    EXPECT_EQ(record["task_key"].get<std::string>().rfind("0001234-56.2020.8.26.0100|eproc|autos_1g+midias|", 0), 0u);
    EXPECT_EQ(record["download_path"], "/dados/processos");
    EXPECT_EQ(record["single_folder"], true);
    EXPECT_EQ(record["output_mode"], "folder");
}

TEST(FrontEndDownloadRoot, RelativeTextsLieUnderTheDefaultRoot) {
    const fs::path def = "/home/u/Downloads/KESTROVAN_DOWNLOADS";
    const fs::path home = "/home/u";
    // Empty text falls back to a "Downloads" folder under the default root, exactly like the
    // relative text "Downloads".
    EXPECT_EQ(resolve_front_end_download_root("", def, home), def / "Downloads");
    EXPECT_EQ(resolve_front_end_download_root(" Downloads ", def, home), def / "Downloads");
    EXPECT_EQ(resolve_front_end_download_root("~/Autos", def, home), home / "Autos");
    EXPECT_EQ(resolve_front_end_download_root("~", def, home), home);
    // Absolute paths are normalised lexically, so "x/.." cancels out.
    EXPECT_EQ(resolve_front_end_download_root("/srv/x/../y", def, home), fs::path("/srv/y"));
}

TEST(ExistingDownload, NeedsACaseFileLargerThan1024Bytes) {
    test::TempDir dir;
    const std::string line = "Proc. 0001234-56.2020.8.26.0100";
    // The case line maps to the folder name ".-0001234-…" because its safe number loses only its
    // leading hyphens.
    const fs::path folder = dir / ".-0001234-56.2020.8.26.0100";
    EXPECT_EQ(find_existing_download(dir.path(), line), std::nullopt);  // no folder

    test::write_file(folder / "Autos_1Grau" / "a.pdf", std::string(1024, 'x'));
    test::write_file(folder / "notes.txt", std::string(5000, 'x'));
    // Neither a PDF of exactly 1024 bytes nor a larger text file next to the module folder is
    // enough.
    EXPECT_EQ(find_existing_download(dir.path(), line), std::nullopt);

    // A nested file with an upper-case extension counts once it passes 1024 bytes.
    test::write_file(folder / "Autos_1Grau" / "deep" / "b.PDF", std::string(1025, 'x'));
    EXPECT_EQ(find_existing_download(dir.path(), line), folder);

    EXPECT_EQ(find_existing_download(dir.path(), "abc"), std::nullopt);  // no folder name
    // ".." cannot name a folder, so the lookup returns nothing before it could resolve to the
    // parent of the root.
    EXPECT_EQ(find_existing_download(dir.path() / "sub", ".."), std::nullopt);  // never the root's parent
}

}  // namespace
}  // namespace kestrovan
