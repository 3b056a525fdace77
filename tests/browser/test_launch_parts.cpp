// The parts of a launch that need no browser: the command line, channel and
// build resolution, the Debian wrapper script, the pipe's message framing, and
// the file names of routed downloads.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/detail/file_util.h"
#include "browser/detail/nul_framer.h"
#include "browser/errors.h"
#include "browser/executables.h"
#include "tests/support/test_support.h"
#include "tests/support/skip_policy.h"

namespace kestrovan::browser {
namespace {

TEST(PipeFraming, SplitsMessagesWhateverTheChunks) {
    const std::string stream = std::string("{\"a\":1}") + '\0' + "{\"b\":2}" + '\0' + "{}" + '\0';
    const std::vector<std::vector<std::size_t>> splits = {
        {},                 // all at once
        {1},                // inside the first message
        {7},                // right before a NUL
        {8},                // right after a NUL
        {3, 10, 16},        // several cuts across messages
        {17, 18},           // the short last message alone
    };
    for (const auto& cuts : splits) {
        detail::NulFramer framer;
        std::vector<std::string> got;
        std::size_t from = 0;
        std::vector<std::size_t> points = cuts;
        points.push_back(stream.size());
        for (auto to : points) {
            framer.feed(std::string_view(stream).substr(from, to - from), [&](std::string&& m) { got.push_back(m); });
            from = to;
        }
        ASSERT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{}"})) << "cuts at " << cuts.size();
        EXPECT_EQ(framer.pending(), 0u);
    }
    detail::NulFramer partial;
    int count = 0;
    partial.feed("{\"unfinished\"", [&](std::string&&) { ++count; });
    EXPECT_EQ(count, 0);
    EXPECT_GT(partial.pending(), 0u);
}

// The browser names a routed download's file by the download's identifier:
// only a plain name right inside our folder is ever taken as that file.
TEST(DownloadFolder, ADownloadIdentifierNamesAFileInsideOurFolderOrNothing) {
    const std::filesystem::path folder = "/tmp/kestrovan-downloads";
    const struct {
        const char* guid;
        bool inside;
    } rows[] = {
        {"8d2c6a1e-5b0f-4c1a-9e2d-3f4b5c6d7e8f", true},
        {"plain.crdownload", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../outside", false},
        {"sub/file", false},
        {"..\\outside", false},
        {"/etc/passwd", false},
    };
    for (const auto& row : rows) {
        const auto file = detail::routed_download_file(folder, row.guid);
        if (row.inside) {
            EXPECT_EQ(file, folder / row.guid) << row.guid;
        } else {
            EXPECT_TRUE(file.empty()) << row.guid;
        }
    }
    EXPECT_TRUE(detail::routed_download_file({}, "8d2c6a1e").empty());
}

TEST(LaunchArguments, SuppressedSwitchesGoByExactTextAndUserSwitchesKeepOrderAndRepeats) {
    LaunchOptions o;
    o.headless = false;
    o.ignore_default_args = {"--enable-automation", "--disable-extensions", "--disable-popup-block"};
    o.args = {"--start-maximized", "--disable-gpu", "--start-maximized"};
    const auto args = build_arguments(o, "/tmp/profile", false);
    auto count = [&](const std::string& s) { return std::count(args.begin(), args.end(), s); };
    EXPECT_EQ(count("--enable-automation"), 0);
    EXPECT_EQ(count("--disable-extensions"), 0);
    // A suppressed text that is only a prefix of a default removes nothing.
    EXPECT_EQ(count("--disable-popup-blocking"), 1);
    EXPECT_EQ(count("--disable-component-extensions-with-background-pages"), 1);
    EXPECT_EQ(count("--headless"), 0);
    EXPECT_EQ(count("--no-sandbox"), 0);
    EXPECT_EQ(count("--start-maximized"), 2);
    const auto first_user = std::find(args.begin(), args.end(), "--start-maximized");
    ASSERT_NE(first_user, args.end());
    EXPECT_EQ(*(first_user + 1), "--disable-gpu");
    EXPECT_EQ(count("--user-data-dir=/tmp/profile"), 1);
    EXPECT_EQ(count("--remote-debugging-pipe"), 1);
    EXPECT_EQ(args.back(), "about:blank");
}

TEST(LaunchArguments, RootOnLinuxAddsNoSandboxOnceEvenWhenSuppressed) {
    LaunchOptions o;
    o.ignore_default_args = {"--no-sandbox"};
    auto args = build_arguments(o, "/p", true);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--no-sandbox"), 1);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--headless"), 1);
    o.args = {"--no-sandbox"};
    args = build_arguments(o, "/p", true);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--no-sandbox"), 1);
}

TEST(Executables, DebianWrapperScriptResolvesToTheRealBinary) {
    const auto real = resolve_wrapper_script("/usr/bin/chromium");
    EXPECT_EQ(real, std::filesystem::path("/usr/lib/chromium/chromium"));
    test::TempDir dir;
    const auto plain = dir / "plain";
    test::write_file(plain, "\x7f" "ELF not a script");
    EXPECT_EQ(resolve_wrapper_script(plain), plain);
}

TEST(Executables, MissingExecutableAndChannelGiveTheWordsCallersLookFor) {
    LaunchOptions o;
    o.executable_path = "/nonexistent/chrome";
    try {
        resolve_executable(o);
        FAIL() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_NE(std::string(e.what()).find("Executable doesn't exist"), std::string::npos) << e.what();
    }
    LaunchOptions edge;
    edge.channel = "msedge";
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", "/nonexistent", 1);
    try {
        resolve_executable(edge);
        ADD_FAILURE() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_NE(std::string(e.what()).find("Browser was not found"), std::string::npos) << e.what();
    }
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(Executables, ChromeChannelFallsBackToChromiumOnTheSearchPath) {
    LaunchOptions o;
    o.channel = "chrome";
    if (std::filesystem::exists("/opt/google/chrome/chrome")) GTEST_SKIP() << "a real Chrome is installed";
    EXPECT_EQ(resolve_executable(o), std::filesystem::path("/usr/lib/chromium/chromium"));
}

TEST(Executables, OwnBuildsComeFromTheBrowsersFolderByExpectedRevision) {
    test::TempDir builds;
    test::TempDir driver;
    std::filesystem::create_directories(builds / "chromium-999/chrome-linux");
    std::filesystem::create_directories(builds / "chromium-1200/chrome-linux");
    test::write_file(builds / "chromium-999/chrome-linux/chrome", "x");
    test::write_file(builds / "chromium-1200/chrome-linux/chrome", "x");
    test::write_file(driver / "browsers.json",
                     R"({"browsers":[{"name":"firefox","revision":"1"},{"name":"chromium","revision":" 999 "}]})");
    EXPECT_EQ(expected_chromium_revision(driver.path()), std::optional<std::string>("999"));
    test::write_file(driver / "browsers.json", R"({"browsers":[{"name":"chromium","revision":""}]})");
    EXPECT_EQ(expected_chromium_revision(driver.path()), std::nullopt);
    EXPECT_EQ(expected_chromium_revision(builds.path()), std::nullopt);

    ::setenv(std::string(BROWSERS_PATH_ENV).c_str(), builds.path().c_str(), 1);
    LaunchOptions o;  // no channel: the layer's own build
    if (const auto expected = expected_chromium_revision()) {
        // A full build puts browsers.json beside the test: the build of that
        // revision is taken even when a build with another name is there.
        EXPECT_THROW(resolve_executable(o), BrowserError) << "a build that is not the manifest's revision was taken";
        test::write_file(builds / ("chromium-" + *expected) / "chrome-linux/chrome", "x");
        EXPECT_EQ(resolve_executable(o), builds / ("chromium-" + *expected) / "chrome-linux/chrome");
    } else {
        // Without a manifest the newest name wins. The CI run is a full build,
        // which always has the manifest: the branch above must run there.
        if (test::every_test_must_run()) ADD_FAILURE() << "no browsers.json beside the test executable";
        EXPECT_EQ(resolve_executable(o), builds / "chromium-999/chrome-linux/chrome");
    }
    ::setenv(std::string(BROWSERS_PATH_ENV).c_str(), (builds / "empty").c_str(), 1);
    EXPECT_THROW(resolve_executable(o), BrowserError);
    ::unsetenv(std::string(BROWSERS_PATH_ENV).c_str());
}

}  // namespace
}  // namespace kestrovan::browser
