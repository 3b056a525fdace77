// Benchmark driver of the browser layer. Two modes:
//   serve                      serves the workload's pages on 127.0.0.1 and prints the port
//   run BASE_URL EXECUTABLE    runs the workload once with the browser layer and
//                              prints "workload_ms: N"
// The workload (the same in workload.mjs for playwright-core): 200 locator lookups
// with clicks and fills, 20 navigations, 5 downloads saved to disk.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <httplib.h>
#include <unistd.h>

#include "browser/automation.h"
#include "browser/errors.h"

namespace kb = kestrovan::browser;
using Clock = std::chrono::steady_clock;

namespace {

// Builds ten label, input and button triples plus five download links; every button's onclick
// increments window.clicks, which run reads back to confirm that each click landed.
std::string form_page() {
    std::string html = "<!doctype html><html><head><title>form</title></head><body><script>window.clicks = 0;</script>";
    for (int i = 0; i < 10; ++i) {
        const auto n = std::to_string(i);
        html += "<label for=\"input-" + n + "\">Field " + n + "</label><input id=\"input-" + n + "\">";
        html += "<button id=\"button-" + n + "\" onclick=\"window.clicks++\">Button " + n + "</button><br>";
    }
    for (int i = 0; i < 5; ++i) {
        const auto n = std::to_string(i);
        html += "<a id=\"file-" + n + "\" href=\"/file?n=" + n + "\">File " + n + "</a> ";
    }
    return html + "</body></html>";
}

int serve() {
    httplib::Server server;
    const auto form = form_page();
    // form is captured by reference; it stays alive because listen_after_bind blocks, so serve
    // does not return while handlers can still run.
    server.Get("/form.html", [&](const httplib::Request&, httplib::Response& res) { res.set_content(form, "text/html"); });
    server.Get("/page.html", [](const httplib::Request& req, httplib::Response& res) {
        // A missing n falls back to "0"; the value is echoed into the title and heading, and the
        // 2000-character filler gives each navigation a page body of fixed size.
        const auto n = req.has_param("n") ? req.get_param_value("n") : std::string("0");
        res.set_content("<!doctype html><html><head><title>page " + n + "</title></head><body><h1>Page " + n +
                            "</h1><p>" + std::string(2000, 'x') + "</p></body></html>",
                        "text/html");
    });
    server.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
        const auto n = req.has_param("n") ? req.get_param_value("n") : std::string("0");
        // The attachment disposition makes the browser treat the response as a download named
        // file-N.bin, for example file-3.bin for /file?n=3.
        res.set_header("Content-Disposition", "attachment; filename=\"file-" + n + ".bin\"");
        res.set_content(std::string(50000, 'k'), "application/octet-stream");
    });
    // A free port is chosen at bind time and printed before serving starts; std::endl flushes it
    // so a reader of stdout sees it at once.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::cout << port << std::endl;
    server.listen_after_bind();
    return 0;
}

int run(const std::string& base, const std::string& exe) {
    // The process id makes the folder unique per run; it holds the browser profile and the saved
    // downloads and is removed at the end.
    const auto work = std::filesystem::temp_directory_path() / ("kv-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    kb::LaunchOptions options;
    options.executable_path = exe;
    options.user_data_dir = work / "profile";
    options.headless = true;
    options.args = {"--disable-gpu"};
    kb::Automation automation;
    const auto launch_start = Clock::now();
    auto context = automation.launch_persistent_context(options);
    // at(0) takes the first page the persistent context opened with, and throws if there is none.
    auto page = context.pages().at(0);
    const auto launched = Clock::now();

    page.goto_url(base + "/form.html");
    // 100 rounds of one fill and one click give 200 lookups; n cycles through 0 to 9, and the 25
    // rounds where i is a multiple of 4 find elements by label and role instead of by id.
    for (int i = 0; i < 100; ++i) {
        const auto n = std::to_string(i % 10);
        if (i % 4 == 0) {
            page.get_by_label("Field " + n).fill("value " + std::to_string(i));
            page.get_by_role("button", kb::TextMatch("Button " + n, true)).click();
        } else {
            page.locator("#input-" + n).fill("value " + std::to_string(i));
            page.locator("#button-" + n).click();
        }
    }
    // Each round clicks exactly once, so the expected count is 100.
    const int clicks = page.evaluate("window.clicks").get<int>();
    const auto interacted = Clock::now();
    for (int i = 0; i < 20; ++i) page.goto_url(base + "/page.html?n=" + std::to_string(i));
    const auto navigated = Clock::now();
    page.goto_url(base + "/form.html");
    for (int i = 0; i < 5; ++i) {
        const auto n = std::to_string(i);
        // The click runs inside the callback given to expect_download, and the download that click
        // starts is the one returned and saved.
        auto d = page.expect_download([&] { page.locator("#file-" + n).click(); });
        d.save_as(work / ("saved-" + n + ".bin"));
    }
    const auto done = Clock::now();
    // The context is closed before remove_all, because the profile folder it uses lies inside the
    // work folder.
    context.close();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing.
    std::filesystem::remove_all(work, ec);
    // The count is checked only after cleanup, so a bad run still removes its temporary folder.
    if (clicks != 100) {
        std::cerr << "unexpected click count " << clicks << "\n";
        return 1;
    }
    using ms = std::chrono::duration<double, std::milli>;
    // workload_ms spans launched to done, so it leaves out launch time and equals the sum of the
    // interact, navigate and download phases.
    std::printf("launch_ms: %.1f\ninteract_ms: %.1f\nnavigate_ms: %.1f\ndownload_ms: %.1f\nworkload_ms: %.1f\n",
                ms(launched - launch_start).count(), ms(interacted - launched).count(),
                ms(navigated - interacted).count(), ms(done - navigated).count(), ms(done - launched).count());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Usage errors exit with 2 and browser errors with 1.
        if (argc >= 2 && std::string(argv[1]) == "serve") return serve();
        if (argc >= 4 && std::string(argv[1]) == "run") return run(argv[2], argv[3]);
    } catch (const kb::BrowserError& e) {
        std::cerr << "browser error: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: " << argv[0] << " serve | run BASE_URL EXECUTABLE\n";
    return 2;
}
