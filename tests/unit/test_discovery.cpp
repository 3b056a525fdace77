// Browser discovery: installation paths per system, the executable search
// path, the expected Chromium revision, the local build status, the browser
// channel and the start-up sequence, against a fake machine.
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backend/automation/discovery.h"
#include "backend/automation/env_settings.h"
#include "tests/unit/test_discovery_fakes.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;
using test::FakeMachine;
using test::TempDir;

// ----- Installation paths ---------------------------------------------------

struct LayoutCase {
    const char* name;
    Platform platform;
    const char* exe_folder;     // relative to the temp folder
    const char* made_folder;    // created before the call ("" = none)
    bool packaged;
    const char* resource;       // expected resource folder ("" = none)
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

// Each case sets where the executable sits, which extra folder exists and whether
// install_paths_for must report a packaged layout.
class InstallLayout : public ::testing::TestWithParam<LayoutCase> {};

// The layout is packaged only when the platform's resource folder exists: "resources" beside the
// executable, or Contents/Resources of a .app bundle on macOS. A macOS folder outside a bundle
// ignores a resources subfolder. application_root is always the executable folder's parent, and
// program_folder is the resource folder when packaged, the executable folder otherwise.
TEST_P(InstallLayout, FoldersFollowTheLayout) {
    const auto& c = GetParam();
    TempDir tmp;
    const fs::path exe = tmp / c.exe_folder;
    fs::create_directories(exe);
    // An empty made_folder creates nothing beyond the executable folder.
    if (*c.made_folder) fs::create_directories(tmp / c.made_folder);

    const InstallPaths paths = install_paths_for(exe, c.platform);
    EXPECT_EQ(paths.packaged, c.packaged);
    EXPECT_EQ(paths.SCRIPT_DIR, exe);
    EXPECT_EQ(paths.application_root, exe.parent_path());
    if (c.packaged) {
        EXPECT_EQ(paths.resource_folder, tmp / c.resource);
        EXPECT_EQ(paths.program_folder, tmp / c.resource);
    } else {
        EXPECT_TRUE(paths.resource_folder.empty());
        EXPECT_EQ(paths.program_folder, exe);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, InstallLayout,
    ::testing::Values(
        LayoutCase{"build_tree", Platform::OTHER, "build/bin", "", false, ""},
        LayoutCase{"installed_with_resources", Platform::WINDOWS, "Kestrovan", "Kestrovan/resources", true,
                   "Kestrovan/resources"},
        LayoutCase{"linux_resources", Platform::OTHER, "opt/kv", "opt/kv/resources", true, "opt/kv/resources"},
        LayoutCase{"mac_bundle", Platform::MACOS, "K.app/Contents/MacOS", "K.app/Contents/Resources", true,
                   "K.app/Contents/Resources"},
        LayoutCase{"mac_bundle_without_resources", Platform::MACOS, "K.app/Contents/MacOS", "", false, ""},
        LayoutCase{"mac_plain_folder_ignores_resources", Platform::MACOS, "dev/bin", "dev/bin/resources", false,
                   ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(DiscoveryPaths, StableWebSignerFolderPerSystem) {
    const fs::path home = "/h";
    // On Windows a non-empty local app data value is used, while nullopt or an empty string falls
    // back to home/AppData/Local. macOS and other systems ignore that value.
    EXPECT_EQ(stable_websigner_folder(Platform::WINDOWS, home, std::string("/lad")),
              fs::path("/lad") / "Kestrovan" / "websigner");
    EXPECT_EQ(stable_websigner_folder(Platform::WINDOWS, home, std::nullopt),
              home / "AppData" / "Local" / "Kestrovan" / "websigner");
    EXPECT_EQ(stable_websigner_folder(Platform::WINDOWS, home, std::string()),
              home / "AppData" / "Local" / "Kestrovan" / "websigner");
    EXPECT_EQ(stable_websigner_folder(Platform::MACOS, home, std::string("/lad")),
              home / "Library" / "Application Support" / "Kestrovan" / "websigner");
    EXPECT_EQ(stable_websigner_folder(Platform::OTHER, home, std::string("/lad")), home / ".kestrovan" / "websigner");
}

TEST(DiscoveryPaths, BrowserBuildsCachePerSystem) {
    const fs::path home = "/h";
    EXPECT_EQ(browser_builds_cache_folder(Platform::WINDOWS, home), home / "AppData" / "Local" / "kestrovan-browsers");
    EXPECT_EQ(browser_builds_cache_folder(Platform::MACOS, home), home / "Library" / "Caches" / "kestrovan-browsers");
    EXPECT_EQ(browser_builds_cache_folder(Platform::OTHER, home), home / ".cache" / "kestrovan-browsers");
}

// Only files with execute permission count, so b/chrome is found although a comes first in the
// list. The empty entries from the leading "::" do not stop the search. On Windows ";" separates
// entries, and msedge matches msedge.exe.
TEST(DiscoveryPaths, SearchPathFindsExecutablesOnly) {
    TempDir tmp;
    test::write_file(tmp / "a/chrome", "x");  // not executable
    test::write_file(tmp / "b/chrome", "x");
    ::chmod((tmp / "b/chrome").c_str(), 0755);
    test::write_file(tmp / "w/msedge.exe", "x");
    const std::string path = "::" + (tmp / "a").string() + ":" + (tmp / "b").string();

    EXPECT_EQ(find_executable_in("chrome", path, Platform::OTHER), tmp / "b/chrome");
    EXPECT_TRUE(find_executable_in("chromium", path, Platform::OTHER).empty());
    // An empty search path finds nothing.
    EXPECT_TRUE(find_executable_in("chrome", "", Platform::OTHER).empty());
    EXPECT_EQ(find_executable_in("msedge", ";" + (tmp / "w").string(), Platform::WINDOWS), tmp / "w/msedge.exe");
}

// ----- Expected revision ------------------------------------------------------

struct RevisionCase {
    const char* name;
    const char* manifest;  // nullptr = no file
    std::optional<std::string> expected;
    friend void PrintTo(const RevisionCase& c, std::ostream* os) { *os << c.name; }
};

class ExpectedRevision : public ::testing::TestWithParam<RevisionCase> {};

// The revision is that of the first entry named chromium. It is returned as text whether stored as
// a string or a number, and trimmed. A blank value, a missing field, a non-list, malformed JSON or
// a missing file all give nullopt.
TEST_P(ExpectedRevision, ReadsTheFirstChromiumEntry) {
    const auto& c = GetParam();
    TempDir tmp;
    if (c.manifest) test::write_file(tmp / "browsers.json", c.manifest);
    EXPECT_EQ(_expected_chromium_revision(tmp.path()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, ExpectedRevision,
    ::testing::Values(
        RevisionCase{"text", R"({"browsers":[{"name":"chromium","revision":"1200"}]})", "1200"},
        RevisionCase{"number", R"({"browsers":[{"name":"chromium","revision":1187}]})", "1187"},
        RevisionCase{"trimmed", R"({"browsers":[{"name":"chromium","revision":" 1208 \n"}]})", "1208"},
        RevisionCase{"blank", R"({"browsers":[{"name":"chromium","revision":"  "}]})", std::nullopt},
        RevisionCase{"after_other_browsers",
                     R"({"browsers":[{"name":"firefox","revision":"9"},{"name":"chromium","revision":"77"},)"
                     R"({"name":"chromium","revision":"78"}]})",
                     "77"},
        RevisionCase{"no_chromium", R"({"browsers":[{"name":"webkit","revision":"5"}]})", std::nullopt},
        RevisionCase{"no_revision", R"({"browsers":[{"name":"chromium"}]})", std::nullopt},
        RevisionCase{"no_list", R"({"browsers":{}})", std::nullopt},
        RevisionCase{"malformed", "{not json", std::nullopt},
        RevisionCase{"missing", nullptr, std::nullopt}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ExpectedRevisionShipped, TheProgramCarriesItsManifest) {
    // The build copies backend/browsers.json beside the programs.
    const auto revision = _expected_chromium_revision();
    // With no folder argument the manifest beside the test program is read. Its value is a dotted
    // version, so a revision is not limited to a whole number.
    ASSERT_TRUE(revision.has_value());
    EXPECT_EQ(*revision, "156.0.8078.149");
}

// ----- Local build status ------------------------------------------------------

struct LocalBuildCase {
    const char* name;
    const char* variable;  // nullptr = unset; "@" = the temp builds folder; other = literal
    std::vector<const char*> entries;
    std::optional<std::string> revision;
    bool ready;
    const char* info;
    friend void PrintTo(const LocalBuildCase& c, std::ostream* os) { *os << c.name; }
};

class LocalBuild : public ::testing::TestWithParam<LocalBuildCase> {};

// The checks run in order. An unset or blank variable fails first, then a missing folder. With a
// revision, chromium-<revision> must exist; without one, the last chromium-* name in text order is
// taken. chromium-999 beats chromium-1200 because "9" sorts after "1".
TEST_P(LocalBuild, ChecksInOrder) {
    const auto& c = GetParam();
    FakeMachine m;
    const fs::path builds = m.mkdir(m.tmp / "builds");
    for (const char* e : c.entries) m.mkdir(builds / e);
    // "@" becomes the builds folder just created; any other string is set as it stands.
    if (c.variable) m.vars["KESTROVAN_BROWSERS_PATH"] = std::string(c.variable) == "@" ? builds.string() : c.variable;

    const auto [ready, info] = _local_chromium_is_ready(m.env(Platform::OTHER), c.revision);
    EXPECT_EQ(ready, c.ready);
    EXPECT_EQ(info, c.info);
}

// A blank variable counts as empty even when builds exist. info holds the message text the check
// reports.
INSTANTIATE_TEST_SUITE_P(
    Discovery, LocalBuild,
    ::testing::Values(
        LocalBuildCase{"unset", nullptr, {}, std::nullopt, false, "KESTROVAN_BROWSERS_PATH vazio"},
        LocalBuildCase{"blank", "  ", {"chromium-1"}, std::nullopt, false, "KESTROVAN_BROWSERS_PATH vazio"},
        LocalBuildCase{"missing_folder", "/nonexistent/kv-builds", {}, std::nullopt, false,
                       "KESTROVAN_BROWSERS_PATH inexistente"},
        LocalBuildCase{"expected_present", "@", {"chromium-1187", "chromium-1200"}, "1200", true, "chromium-1200"},
        LocalBuildCase{"expected_missing", "@", {"chromium-1187"}, "1200", false, "chromium-1200 ausente"},
        LocalBuildCase{"text_order_last", "@", {"chromium-1200", "chromium-999", "firefox-1"}, std::nullopt, true,
                       "chromium-999"},
        LocalBuildCase{"none", "@", {"firefox-1", "webkit-2"}, std::nullopt, false,
                       "nenhum chromium-* encontrado"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ----- Browser channel ------------------------------------------------------------

struct ChannelRun {
    std::optional<std::string> channel;
    std::string out;
    fs::path executable;  // the file the launches will run
};

// Runs _detect_browser_channel with output captured. The last argument receives the executable a
// launch will run, and stays empty when nothing is found.
ChannelRun detect(const HostEnvironment& env, bool flag = false, std::optional<std::string> revision = {}) {
    std::ostringstream out;
    ChannelRun run;
    run.channel = _detect_browser_channel(env, flag, revision, out, &run.executable);
    run.out = out.str();
    return run;
}

// The full three-line output when no browser is found. Tests compare the whole output against it.
const std::string NOTHING_FOUND =
    "[ERRO] Nenhum navegador compatível encontrado!\n"
    "[ERRO] Instale o Google Chrome ou Microsoft Edge para usar o Kestrovan.\n"
    "[INFO] Download Chrome: https://www.google.com/chrome/\n";

class Channel : public ::testing::Test {
protected:
    // Points the Windows folder variables into the fake machine's temp folder, so chrome_in and
    // edge_in place files where the Windows search looks.
    void SetUp() override {
        m.vars["PROGRAMFILES"] = (m.tmp / "pf").string();
        m.vars["PROGRAMFILES(X86)"] = (m.tmp / "pf86").string();
        m.vars["LOCALAPPDATA"] = (m.tmp / "lad").string();
    }
    fs::path chrome_in(const char* base) { return m.touch(m.tmp / base / "Google/Chrome/Application/chrome.exe"); }
    fs::path edge_in(const char* base) { return m.touch(m.tmp / base / "Microsoft/Edge/Application/msedge.exe"); }
    // Creates builds/chromium-1200 and points KESTROVAN_BROWSERS_PATH at builds. A local build is
    // then ready when revision 1200 or no revision is asked.
    void ready_build() {
        m.mkdir(m.tmp / "builds/chromium-1200");
        m.vars["KESTROVAN_BROWSERS_PATH"] = (m.tmp / "builds").string();
    }
    FakeMachine m;
};

TEST_F(Channel, SearchPathNamesInOrder) {
    struct Case {
        std::set<std::string> names;
        std::string channel;
        std::string found;
    };
    // chrome, google-chrome and chromium on the search path give channel chrome, and msedge gives
    // msedge. Any of the first names wins over msedge, and chrome is taken before chromium.
    for (const Case& c : {Case{{"chromium"}, "chrome", "chromium"}, Case{{"msedge"}, "msedge", "msedge"},
                          Case{{"msedge", "google-chrome"}, "chrome", "google-chrome"},
                          Case{{"chromium", "chrome"}, "chrome", "chrome"}}) {
        m.on_path = c.names;
        const auto run = detect(m.env(Platform::OTHER));
        EXPECT_EQ(run.channel, c.channel);
        EXPECT_EQ(run.out, "[INFO] Canal do navegador: " + c.found + " encontrado no PATH\n");
        // The executable reported is the search-path hit itself, resolved under the fake machine's
        // bin folder.
        EXPECT_EQ(run.executable, m.tmp / "bin" / c.found);
    }
}

// On Windows, .cmd and .bat files on the search path are not treated as browsers, so msedge is
// chosen. With only chrome.bat, nothing is found and the executable stays empty.
TEST_F(Channel, ScriptsOnTheSearchPathAreNotBrowsers) {
    m.on_path = {"chrome.cmd", "google-chrome.bat", "msedge"};
    const auto run = detect(m.env(Platform::WINDOWS));
    EXPECT_EQ(run.channel, "msedge");
    EXPECT_EQ(run.executable, m.tmp / "bin" / "msedge");
    m.on_path = {"chrome.bat"};
    const auto none = detect(m.env(Platform::WINDOWS));
    EXPECT_EQ(none.channel, std::nullopt);
    EXPECT_TRUE(none.executable.empty());
    EXPECT_EQ(none.out, NOTHING_FOUND);
}

// A search-path hit ends the search before Windows install folders or registry entries are looked
// at.
TEST_F(Channel, SearchPathComesBeforeWindowsFilesAndRegistry) {
    edge_in("pf");
    m.on_path = {"msedge"};
    m.registry.values[{RegistryRoot::CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe",
                       ""}] = chrome_in("pf").string();
    const auto run = detect(m.env(Platform::WINDOWS));
    EXPECT_EQ(run.channel, "msedge");
    EXPECT_EQ(run.out, "[INFO] Canal do navegador: msedge encontrado no PATH\n");
}

// With both browsers under Program Files, chrome is reported before msedge, together with its full
// path.
TEST_F(Channel, WindowsChromeBeforeEdge) {
    const auto chrome = chrome_in("pf");
    edge_in("pf");
    const auto run = detect(m.env(Platform::WINDOWS));
    EXPECT_EQ(run.channel, "chrome");
    EXPECT_EQ(run.out, "[INFO] Canal do navegador: Google Chrome (" + chrome.string() + ")\n");
}

// Edge found only under the x86 Program Files folder gives channel msedge.
TEST_F(Channel, WindowsEdgeAlone) {
    const auto edge = edge_in("pf86");
    const auto run = detect(m.env(Platform::WINDOWS));
    EXPECT_EQ(run.channel, "msedge");
    EXPECT_EQ(run.out, "[INFO] Canal do navegador: Microsoft Edge (" + edge.string() + ")\n");
}

// A Chromium install under local app data is reported as Google Chrome, with channel chrome.
TEST_F(Channel, WindowsChromiumInstallationCountsAsChrome) {
    const auto chromium = m.touch(m.tmp / "lad" / "Chromium/Application/chrome.exe");
    const auto run = detect(m.env(Platform::WINDOWS));
    EXPECT_EQ(run.channel, "chrome");
    EXPECT_EQ(run.out, "[INFO] Canal do navegador: Google Chrome (" + chromium.string() + ")\n");
}

// Registry entries are read before install folders. The current-user BLBeacon value names a
// folder, to which chrome.exe is added, and it beats the local-machine App Paths entry. A
// current-user App Paths entry whose file is gone is passed over.
TEST_F(Channel, WindowsRegistryEntriesAreTriedFirstLastFoundFirst) {
    chrome_in("pf");
    const auto lm = m.touch(m.tmp / "lm/chrome.exe");
    const auto cu_folder = m.mkdir(m.tmp / "cu");
    m.touch(cu_folder / "chrome.exe");
    const std::string app_paths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
    m.registry.values[{RegistryRoot::LOCAL_MACHINE, app_paths, ""}] = lm.string();
    m.registry.values[{RegistryRoot::CURRENT_USER, "SOFTWARE\\Google\\Chrome\\BLBeacon", "path"}] =
        cu_folder.string();
    // An entry naming a missing file is not taken.
    m.registry.values[{RegistryRoot::CURRENT_USER, app_paths, ""}] = (m.tmp / "gone/chrome.exe").string();

    const auto run = detect(m.env(Platform::WINDOWS));
    EXPECT_EQ(run.channel, "chrome");
    EXPECT_EQ(run.out, "[INFO] Canal do navegador: Google Chrome (" + (cu_folder / "chrome.exe").string() + ")\n");
    // A Chrome known only from the registry is the one launched.
    EXPECT_EQ(run.executable, cu_folder / "chrome.exe");

    // Without BLBeacon, the local-machine App Paths entry is next, still ahead of the Program
    // Files install.
    m.registry.values.erase({RegistryRoot::CURRENT_USER, "SOFTWARE\\Google\\Chrome\\BLBeacon", "path"});
    EXPECT_EQ(detect(m.env(Platform::WINDOWS)).out, "[INFO] Canal do navegador: Google Chrome (" + lm.string() + ")\n");
}

// An unreadable registry is skipped, and the folder search still finds chrome under the x86
// folder.
TEST_F(Channel, WindowsUnusableRegistryIsSkipped) {
    const auto chrome = chrome_in("pf86");
    m.registry.unusable = true;
    EXPECT_EQ(detect(m.env(Platform::WINDOWS)).out, "[INFO] Canal do navegador: Google Chrome (" + chrome.string() + ")\n");
    EXPECT_EQ(detect(m.env(Platform::WINDOWS, false)).channel, "chrome");
}

// Windows install folders are searched only on Windows, so the same files on another system give
// the not-found output.
TEST_F(Channel, WindowsFilesAreNotLookedAtElsewhere) {
    chrome_in("pf");
    edge_in("pf");
    const auto run = detect(m.env(Platform::OTHER));
    EXPECT_EQ(run.channel, std::nullopt);
    EXPECT_EQ(run.out, NOTHING_FOUND);
}

// On macOS, with the flag set and chromium-1200 ready, the local build is chosen before the
// Applications folder and the search path. A local-build choice returns a nullopt channel.
TEST_F(Channel, MacReadyLocalBuildWinsOverInstalledChrome) {
    ready_build();
    m.mkdir(m.tmp / "Applications/Google Chrome.app");
    m.on_path = {"chrome"};
    const auto run = detect(m.env(Platform::MACOS), true, std::string("1200"));
    EXPECT_EQ(run.channel, std::nullopt);
    EXPECT_EQ(run.out, "[INFO] Canal do navegador: Chromium local (chromium-1200)\n");
}

TEST_F(Channel, MacSystemChrome) {
    // Without a ready build, a browser app folder under Applications gives channel chrome.
    m.mkdir(m.tmp / "Applications/Google Chrome.app");
    const auto run = detect(m.env(Platform::MACOS), true, std::string("1300"));  // build not ready
    EXPECT_EQ(run.channel, "chrome");
    EXPECT_EQ(run.out, "[INFO] Canal do navegador: Google Chrome do sistema\n");
}

// Outside macOS the ready local build is used only when no installed browser is found. Adding
// chromium to the search path switches the result to channel chrome.
TEST_F(Channel, ReadyLocalBuildElsewhereComesAfterInstalledBrowsers) {
    ready_build();
    EXPECT_EQ(detect(m.env(Platform::OTHER), true).out, "[INFO] Canal do navegador: Chromium local (chromium-1200)\n");
    m.on_path = {"chromium"};
    EXPECT_EQ(detect(m.env(Platform::OTHER), true).channel, "chrome");
}

// Without the flag a ready build is never considered, even when nothing else is installed.
TEST_F(Channel, ReadyBuildIsIgnoredWithoutTheFlag) {
    ready_build();
    const auto run = detect(m.env(Platform::OTHER), false);
    EXPECT_EQ(run.channel, std::nullopt);
    EXPECT_EQ(run.out, NOTHING_FOUND);
}

// ----- Start-up sequence -------------------------------------------------------------

class Startup : public ::testing::Test {
protected:
    // Runs start-up with the fixture's shared state and captures the output. nullopt means
    // start-up went on; a number is the status it ended with.
    std::optional<int> run(Platform platform, const InstallPaths& paths, EngineStartupHooks hooks = {}) {
        std::ostringstream out;
        const auto status = run_engine_startup(m.env(platform), paths, hooks, out, state, false);
        output = out.str();
        return status;
    }
    // Builds InstallPaths the way install_paths_for lays them out. It creates app/bin and, when
    // packaged, app/bin/resources as the program folder.
    InstallPaths installed(bool packaged) {
        InstallPaths p;
        p.packaged = packaged;
        p.SCRIPT_DIR = m.mkdir(m.tmp / "app/bin");
        p.application_root = m.tmp / "app";
        p.resource_folder = packaged ? m.mkdir(m.tmp / "app/bin/resources") : fs::path();
        p.program_folder = packaged ? p.resource_folder : p.SCRIPT_DIR;
        return p;
    }
    FakeMachine m;
    DiscoveryState state;
    std::string output;
};

// Unpacked, kestrovan-browsers beside the engine is exported and announced. browser_builds_flag
// stays false, so its ready build is not used and the not-found output follows.
TEST_F(Startup, UnpackedUsesTheEngineFolderBuildsButKeepsTheFlagFalse) {
    const auto paths = installed(false);
    const fs::path builds = m.mkdir(paths.SCRIPT_DIR / "kestrovan-browsers/chromium-1200");
    m.mkdir(paths.SCRIPT_DIR / "resources/browser-builds");  // ignored: running unpacked

    EXPECT_EQ(run(Platform::OTHER, paths), std::nullopt);
    EXPECT_EQ(m.vars["KESTROVAN_BROWSERS_PATH"], builds.parent_path().string());
    EXPECT_FALSE(state.browser_builds_flag);
    EXPECT_TRUE(state.loaded);
    EXPECT_EQ(state._browser_channel, std::nullopt);
    EXPECT_EQ(output, "[INFO] Navegadores locais: " + builds.parent_path().string() + "\n" + NOTHING_FOUND);
}

// Packaged, resources/browser-builds is exported, the flag is set and the layer patch hook runs.
// browsers.json names 156.0.8078.149 and that folder exists, so the local build is chosen. The
// per-user cache is never checked.
TEST_F(Startup, PackagedBuildsFolderSetsTheVariableAndTheFlag) {
    const auto paths = installed(true);
    const fs::path builds = m.mkdir(paths.resource_folder / "browser-builds");
    m.mkdir(builds / "chromium-156.0.8078.149");
    m.mkdir(browser_builds_cache_folder(Platform::OTHER, m.home()));  // not reached
    test::write_file(paths.SCRIPT_DIR / "browsers.json",
                     R"({"browsers":[{"name":"chromium","revision":"156.0.8078.149"}]})");
    bool patched = false;
    EngineStartupHooks hooks;
    hooks.load_layer_patch = [&] { patched = true; };

    EXPECT_EQ(run(Platform::OTHER, paths, hooks), std::nullopt);
    EXPECT_TRUE(patched);
    EXPECT_TRUE(state.browser_builds_flag);
    EXPECT_EQ(m.vars["KESTROVAN_BROWSERS_PATH"], builds.string());
    EXPECT_EQ(state._browser_channel, std::nullopt);
    EXPECT_EQ(output, "[INFO] Navegadores empacotados: " + builds.string() +
                          "\n[INFO] Canal do navegador: Chromium local (chromium-156.0.8078.149)\n");
}

// Packaged without resources/browser-builds, the per-user cache is exported and the flag is set.
// The cache holds no chromium folder, so no build is ready and the search-path hit gives channel
// chrome.
TEST_F(Startup, PackagedFallsBackToThePerUserCache) {
    const auto paths = installed(true);
    const fs::path cache = m.mkdir(browser_builds_cache_folder(Platform::MACOS, m.home()));
    m.mkdir(paths.SCRIPT_DIR / "kestrovan-browsers");  // flag already true: not used
    m.on_path = {"google-chrome"};

    EXPECT_EQ(run(Platform::MACOS, paths), std::nullopt);
    EXPECT_TRUE(state.browser_builds_flag);
    EXPECT_EQ(m.vars["KESTROVAN_BROWSERS_PATH"], cache.string());
    EXPECT_EQ(state._browser_channel, "chrome");
    EXPECT_EQ(output, "[INFO] Navegadores encontrados no cache do sistema: " + cache.string() +
                          "\n[INFO] Canal do navegador: google-chrome encontrado no PATH\n");
}

// Unpacked with no engine-folder builds, the per-user cache is ignored, the variable stays unset
// and the patch hook is skipped. The OCR tool hook still runs exactly once.
TEST_F(Startup, UnpackedSkipsPackagedStepsAndPatch) {
    auto paths = installed(false);
    m.mkdir(browser_builds_cache_folder(Platform::OTHER, m.home()));
    bool patched = false;
    int located = 0;
    EngineStartupHooks hooks;
    hooks.load_layer_patch = [&] { patched = true; };
    hooks.locate_ocr_tools = [&] { ++located; };
    m.on_path = {"chrome"};

    EXPECT_EQ(run(Platform::OTHER, paths, hooks), std::nullopt);
    EXPECT_FALSE(patched);
    EXPECT_EQ(located, 1);
    EXPECT_EQ(m.vars.count("KESTROVAN_BROWSERS_PATH"), 0u);
    EXPECT_EQ(output, "[INFO] Canal do navegador: chrome encontrado no PATH\n");
}

// A failing browser-layer hook ends start-up with status 1 and leaves loaded false. Its error text
// is printed, and no channel line appears even though chrome is on the search path.
TEST_F(Startup, MissingBrowserLayerEndsWithStatusOne) {
    EngineStartupHooks hooks;
    hooks.load_browser_layer = [](std::string& error) {
        error = "kv_browser";
        return false;
    };
    m.on_path = {"chrome"};
    EXPECT_EQ(run(Platform::OTHER, installed(false), hooks), 1);
    EXPECT_FALSE(state.loaded);
    EXPECT_EQ(output,
              "[ERRO] Biblioteca de automação do navegador não encontrada: kv_browser\n"
              "[INFO] Reinstale o Kestrovan para restaurar a biblioteca de automação do navegador.\n"
              "Nota: O app usa o Chrome instalado no sistema (channel='chrome').\n");
}

TEST(DiscoveryState, ChannelLabelBeforeLoad) {
    // Nothing in this test program loads the engine.
    EXPECT_FALSE(discovery_state().loaded);
    // Before any load the label reads "chromium bundled".
    EXPECT_EQ(browser_channel_label(), "chromium bundled");
}

}  // namespace
}  // namespace kestrovan
