// Loopback servers and a downloader wired to them for the HTTP session tests.
// The court's hosts are names under .localhost (esaj.tjsp.localhost,
// eproc.tjsp.localhost) served by one server; a second server stands for an
// unrelated host (other.localhost). Both listen on 127.0.0.1 only.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "backend/automation/http_session.h"
#include "tests/support/test_support.h"

namespace kestrovan::test {

class LoopbackServer {
public:
    // This is a snapshot of one received request. header() gives the first value for a name, or an
    // empty string when the header is absent, so has() is needed to tell an empty header from a
    // missing one.
    struct Seen {
        std::string host;
        std::string path;
        httplib::Headers headers;
        bool has(const std::string& name) const { return headers.count(name) > 0; }
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };

    LoopbackServer() {
        // This runs before routing for every request. It returns Unhandled so normal routing still
        // answers, which means requests with no route are recorded too.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            record(req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // The system chooses a free port, so tests never collide on a fixed one, and port is known
        // before listening starts.
        port = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // This waits up to 5 s for the listen thread, so tests do not send requests before the
        // server accepts them.
        wait_for([this] { return server.is_running(); }, std::chrono::seconds(5));
    }
    ~LoopbackServer() { stop(); }

    void stop() {
        // A second call returns here, so a test may stop() a server early and the destructor still
        // ends cleanly.
        if (!thread_.joinable()) return;
        server.stop();
        thread_.join();
    }

    // This returns a copy under the lock, because the server's threads may append while a test
    // reads.
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Requests whose path is `path`.
    std::vector<Seen> requests_for(const std::string& path) const {
        std::vector<Seen> out;
        for (const auto& s : requests()) {
            if (s.path == path) out.push_back(s);
        }
        return out;
    }

    httplib::Server server;
    int port = 0;

private:
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        // This is called on the server's threads, hence the lock shared with requests().
        seen_.push_back(Seen{req.get_header_value("Host"), req.path, req.headers});
    }

    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

// The defaulted == compares level and message, so whole vectors of log lines can go into
// EXPECT_EQ.
struct LogLine {
    std::string level;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

// Lets gtest print LogLine values in failure messages.
inline std::ostream& operator<<(std::ostream& os, const LogLine& l) { return os << l.level << " " << l.message; }

class HttpSessionTest : public ::testing::Test {
protected:
    // Sets up four browser cookies: a host-only one and a domain-wide one for the court, a secure
    // one, and one for the unrelated host. Every value contains the marker that
    // expect_no_cookie_value_logged searches for.
    HttpSessionTest() {
        hosts.court_domain = "tjsp.localhost";
        hosts.esaj_host = "esaj.tjsp.localhost";
        hosts.eproc_host = "eproc.tjsp.localhost";
        browser_cookies = std::vector<CookieRecord>{
            cookie("JSESSIONID", "s3cr3t-host-only", "esaj.tjsp.localhost"),
            cookie("SSO_TOKEN", "s3cr3t-domain", ".tjsp.localhost"),
            cookie("SECURE_ONE", "s3cr3t-secure", "esaj.tjsp.localhost", true),
            cookie("TRACKER", "s3cr3t-unrelated", "other.localhost"),
        };
    }

    static CookieRecord cookie(std::string name, std::string value, std::string domain, bool secure = false) {
        CookieRecord c;
        c.name = std::move(name);
        c.value = std::move(value);
        c.domain = std::move(domain);
        c.secure = secure;
        // Every fixture cookie is HttpOnly; only name, value, domain and secure vary.
        c.http_only = true;
        return c;
    }

    HttpSessionSettings settings() const {
        HttpSessionSettings s;
        const std::string court_port = std::to_string(court.port);
        // Each entry pins a host and port to 127.0.0.1. Both court names share the court server's
        // port, so the .localhost names reach the loopback servers.
        s.resolve = {"esaj.tjsp.localhost:" + court_port + ":127.0.0.1",
                     "eproc.tjsp.localhost:" + court_port + ":127.0.0.1",
                     "other.localhost:" + std::to_string(other.port) + ":127.0.0.1"};
        // The timeout is copied at call time, so changing read_timeout affects only downloaders
        // made afterwards.
        s.read_timeout = read_timeout;
        return s;
    }

    std::unique_ptr<HttpDownloader> make_downloader() {
        return std::make_unique<HttpDownloader>(
            [this](std::string_view level, std::string_view message) {
                std::lock_guard lock(log_mutex);
                logs.push_back({std::string(level), std::string(message)});
            },
            [this]() -> std::optional<std::vector<CookieRecord>> {
                // Setting cookie_error makes the cookie source throw. Otherwise it returns
                // browser_cookies as they stand when it is called, so a test may change them
                // before downloading.
                if (cookie_error) throw std::runtime_error(*cookie_error);
                return browser_cookies;
            },
            stop, settings(), hosts);
    }

    std::string esaj_url(const std::string& path) const {
        return "http://esaj.tjsp.localhost:" + std::to_string(court.port) + path;
    }
    std::string eproc_url(const std::string& path) const {
        return "http://eproc.tjsp.localhost:" + std::to_string(court.port) + path;
    }
    std::string other_url(const std::string& path) const {
        return "http://other.localhost:" + std::to_string(other.port) + path;
    }

    std::vector<LogLine> log_lines() {
        std::lock_guard lock(log_mutex);
        return logs;
    }
    bool logged(const std::string& level, const std::string& message) {
        for (const auto& l : log_lines()) {
            if (l.level == level && l.message == message) return true;
        }
        return false;
    }
    // No log line carries any cookie value.
    void expect_no_cookie_value_logged() {
        for (const auto& l : log_lines()) EXPECT_EQ(l.message.find("s3cr3t"), std::string::npos) << l;
    }
    // Names of the entries of a folder.
    static std::vector<std::string> entries(const std::filesystem::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
        // Sorting makes the result independent of directory order. The directory iterator throws
        // if the folder does not exist.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Members are built in declaration order, so both servers are listening and have ports before
    // settings() or any URL helper runs.
    LoopbackServer court;
    LoopbackServer other;
    TempDir tmp;
    CourtHosts hosts;
    std::optional<std::vector<CookieRecord>> browser_cookies;
    std::optional<std::string> cookie_error;
    // The flag is atomic because it is raised from a server thread in the stop-flag test.
    std::atomic<bool> stop{false};
    std::chrono::milliseconds read_timeout{60000};
    std::mutex log_mutex;
    std::vector<LogLine> logs;
};

}  // namespace kestrovan::test
