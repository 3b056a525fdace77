// Download-area housekeeping: only the program's own leftovers go, in the
// program's own folders; a download root that is the user's home or Downloads
// folder keeps every file of the user's and of other programs.
#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "backend/automation/housekeeping.h"
#include "tests/support/test_support.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;

const std::string CASE = "0001234-08.2023.8.26.0100";

TEST(TempFileRules, OnlyTheProgramsOwnNamesAreCondemned) {
    struct Row {
        std::string name;
        std::uintmax_t size;
        std::string case_folder;  // empty: directly in the download root
        bool remove;
    };
    const Row rows[] = {
        // The program's leftovers in a case folder or one of its module folders.
        {CASE + "_CPOPG.pdf.part", 5 * 1048576, CASE, true},          // direct download that never finished
        {CASE + ".zip.part", 0, CASE, true},
        {CASE + "_Midia_1_audiencia.wav.part", 10, CASE, true},
        {"." + CASE + "_CPOPG.pdf.kv123456.tmp", 10, CASE, true},      // browser download being stored
        {"." + CASE + "_CPOPG.txt.4242.7.tmp", 10, CASE, true},        // whole-file write (export)
        {CASE + "_CPOPG.tmp.pdf", 3000, CASE, true},                   // PDF rewritten in place
        {CASE + "_CPOSG.pdf.tmp.pdf", 3000, CASE, true},
        {CASE + "_CPOPG.pdf", 0, CASE, true},                          // empty case file
        {CASE + ".ZIP", 0, CASE, true},
        // The program's files that are whole, in the same folders.
        {CASE + "_CPOPG.pdf", 3000, CASE, false},
        {CASE + ".zip", 3000, CASE, false},
        {CASE + "_Midia_1_audiencia.wav", 0, CASE, false},             // only empty PDFs and ZIPs are broken
        {CASE + "_CPOPG.txt", 0, CASE, false},
        // In a case folder, names that do not begin with that case's number.
        {"outro.pdf.part", 10, CASE, false},
        {"0009999-99.2023.8.26.0100_CPOPG.pdf.part", 10, CASE, false},
        {CASE + "x.pdf.part", 10, CASE, false},
        {"anotacoes.tmp", 0, CASE, false},
        {"x.crdownload", 10, CASE, false},
        // Directly in the download root: single-folder mode, reports, history.
        {CASE + "_CPOPG.pdf.part", 10, "", true},
        {CASE + ".zip.part", 10, "", true},
        {CASE + "_CPOPG.pdf", 0, "", true},
        {".Relatorio_Sessao_20240131_142501.txt.4242.0.tmp", 10, "", true},
        {"..kestrovan_historico.json.4242.3.tmp", 10, "", true},
        {".kestrovan-cli.4242.0.tmp", 0, "", true},
        {"583.00.2008.123456-7_CPOPG.pdf.part", 10, "", true},          // an older 16-digit number
        // The user's and other programs' files in the root.
        {"download (1).pdf", 0, "", false},
        {"download (1).pdf", 3000, "", false},
        {"download_1700000000.bin", 2 * 1048576, "", false},
        {"relatorio.pdf.part", 10, "", false},                          // another browser's partial file
        {"filme.mp4.crdownload", 10, "", false},
        {"planilha.xlsx.tmp", 10, "", false},
        {"notes_tmp.txt", 0, "", false},
        {"report.pdf", 0, "", false},
        {"20240131_scan.pdf", 0, "", false},                            // named by date
        {"20240131142501.pdf", 0, "", false},                           // by time stamp (14 digits)
        {"20240131142501.pdf.part", 10, "", false},
        {".Relatorio_Sessao_x.txt.tmp", 10, "", false},                 // not the program's temporary form
        {".planilha.xlsx.4242.0.tmp", 10, "", false},                   // someone else's file, same form
        {".~lock.contrato.odt#", 10, "", false},
        {CASE, 0, "", false},                                           // no "_" and no extension after the number
    };
    for (const auto& r : rows) {
        EXPECT_EQ(judge_temp_file(r.name, r.size, r.case_folder).remove, r.remove)
            << r.name << " size " << r.size << " in '" << r.case_folder << "'";
    }
}

TEST(TempFileRules, CaseFolderNames) {
    EXPECT_TRUE(is_case_folder_name(CASE));
    EXPECT_TRUE(is_case_folder_name("583.00.2008.123456-7"));
    EXPECT_TRUE(is_case_folder_name("-----00012340820238260100"));  // a typed note became dashes
    EXPECT_FALSE(is_case_folder_name("2024"));
    EXPECT_FALSE(is_case_folder_name("2024-01-31"));
    EXPECT_FALSE(is_case_folder_name("20240131142501"));
    EXPECT_FALSE(is_case_folder_name(CASE + " (copia)"));
    EXPECT_FALSE(is_case_folder_name(".cache"));
}

// Every regular file under `root` (hidden ones included) with its content.
std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            out[fs::relative(entry.path(), root).generic_string()] = test::read_file(entry.path());
        }
    }
    return out;
}

// A home folder used as the download root: the user's files and other
// programs' temporaries everywhere, hidden folders included, and the program's
// case folders beside them.
struct UserHome {
    explicit UserHome(const fs::path& home) : root(home) {
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(3);
        const std::map<std::string, std::string> user_files = {
            {"download (1).pdf", "%PDF-1.4 do usuario"},
            {"download (2).pdf", ""},
            {"download_1700000000.bin", std::string(3000, 'b')},
            {"relatorio.pdf.part", "metade"},
            {"filme.mp4.crdownload", "quadros"},
            {"planilha.xlsx.tmp", "celulas"},
            {"notes_tmp.txt", ""},
            {"report.pdf", ""},
            {"pacote.zip", ""},
            {"20240131142501.pdf", ""},
            {".planilha.xlsx.4242.0.tmp", "x"},
            {".cache/chromium/Default/Cache/data_1.tmp", "cache"},
            {".cache/thumbnails/download_0001.part", ""},
            {".mozilla/firefox/abc.default/sessionstore.js.tmp", "{}"},
            {".config/Code/User/" + CASE + "_CPOPG.pdf.part", "copia"},
            {".local/share/Trash/files/" + CASE + "_CPOPG.pdf", ""},
            {"Documentos/contrato.docx.tmp", "rascunho"},
            {"Documentos/" + CASE + "_CPOPG.pdf.part", "de outro lugar"},
            {"Documentos/" + CASE + "/" + CASE + "_CPOPG.pdf.part", "fundo demais"},
            {"2024/2024_balanco.pdf.part", "ano"},
            // A case folder of the program: the user's own files in it and
            // in folders that are not module folders stay too.
            {CASE + "/anotacoes.txt", ""},
            {CASE + "/peticao.pdf", ""},
            {CASE + "/Extras/" + CASE + "_CPOPG.pdf.part", "guardado pelo usuario"},
            {CASE + "/Autos_1Grau/" + CASE + "_CPOPG.pdf", "%PDF-1.4 autos"},
            {CASE + "/Autos_1Grau/leia-me.tmp", "nota"},
        };
        for (const auto& [relative, content] : user_files) {
            test::write_file(root / relative, content);
            fs::last_write_time(root / relative, old);
        }
        const std::vector<std::string> leftovers = {
            CASE + "/Autos_1Grau/" + CASE + "_CPOSG.pdf.part",
            CASE + "/Autos_1Grau/." + CASE + "_CPOPG.pdf.kv99.tmp",
            CASE + "/Autos_2Grau/" + CASE + "_CPOSG.pdf",  // empty
            CASE + "/Midias/" + CASE + "_Midia_2_parte2.wav.part",
            CASE + "/" + CASE + "_CPOPG.tmp.pdf",
            CASE + ".zip.part",  // single-folder mode
            ".Relatorio_Sessao_20240131_142501.json.4242.1.tmp",
        };
        for (const auto& relative : leftovers) test::write_file(root / relative, relative.find("Autos_2Grau") == std::string::npos ? "parcial" : "");
        expected_after = user_files;
        program_leftovers = leftovers;
    }
    fs::path root;
    std::map<std::string, std::string> expected_after;
    std::vector<std::string> program_leftovers;
};

TEST(TempFileCleanup, AHomeFolderAsDownloadRootKeepsEveryFileThatIsNotTheProgramsLeftover) {
    test::TempDir dir;
    UserHome home(dir / "home");
    std::vector<std::pair<std::string, std::string>> lines;
    const LogFn log = [&](std::string_view level, std::string_view message) {
        lines.emplace_back(std::string(level), std::string(message));
    };
    EXPECT_EQ(cleanup_temp_downloads_in(home.root, log), static_cast<int>(home.program_leftovers.size()));

    EXPECT_EQ(files_under(home.root), home.expected_after);
    for (const auto& relative : home.program_leftovers) EXPECT_FALSE(fs::exists(home.root / relative)) << relative;
    for (const auto& folder : {CASE + "/Autos_1Grau", CASE + "/Autos_2Grau", CASE + "/Midias", std::string(".cache")}) {
        EXPECT_TRUE(fs::is_directory(home.root / folder)) << folder;  // folders are left alone
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "INFO");
    EXPECT_EQ(lines[0].second, "Limpeza: 7 arquivo(s) temporário(s) removido(s) (0.00 MB)");
}

TEST(TempFileCleanup, ModuleFoldersAreTheConfiguredOnes) {
    test::TempDir dir;
    test::write_file(dir / CASE / "Autos" / (CASE + "_CPOPG.pdf.part"), "x");
    test::write_file(dir / CASE / "Autos_1Grau" / (CASE + "_CPOPG.pdf.part"), "x");
    EXPECT_EQ(cleanup_temp_downloads_in(dir.path(), LogFn{}, {"Autos", ".."}), 1);
    EXPECT_FALSE(fs::exists(dir / CASE / "Autos" / (CASE + "_CPOPG.pdf.part")));
    EXPECT_TRUE(fs::exists(dir / CASE / "Autos_1Grau" / (CASE + "_CPOPG.pdf.part")));
}

TEST(TempFileCleanup, MissingOrCleanFolderSaysNothing) {
    test::TempDir dir;
    int calls = 0;
    const LogFn log = [&](std::string_view, std::string_view) { ++calls; };
    EXPECT_EQ(cleanup_temp_downloads_in(dir / "absent", log), 0);
    test::write_file(dir / CASE / "Autos_1Grau" / (CASE + "_CPOPG.pdf"), "%PDF");
    EXPECT_EQ(cleanup_temp_downloads_in(dir.path(), log), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::exists(dir / CASE / "Autos_1Grau" / (CASE + "_CPOPG.pdf")));
}

TEST(TempFileCleanup, LinksAreNotFollowed) {
    test::TempDir dir;
    test::write_file(dir / "outside" / (CASE + "_CPOPG.pdf.part"), "precious");
    test::write_file(dir / "outside" / "Autos_1Grau" / (CASE + "_CPOPG.pdf.part"), "precious");
    fs::create_directories(dir / "root" / CASE);
    fs::create_directory_symlink(dir / "outside", dir / "root" / "0009999-99.2023.8.26.0100");
    fs::create_directory_symlink(dir / "outside" / "Autos_1Grau", dir / "root" / CASE / "Autos_1Grau");
    fs::create_symlink(dir / "outside" / (CASE + "_CPOPG.pdf.part"), dir / "root" / CASE / (CASE + "_X.pdf.part"));
    EXPECT_EQ(cleanup_temp_downloads_in(dir / "root", LogFn{}), 0);
    EXPECT_TRUE(fs::exists(dir / "outside" / (CASE + "_CPOPG.pdf.part")));
    EXPECT_TRUE(fs::exists(dir / "outside" / "Autos_1Grau" / (CASE + "_CPOPG.pdf.part")));
}

}  // namespace
}  // namespace kestrovan
