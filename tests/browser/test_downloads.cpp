// Downloads, screenshots and cookies: a download named by Content-Disposition
// with a non-ASCII name, saved over an existing file; a download that opens its
// own tab; a full-page PNG; reading HttpOnly cookies and adding cookies.
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "browser/automation.h"
#include "browser/errors.h"
#include "tests/browser/browser_test_env.h"
#include "tests/support/test_support.h"

namespace kestrovan::browser {
namespace {

using namespace std::chrono_literals;
using test::BrowserTest;

// Adds nothing to BrowserTest; the tests use its shared `page`, its `url()` helper and its
// `context()`.
class Downloads : public BrowserTest {};

TEST_F(Downloads, AttachmentKeepsItsNonAsciiNameAndSavesOverAnExistingFile) {
    page.goto_url(url("events.html"));
    // The click is handed to expect_download rather than made beforehand, so the download it
    // starts is the one returned; 10 s bounds the wait.
    Download d = page.expect_download([&] { page.locator("#dl").click(); }, 10000ms);
    // The expected name holds a non-ASCII letter and a space, so this checks the attachment name
    // is kept intact rather than taken from the address.
    EXPECT_EQ(d.suggested_filename(), "relatório 2024.csv");
    EXPECT_NE(d.url().find("/download?name="), std::string::npos);
    // No failure text means the download finished without error.
    EXPECT_EQ(d.failure(), std::nullopt);
    test::TempDir dir;
    const auto target = dir / "sub/folder/saved.csv";
    // A file already sits at the target, so save_as must replace it: the stale text is 24 bytes,
    // so a kept file would measure 24 and an appended one 5024, never 5000.
    test::write_file(target, "old content that must go");
    d.save_as(target);
    const auto content = test::read_file(target);
    // ASSERT rather than EXPECT, so substr below never runs on a file shorter than three bytes.
    ASSERT_EQ(content.size(), 5000u);
    EXPECT_EQ(content.substr(0, 3), "abc");
}

TEST_F(Downloads, DownloadInANewTabBelongsToTheOpener) {
    page.goto_url(url("events.html"));
    // `#dl_tab` opens a tab of its own, yet the download is still reported on `page`, the tab that
    // opened it.
    Download d = page.expect_download([&] { page.locator("#dl_tab").click(); }, 10000ms);
    EXPECT_EQ(d.suggested_filename(), "tab.bin");
    test::TempDir dir;
    d.save_as(dir / "tab.bin");
    EXPECT_EQ(test::read_file(dir / "tab.bin").size(), 100u);
}

TEST_F(Downloads, NavigatingToADownloadIsNotAnError) {
    // A fresh tab, closed at the end, so the shared `page` keeps its state for later tests.
    Page tab = context().new_page();
    Download d = tab.expect_download(
        [&] {
            GotoOptions o;
            // The navigation becomes a download, so only commit is awaited; goto_url returning
            // normally is what shows this is not an error.
            o.wait_until = LoadState::commit;
            tab.goto_url(url("download?name=direct.pdf&size=2048"), o);
        },
        10000ms);
    test::TempDir dir;
    d.save_as(dir / "direct.pdf");
    // The `size` query asks for 2048 bytes, and exactly that many must land in the file.
    EXPECT_EQ(test::read_file(dir / "direct.pdf").size(), 2048u);
    tab.close();
}

TEST_F(Downloads, FullPageScreenshotCoversTheWholePage) {
    page.goto_url(url("tall.html"));
    test::TempDir dir;
    const auto file = dir / "shot.png";
    page.screenshot(file);
    const auto png = test::read_file(file);
    // The file must hold more than 24 bytes so that be32(20) reads bytes 20 to 23 inside it.
    ASSERT_GT(png.size(), 24u);
    // Bytes 1 to 3 of every PNG signature spell "PNG"; byte 0 is not ASCII, so the check starts at
    // 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Reads four bytes as a big-endian number; each is cast to unsigned char first so bytes of
    // 0x80 and up are not sign-extended into the high bits.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    // Offset 20 is the IHDR height: 8 signature bytes, then 4 of chunk length, 4 of chunk type and
    // 4 of width.
    const auto height = be32(20);
    const auto viewport = page.evaluate("window.innerHeight").get<unsigned>();
    EXPECT_GE(height, 3000u);
    // A height above the viewport shows the whole page was captured, not only its visible part.
    EXPECT_GT(height, viewport);
}

TEST_F(Downloads, CookiesReadIncludingHttpOnlyAndAdded) {
    page.goto_url(url("set-cookie?name=sid&value=s3cr3t"));
    const auto cookies = page.context().cookies();
    auto it = std::find_if(cookies.begin(), cookies.end(), [](const Cookie& c) { return c.name == "sid"; });
    ASSERT_NE(it, cookies.end());
    EXPECT_EQ(it->value, "s3cr3t");
    // HttpOnly cookies are hidden from page scripts, so finding one shows cookies() reads them
    // another way.
    EXPECT_TRUE(it->http_only);
    // The domain is the bare host of the test server's address, with no port.
    EXPECT_EQ(it->domain, "127.0.0.1");

    // Each cookie is a JSON object with the protocol's field names, such as `httpOnly`.
    page.context().add_cookies(nlohmann::json::array(
        {{{"name", "added"}, {"value", "v1"}, {"domain", "127.0.0.1"}, {"path", "/"}, {"httpOnly", true}}}));
    // `echo-cookies` writes the request's cookies into the page, showing both the set and the
    // added cookie are sent.
    page.goto_url(url("echo-cookies"));
    const auto echoed = page.locator("body").text_content();
    EXPECT_NE(echoed.find("added=v1"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("sid=s3cr3t"), std::string::npos) << echoed;
    // A cookie that has neither a domain nor an address is rejected with BrowserError.
    EXPECT_THROW(page.context().add_cookies(nlohmann::json::array({{{"name", "x"}, {"value", "y"}}})), BrowserError);
}

// A browser of the test's own whose temporary folders (the layer's download
// folder among them) lie inside `tmp`, so what the layer leaves there is seen.
struct OwnBrowser {
    // TMPDIR points here only while the browser launches, so temporary folders made by that launch
    // land inside it.
    test::TempDir tmp;
    test::TempDir profile;
    Automation automation;
    BrowserContext context;
    // The stall limit defaults to 60 s; a test passes a short one to see a stuck download fail
    // quickly.
    explicit OwnBrowser(Milliseconds stall = 60000ms) {
        const char* old = std::getenv("TMPDIR");
        // The text is copied before setenv, because setenv may replace the buffer that getenv
        // returned.
        const std::string saved = old ? old : "";
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        auto options = test::BrowserEnv::launch_options(profile.path());
        options.download_stall_timeout = stall;
        context = automation.launch_persistent_context(options);
        // Restores TMPDIR as it was, unsetting it if it was absent, so later tests see the
        // original environment.
        if (old) {
            ::setenv("TMPDIR", saved.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    // Files in the layer's download folder.
    std::vector<std::string> layer_files() const {
        std::vector<std::string> out;
        for (const auto& d : std::filesystem::directory_iterator(tmp.path())) {
            // `rfind(prefix, 0) != 0` is a starts-with test: entries of `tmp` without the prefix
            // are skipped.
            if (d.path().filename().string().rfind("kv-downloads-", 0) != 0) continue;
            // Lists only the top level of each matching folder, not its subfolders.
            for (const auto& f : std::filesystem::directory_iterator(d.path())) out.push_back(f.path().string());
        }
        return out;
    }
};

TEST(DownloadFiles, SaveAsMovesTheFileAndADownloadNobodyWaitsForIsCancelled) {
    OwnBrowser own;
    // A persistent context starts with a page of its own; at(0) throws if there is none.
    Page page = own.context.pages().at(0);
    page.goto_url(test::BrowserEnv::get().url("events.html"));
    Download d = page.expect_download([&] { page.locator("#dl").click(); }, 20000ms);
    test::TempDir out;
    d.save_as(out / "saved.csv", 60000ms);
    EXPECT_EQ(test::read_file(out / "saved.csv").size(), 5000u);
    // save_as moves the file, so the browser's folder must be empty afterwards.
    EXPECT_TRUE(own.layer_files().empty()) << "the browser's copy was left behind";
    // Once moved, the download has no file left, so saving it again throws.
    EXPECT_THROW(d.save_as(out / "again.csv", 60000ms), BrowserError);

    // Nothing waits for this one: it is cancelled, and nothing stays on disk.
    GotoOptions commit;
    commit.wait_until = LoadState::commit;
    // No expect_download surrounds this navigation, so nobody waits for the 300 000-byte download
    // it starts.
    page.goto_url(test::BrowserEnv::get().url("download?name=unwanted.bin&size=300000"), commit);
    // The browser may have begun writing it before the layer cancelled it;
    // once cancelled nothing of it is left. A download kept would be whole
    // (300 kB over loopback) and stay.
    std::this_thread::sleep_for(3000ms);
    EXPECT_TRUE(test::wait_for(
        [&] {
            // pump_events delivers queued events, so the download table can shrink between polls;
            // both the folder and the table must empty within 30 s.
            own.context.pump_events();
            return own.layer_files().empty() && own.context.browser().table_sizes().downloads == 0;
        },
        30000ms, 100ms))
        << "an unwanted download was kept";
    own.context.close();
}

TEST(DownloadFiles, ADownloadThatStopsReceivingFailsAfterTheStallLimit) {
    // A 2 s stall limit, far below every timeout this test passes.
    OwnBrowser own(2000ms);
    Page page = own.context.pages().at(0);
    page.goto_url(test::BrowserEnv::get().url("html?title=stall"));
    Download d = page.expect_download(
        [&] {
            GotoOptions commit;
            commit.wait_until = LoadState::commit;
            // The `stall` address begins a download that stops sending data.
            page.goto_url(test::BrowserEnv::get().url("stall?name=stuck.bin"), commit);
        },
        20000ms);
    // Far below the limit given here: only the stall watch ends it in time.
    const auto failure = d.failure(40000ms);
    ASSERT_TRUE(failure.has_value());
    // The stall watch gives its own reason, so the text shows which limit ended the download.
    EXPECT_NE(failure->find("no data received"), std::string::npos) << *failure;
    test::TempDir out;
    // A failed download has nothing to save: save_as throws and creates no file at the target.
    EXPECT_THROW(d.save_as(out / "stuck.bin", 40000ms), BrowserError);
    EXPECT_FALSE(std::filesystem::exists(out / "stuck.bin"));
    own.context.close();
}

}  // namespace
}  // namespace kestrovan::browser
