// ConfigManager: the INI file round trips, defaults, section order, key case,
// comments, delimiters and the error lines; AdaptiveTimeouts' bases from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "backend/automation/settings.h"
#include "backend/common/formats.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using kestrovan::ConfigManager;
using kestrovan::test::read_file;
using kestrovan::test::TempDir;
using kestrovan::test::write_file;

namespace {

// The exact text a save produces when only defaults exist: seven sections in table order, each
// followed by a blank line, keys written as "key = value". It is compared byte for byte with the
// delivered config file, and with save output after newline conversion.
const char* const DEFAULT_TEXT =
    "[Paths]\n\n"
    "[Chrome]\n\n"
    "[Modules]\nautos_1g_folder = Autos_1Grau\nautos_2g_folder = Autos_2Grau\nmidias_folder = Midias\n\n"
    "[URLs]\nportal = https://esaj.tjsp.jus.br/esaj\nlogin = https://esaj.tjsp.jus.br/sajcas/login\n"
    "cpopg = https://esaj.tjsp.jus.br/cpopg/open.do\ncposg = https://esaj.tjsp.jus.br/cposg/open.do\n\n"
    "[URLs_EPROC]\nportal = https://eproc1g.tjsp.jus.br\nlogin = https://eproc1g.tjsp.jus.br\n"
    "cpopg = https://eproc1g.tjsp.jus.br\ncposg = https://eproc1g.tjsp.jus.br\n\n"
    "[System]\ntarget = esaj\n\n"
    "[Timeouts]\npage_load = 30000\nelement_wait = 15000\nbutton_enable = 20000\ndownload_execute = 1800000\n\n";

// Keeps the order in which snapshot() yields the sections, so the tests check ordering and not
// just membership: sections read from the file come first, then the missing default sections.
std::vector<std::string> section_names(const ConfigManager& cfg) {
    std::vector<std::string> names;
    for (const auto& [name, entries] : cfg.snapshot()) names.push_back(name);
    return names;
}

// Court hosts at their defaults for every test of this file.
class ConfigTest : public ::testing::Test {
protected:
    // Clears the three host variables and reloads the court hosts, so the default URL sections are
    // built from the built-in hosts. It then attaches a ring buffer sink to the default logger,
    // which lets a test read back what ConfigManager logged.
    void SetUp() override {
        for (const char* v : {"KESTROVAN_COURT_DOMAIN", "KESTROVAN_ESAJ_HOST", "KESTROVAN_EPROC_BASE_URL"}) ::unsetenv(v);
        kestrovan::reload_court_hosts();
        // Holds the last 64 formatted lines. The malformed-file test logs three errors, well
        // within that.
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        spdlog::default_logger()->sinks().push_back(sink_);
    }
    // Removes only this fixture's sink, so other sinks stay attached and the next test starts with
    // none of this test's lines.
    void TearDown() override {
        auto& sinks = spdlog::default_logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    // Joins every line still in the ring buffer. Tests search the result with find, so earlier
    // lines from the same test stay visible.
    std::string logged() const {
        std::string all;
        for (const auto& line : sink_->last_formatted()) all += line;
        return all;
    }
    // A new fixture is built for each test, so every test gets its own folder for config.ini.
    TempDir dir_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace

// A missing file yields every default in memory without creating the file. The first save then
// writes DEFAULT_TEXT with platform newlines.
TEST_F(ConfigTest, MissingFileGivesSevenSectionsAndFirstSaveWritesThemInOrder) {
    const auto path = dir_ / "config.ini";
    ConfigManager cfg(path);
    EXPECT_EQ(section_names(cfg),
              (std::vector<std::string>{"Paths", "Chrome", "Modules", "URLs", "URLs_EPROC", "System", "Timeouts"}));
    EXPECT_EQ(cfg.get("Modules", "midias_folder"), "Midias");
    // Paths has no default keys, so asking for one gives nullopt, and the three-argument get
    // returns its fallback instead.
    EXPECT_EQ(cfg.get("Paths", "downloads_dir"), std::nullopt);
    EXPECT_EQ(cfg.get("Chrome", "user_data_dir", "fb"), "fb");
    EXPECT_FALSE(fs::exists(path));
    // An empty change set still writes the whole current content.
    ASSERT_TRUE(cfg.save({}));
    EXPECT_EQ(read_file(path), kestrovan::formats::to_platform_newlines(DEFAULT_TEXT));
}

TEST_F(ConfigTest, DeliveredConfigIsTheDefaultsAndSurvivesARoundTrip) {
    // The delivered file is compared without newline conversion, so it must use plain "\n" endings
    // and match DEFAULT_TEXT exactly.
    const std::string delivered = read_file(KV_SOURCE_CONFIG_INI);
    EXPECT_EQ(delivered, DEFAULT_TEXT);
    const auto path = dir_ / "config.ini";
    write_file(path, delivered);
    ConfigManager cfg(path);
    ASSERT_TRUE(cfg.save({}));
    EXPECT_EQ(read_file(path), kestrovan::formats::to_platform_newlines(delivered));
    // A clean load and save must log nothing at all.
    EXPECT_EQ(logged(), "");
}

// Sections found in the file come first, in file order. Missing default sections follow in table
// order, with System skipped because it already exists. Timeouts still gets its default keys.
TEST_F(ConfigTest, FileValuesAreKeptAndDefaultSectionsFollowInTableOrder) {
    const auto path = dir_ / "config.ini";
    write_file(path, "[System]\ntarget = eproc\n");
    ConfigManager cfg(path);
    EXPECT_EQ(cfg.get("System", "target"), "eproc");
    EXPECT_EQ(cfg.get("Timeouts", "page_load"), "30000");
    ASSERT_TRUE(cfg.save({}));
    const std::string text = read_file(path);
    // rfind with position 0 can only match at the start, so comparing the result with 0 tests for
    // a prefix.
    EXPECT_EQ(text.rfind("[System]\ntarget = eproc\n\n[Paths]\n\n[Chrome]\n\n[Modules]\n", 0), 0u) << text;
    EXPECT_EQ(section_names(cfg),
              (std::vector<std::string>{"System", "Paths", "Chrome", "Modules", "URLs", "URLs_EPROC", "Timeouts"}));
}

TEST_F(ConfigTest, KeysAreCaseInsensitiveAndWrittenInLowerCase) {
    const auto path = dir_ / "config.ini";
    write_file(path, "[Timeouts]\nPage_Load = 12346\n");
    ConfigManager cfg(path);
    EXPECT_EQ(cfg.get("Timeouts", "page_load"), "12346");
    EXPECT_EQ(cfg.get("Timeouts", "PAGE_LOAD"), "12346");
    EXPECT_EQ(cfg.get("timeouts", "page_load"), std::nullopt);  // section names are case-sensitive
    // Keys read or saved in mixed case come out lowercased. Page_Load from the file is written as
    // page_load, ahead of the default keys that fill in the rest of Timeouts, and Downloads_Dir
    // becomes downloads_dir under Paths.
    ASSERT_TRUE(cfg.save({{"Paths", {{"Downloads_Dir", "/srv/x"}}}}));
    const std::string text = read_file(path);
    EXPECT_NE(text.find("[Timeouts]\npage_load = 12346\nelement_wait = 15000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Paths]\ndownloads_dir = /srv/x\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Page_Load"), std::string::npos);
}

// The input uses CRLF endings. Lines starting with # or ;, even after indentation, are comments.
// ":" works as a delimiter, and blanks around keys and values are trimmed.
TEST_F(ConfigTest, CommentsAreDroppedColonsAcceptedBlanksTrimmedValuesLiteral) {
    const auto path = dir_ / "config.ini";
    write_file(path,
               "# header comment\r\n"
               "[Paths]\r\n"
               "; another\r\n"
               "  # indented comment\r\n"
               "downloads_dir :   C:\\Users\\ana\\100% autos  \r\n"
               "[Modules]\r\n"
               "midias_folder=Gravações ; not a comment\r\n"
               "autos_1g_folder = a=b:c\r\n");
    ConfigManager cfg(path);
    // Backslashes and % are kept literally, with no escaping or interpolation. get_path returns
    // the same text as a path.
    EXPECT_EQ(cfg.get("Paths", "downloads_dir"), "C:\\Users\\ana\\100% autos");
    EXPECT_EQ(cfg.get_path("Paths", "downloads_dir"), fs::path("C:\\Users\\ana\\100% autos"));
    // A ";" after a value is part of the value, not an inline comment.
    EXPECT_EQ(cfg.get("Modules", "midias_folder"), "Gravações ; not a comment");
    // Only the first "=" or ":" splits key from value, so later delimiters stay in the value.
    EXPECT_EQ(cfg.get("Modules", "autos_1g_folder"), "a=b:c");
    EXPECT_EQ(cfg.get("Modules", "autos_2g_folder"), "Autos_2Grau");
    ASSERT_TRUE(cfg.save({}));
    const std::string text = read_file(path);
    EXPECT_EQ(text.find('#'), std::string::npos);
    EXPECT_EQ(text.find("; another"), std::string::npos);
    // Comments do not survive a save. Modules keeps its file keys first and then gains
    // autos_2g_folder. Chrome follows as the first missing default section, ahead of URLs.
    EXPECT_EQ(text.rfind("[Paths]\ndownloads_dir = C:\\Users\\ana\\100% autos\n\n[Modules]\n"
                         "midias_folder = Gravações ; not a comment\nautos_1g_folder = a=b:c\nautos_2g_folder = Autos_2Grau\n\n"
                         "[Chrome]\n\n[URLs]\n",
                         0),
              0u)
        << text;
}

// save merges the given sections into memory before writing. Existing sections get their keys set,
// and the unknown section Extra is appended after all defaults. An empty value is written as "key
// =" with nothing after it.
TEST_F(ConfigTest, SaveStoresTextCreatesSectionsAndWritesEmptyValuesBare) {
    const auto path = dir_ / "config.ini";
    ConfigManager cfg(path);
    ASSERT_TRUE(cfg.save({{"Paths", {{"downloads_dir", "Downloads"}}},
                          {"Chrome", {{"user_data_dir", ""}}},
                          {"System", {{"target", "eproc"}}},
                          {"Extra", {{"k", "v"}}}}));
    const std::string text = read_file(path);
    EXPECT_EQ(text.rfind("[Paths]\ndownloads_dir = Downloads\n\n[Chrome]\nuser_data_dir =\n\n[Modules]\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("[System]\ntarget = eproc\n\n[Timeouts]\n"), std::string::npos);
    EXPECT_NE(text.find("download_execute = 1800000\n\n[Extra]\nk = v\n\n"), std::string::npos);
    // Reloading the written file gives the same values back.
    ConfigManager again(path);
    // A bare "key =" reads back as an empty string, not as nullopt.
    EXPECT_EQ(again.get("Chrome", "user_data_dir"), "");
    // Equal snapshots show the save-and-reload round trip loses nothing.
    EXPECT_EQ(again.snapshot(), cfg.snapshot());
}

TEST_F(ConfigTest, SecondLoadReadsTheFileOverMemoryAndKeepsSavedValues) {
    const auto path = dir_ / "config.ini";
    ConfigManager cfg(path);
    ASSERT_TRUE(cfg.save({{"System", {{"target", "eproc"}}}}));
    write_file(path, "[System]\ntarget = esaj\n[Paths]\ndownloads_dir = D\n");
    // load() takes the file's values over those in memory, so the saved eproc becomes esaj. Keys
    // absent from the file, such as element_wait, still come from the defaults.
    cfg.load();
    EXPECT_EQ(cfg.get("System", "target"), "esaj");
    EXPECT_EQ(cfg.get("Paths", "downloads_dir"), "D");
    EXPECT_EQ(cfg.get("Timeouts", "element_wait"), "15000");
}

// get_int accepts whole numbers with a sign and surrounding blanks, so "  -7 " gives -7. "abc" and
// "4.5" fail: the call returns the fallback when one is given, and nullopt otherwise.
TEST_F(ConfigTest, GetIntReadsWholeNumbersOnly) {
    const auto path = dir_ / "config.ini";
    write_file(path, "[Timeouts]\npage_load = abc\nelement_wait = 4.5\nbutton_enable =  -7 \n");
    ConfigManager cfg(path);
    EXPECT_EQ(cfg.get_int("Timeouts", "page_load", 30000), 30000);
    EXPECT_EQ(cfg.get_int("Timeouts", "element_wait"), std::nullopt);
    EXPECT_EQ(cfg.get_int("Timeouts", "button_enable", 1), -7);
    EXPECT_EQ(cfg.get_int("Timeouts", "download_execute", 1), 1800000);
    // A missing section also gives the fallback.
    EXPECT_EQ(cfg.get_int("Nope", "x", 5), 5);
    // AdaptiveTimeouts reads its bases from this config. The unparsable page_load and element_wait
    // come out as 30000 and 15000, the DEFAULT_TEXT values for those keys.
    kestrovan::AdaptiveTimeouts timeouts(cfg);
    EXPECT_EQ(timeouts.get("page_load"), 30000);
    EXPECT_EQ(timeouts.get("element_wait"), 15000);
}

TEST_F(ConfigTest, MalformedFileIsLoggedAndDefaultsFillTheRest) {
    const auto path = dir_ / "config.ini";
    // A line with no delimiter is logged as a parse error, but the valid lines before and after it
    // still load.
    write_file(path, "[System]\ntarget = eproc\nthis line has no delimiter\n[Modules]\nmidias_folder = M\n");
    ConfigManager cfg(path);
    EXPECT_EQ(cfg.get("System", "target"), "eproc");
    EXPECT_EQ(cfg.get("Modules", "midias_folder"), "M");
    EXPECT_NE(logged().find("Erro ao ler " + path.string() + ": Source contains parsing errors"), std::string::npos)
        << logged();

    // A key before any section header rejects the whole file, so System.target goes back to its
    // default esaj.
    write_file(path, "target = eproc\n");
    ConfigManager headless(path);
    EXPECT_EQ(headless.get("System", "target"), "esaj");
    EXPECT_NE(logged().find("File contains no section headers."), std::string::npos) << logged();

    // An undecodable byte in a value also rejects the file, and the defaults take over.
    write_file(path, "[System]\ntarget = \xff\n");
    ConfigManager binary(path);
    EXPECT_EQ(binary.get("System", "target"), "esaj");
    EXPECT_NE(logged().find("can't decode byte 0xff"), std::string::npos) << logged();
}

TEST_F(ConfigTest, UnwritableFileGivesFalseWithTheErrorLineAndKeepsValues) {
    // The parent folder does not exist, so writing fails. save returns false and logs "Erro ao
    // salvar <path>: ", yet the value passed to save stays in memory.
    ConfigManager cfg(dir_ / "missing-folder" / "config.ini");
    EXPECT_FALSE(cfg.save({{"System", {{"target", "eproc"}}}}));
    EXPECT_EQ(cfg.get("System", "target"), "eproc");
    EXPECT_NE(logged().find("Erro ao salvar " + (dir_ / "missing-folder" / "config.ini").string() + ": "),
              std::string::npos)
        << logged();
}

// The host variables feed the default URL sections. The ESAJ host is put in front of each path.
// The EPROC base URL loses its path and trailing slash, keeping only scheme, host and port.
TEST_F(ConfigTest, DefaultAddressesFollowTheCourtHostSettings) {
    ::setenv("KESTROVAN_ESAJ_HOST", "http://esaj.localhost:8123", 1);
    ::setenv("KESTROVAN_EPROC_BASE_URL", "http://eproc.localhost:8124/eproc/", 1);
    kestrovan::reload_court_hosts();
    ConfigManager cfg(dir_ / "config.ini");
    EXPECT_EQ(cfg.get("URLs", "cpopg"), "http://esaj.localhost:8123/cpopg/open.do");
    EXPECT_EQ(cfg.get("URLs_EPROC", "portal"), "http://eproc.localhost:8124");
    ::unsetenv("KESTROVAN_ESAJ_HOST");
    ::unsetenv("KESTROVAN_EPROC_BASE_URL");
    // Reloading after unsetting puts the built-in hosts back for later code. SetUp does the same
    // before each test.
    kestrovan::reload_court_hosts();
}
