#include "tests/browser/browser_test_env.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <httplib.h>

#include "tests/support/test_support.h"

namespace kestrovan::test {

namespace {

// Percent-encodes every byte except ASCII letters, digits, '.', '-' and '_', in upper-case hex. "a
// b" becomes "a%20b", and each byte of a multi-byte UTF-8 character is encoded on its own.
std::string _percent_encode(const std::string& s) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

}  // namespace

// `flags` is guarded by flags_mu because server threads read it while tests write it. `stopping`
// tells stalled transfers to end.
struct BrowserEnv::Impl {
    std::mutex flags_mu;
    std::set<std::string> flags;
    std::atomic<bool> stopping{false};
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::unique_ptr<TempDir> profile;
    std::unique_ptr<browser::Automation> automation;
    browser::BrowserContext context;
};

BrowserEnv::BrowserEnv() : impl_(std::make_unique<Impl>()) {
    auto& s = impl_->server;
    // Files under the fixtures directory are served from the root; the handlers below take their
    // own paths.
    s.set_mount_point("/", fixtures_dir().string());
    // Sends `size` bytes cycling 'a'..'z'. The name goes in filename* so non-ASCII names reach the
    // browser, with "download.bin" as the plain fallback.
    s.Get("/download", [](const httplib::Request& req, httplib::Response& res) {
        const auto name = req.has_param("name") ? req.get_param_value("name") : std::string("file.bin");
        const std::size_t size = req.has_param("size") ? std::stoul(req.get_param_value("size")) : 1024;
        std::string body(size, '\0');
        for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
        res.set_header("Content-Disposition",
                       "attachment; filename=\"download.bin\"; filename*=UTF-8''" + _percent_encode(name));
        res.set_content(body, "application/octet-stream");
    });
    // Sleeps `ms` (default 1000) before answering, holding the server thread all that time.
    s.Get("/slow", [](const httplib::Request& req, httplib::Response& res) {
        const int ms = req.has_param("ms") ? std::stoi(req.get_param_value("ms")) : 1000;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        res.set_content("<html><body><p id=slow>slow</p></body></html>", "text/html");
    });
    s.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(req.get_param_value("to"));
    });
    s.Get("/set-cookie", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Set-Cookie", req.get_param_value("name") + "=" + req.get_param_value("value") +
                                         "; Path=/; HttpOnly");
        res.set_content("<html><body>cookie set</body></html>", "text/html");
    });
    s.Get("/echo-cookies", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    s.Get("/html", [](const httplib::Request& req, httplib::Response& res) {
        const auto title = req.has_param("title") ? req.get_param_value("title") : std::string("page");
        res.set_content("<!doctype html><html><head><title>" + title + "</title></head><body><h1>" + title +
                            "</h1></body></html>",
                        "text/html");
    });
    s.Get("/slow-download", [](const httplib::Request& req, httplib::Response& res) {
        const auto name = req.has_param("name") ? req.get_param_value("name") : std::string("slow.bin");
        const std::size_t size = req.has_param("size") ? std::stoul(req.get_param_value("size")) : 200000;
        const int ms = req.has_param("ms") ? std::stoi(req.get_param_value("ms")) : 3000;
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        // Each call sleeps ms/20 and then writes a twentieth of the total, at least 1 byte, cut to
        // what remains. The defaults send 200000 bytes in 10000-byte chunks over about 3 s.
        res.set_content_provider(size, "application/octet-stream",
                                 [size, ms](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     const std::size_t chunk = std::max<std::size_t>(size / 20, 1);
                                     const std::size_t n = std::min(chunk, size - offset);
                                     std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20));
                                     const std::string part(n, 'u');
                                     return sink.write(part.data(), part.size());
                                 });
    });
    // Declares 100000 bytes, sends the first 1000, then holds the connection.
    s.Get("/stall", [this](const httplib::Request& req, httplib::Response& res) {
        const auto name = req.has_param("name") ? req.get_param_value("name") : std::string("stall.bin");
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.set_content_provider(100000, "application/octet-stream",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) {
                                         const std::string part(1000, 's');
                                         return sink.write(part.data(), part.size());
                                     }
                                     // Then nothing more, until the client gives up or the server stops.
                                     for (int i = 0; i < 1200 && !impl_->stopping && sink.is_writable(); ++i) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     }
                                     // After at most 1200 waits of 100 ms, about two minutes, or
                                     // sooner once the server is stopping or the client has gone,
                                     // returning false ends the response short of its declared
                                     // length.
                                     return false;
                                 });
    });
    // Answers "1" or "0" for the named flag, with no-store so the polling page sees changes.
    s.Get("/flag", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(has_flag(req.get_param_value("name")) ? "1" : "0", "text/plain");
    });
    // Serves a page that polls /flag every 200 ms and navigates to `then` once the flag is set, so
    // a test can hold a page until it calls set_flag.
    s.Get("/when-flag", [](const httplib::Request& req, httplib::Response& res) {
        const auto flag = req.get_param_value("name");
        const auto then = req.get_param_value("then");
        res.set_content("<!doctype html><html><head><title>waiting</title></head><body><script>"
                        "const t = setInterval(async () => {"
                        "  const r = await fetch('/flag?name=" + flag + "', {cache: 'no-store'});"
                        "  if ((await r.text()) === '1') { clearInterval(t); location.href = '" + then + "'; }"
                        "}, 200);</script></body></html>",
                        "text/html");
    });
    // Opens a confirm dialog 300 ms after load and sets the title to the answer, so a test can see
    // whether the dialog was accepted or dismissed.
    s.Get("/user-confirm", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><html><head><title>user work</title></head><body><textarea id=work>"
                        "half-written text</textarea><script>setTimeout(() => {"
                        " document.title = confirm('Discard your work?') ? 'accepted' : 'dismissed'; }, 300);"
                        "</script></body></html>",
                        "text/html");
    });
    // Binds a free loopback port before starting the thread, so the port is known when the
    // constructor returns; wait_for then allows up to 5 s for the server to come up.
    impl_->port = s.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    wait_for([this] { return impl_->server.is_running(); }, std::chrono::milliseconds(5000));
}

BrowserEnv& BrowserEnv::get() {
    static BrowserEnv* env = new BrowserEnv();  // lives until the process ends; shut down by the gtest environment
    return *env;
}

// The path comes from the KV_BROWSER_FIXTURES macro, fixed at build time.
std::filesystem::path BrowserEnv::fixtures_dir() { return std::filesystem::path(KV_BROWSER_FIXTURES); }

// Uses the Chromium named in KV_TEST_CHROMIUM, or /usr/bin/chromium, headless and with background
// traffic turned off. Setting KV_TEST_BROWSER_LOG sends the browser's log lines to stderr as
// "[level] message".
browser::LaunchOptions BrowserEnv::launch_options(const std::filesystem::path& profile) {
    browser::LaunchOptions o;
    const char* exe = std::getenv("KV_TEST_CHROMIUM");
    o.executable_path = exe ? exe : "/usr/bin/chromium";
    o.user_data_dir = profile;
    o.headless = true;
    o.args = {"--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
              "--disable-sync"};
    if (std::getenv("KV_TEST_BROWSER_LOG")) {
        o.logger = [](std::string_view level, std::string_view message) {
            fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(level.size()), level.data(),
                    static_cast<int>(message.size()), message.data());
        };
    }
    return o;
}

// The first call creates the profile directory, the automation and a persistent context. Later
// calls return that same context, so all tests share one browser and its cookies.
browser::BrowserContext& BrowserEnv::context() {
    if (!impl_->context) {
        impl_->profile = std::make_unique<TempDir>();
        impl_->automation = std::make_unique<browser::Automation>();
        impl_->context = impl_->automation->launch_persistent_context(launch_options(impl_->profile->path()));
    }
    return impl_->context;
}

// Drops a leading slash, so "/a" and "a" give the same URL.
std::string BrowserEnv::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + (path.rfind('/', 0) == 0 ? path.substr(1) : path);
}

// Reaches the same server under the name localhost, which a browser treats as a different site
// from 127.0.0.1.
std::string BrowserEnv::other_site_url(const std::string& path) const {
    return "http://localhost:" + std::to_string(impl_->port) + "/" + (path.rfind('/', 0) == 0 ? path.substr(1) : path);
}

void BrowserEnv::set_flag(const std::string& name) {
    std::lock_guard lk(impl_->flags_mu);
    impl_->flags.insert(name);
}

bool BrowserEnv::has_flag(const std::string& name) const {
    std::lock_guard lk(impl_->flags_mu);
    return impl_->flags.count(name) > 0;
}

// Marks stalled transfers to end, stops the browser, drops the context and automation, and removes
// the profile once the browser is gone. Only then does it stop the server and join its thread.
void BrowserEnv::shutdown() {
    impl_->stopping = true;
    if (impl_->automation) impl_->automation->stop();
    impl_->context = {};
    impl_->automation.reset();
    impl_->profile.reset();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// Each test gets a new page in the shared context, and TearDown closes it unless the test already
// did.
void BrowserTest::SetUp() { page = context().new_page(); }

void BrowserTest::TearDown() {
    if (page && !page.is_closed()) page.close();
}

namespace {
class ShutdownEnvironment : public ::testing::Environment {
public:
    void TearDown() override { BrowserEnv::get().shutdown(); }
};
// Registered during static initialisation, so gtest runs the shutdown once after all tests.
[[maybe_unused]] ::testing::Environment* const SHUTDOWN = ::testing::AddGlobalTestEnvironment(new ShutdownEnvironment);
}  // namespace

}  // namespace kestrovan::test
