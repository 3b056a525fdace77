// Shared fixture of the browser tests: one headless Chromium per test
// executable (started on first use, closed at the end), a loopback HTTP server
// for the pages under tests/browser/fixtures plus a few dynamic endpoints, and
// BrowserTest, which gives every test a fresh page.
//
// Dynamic endpoints of the server:
//   /download?name=N&size=B   B bytes served as an attachment named N (UTF-8, RFC 5987)
//   /slow?ms=M                an HTML page answered after M ms
//   /redirect?to=PATH         302 to PATH
//   /set-cookie?name=N&value=V  sets an HttpOnly cookie
//   /echo-cookies             the request's Cookie header as text
//   /html?title=T             a small page titled T
//   /slow-download?name=N&size=B&ms=M  B bytes as attachment N, trickled over M ms
//   /stall?name=N             an attachment of 100000 bytes that stops after 1000
//   /flag?name=F              "1" once set_flag(F) was called, else "0"
//   /when-flag?name=F&then=U  a page that goes to U once flag F is set
//   /user-confirm             a page that opens confirm() 300 ms after loading
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "browser/automation.h"
#include "browser/browser.h"

namespace kestrovan::test {

class BrowserEnv {
public:
    static BrowserEnv& get();
    // The shared context (launched on first use).
    browser::BrowserContext& context();
    // http://127.0.0.1:PORT/<path>
    std::string url(const std::string& path) const;
    // The same server under another site (http://localhost:PORT/<path>), for
    // cross-site (out-of-process) frames.
    std::string other_site_url(const std::string& path) const;
    // Launch options for a test browser on `profile`: headless Chromium with the
    // switches the tests need.
    static browser::LaunchOptions launch_options(const std::filesystem::path& profile);
    static std::filesystem::path fixtures_dir();
    // Flags read by /flag and /when-flag: a test's way of starting something
    // in a page it does not drive.
    void set_flag(const std::string& name);
    bool has_flag(const std::string& name) const;
    void shutdown();

    struct Impl;

private:
    BrowserEnv();
    std::unique_ptr<Impl> impl_;
};

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string url(const std::string& path) const { return BrowserEnv::get().url(path); }
    browser::BrowserContext& context() { return BrowserEnv::get().context(); }

    browser::Page page;
};

}  // namespace kestrovan::test
