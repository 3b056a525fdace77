// Direct HTTP downloads with the court's cookies, outside the browser.
//
// HttpSession is one libcurl handle configured once: time limits, redirects,
// the browser-like default headers and a cookie store filled from the
// browser's cookies. Cookies live in libcurl's cookie engine by domain, so each
// request carries only the cookies of the host it goes to (also after a
// redirect to another host); they are never logged nor written to disk.
//
// HttpDownloader is what the worker holds: absent session until made, the
// three operations _init_http_session, _close_http_session and
// _download_via_http with their log lines, and the worker's stop flag, read
// between chunks. A download streams the body to "<target>.part" and renames
// it to the target only when it is complete, not empty and of the expected
// kind (content_check.h), so no partial file and no error page ever stands
// under the target name.
//
// Both are used on one thread (the worker's).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/automation/content_check.h"
#include "backend/automation/court_hosts.h"
#include "backend/common/log.h"

namespace kestrovan {

// One browser cookie as the browser layer reports it (Storage.getCookies).
struct CookieRecord {
    std::string name;
    std::string value;
    std::string domain;  // ".tjsp.jus.br" (domain cookie) or "esaj.tjsp.jus.br" (host-only)
    std::string path = "/";
    bool secure = false;
    bool http_only = false;
    double expires = -1;  // seconds since the epoch; -1 for a session cookie

    // From a record with the keys name, value, domain, path, secure, httpOnly,
    // expires (missing keys keep their defaults; wrong types count as missing).
    static CookieRecord from_json(const nlohmann::json& record);
};

// The records of a JSON list (non-object items are skipped).
std::vector<CookieRecord> cookie_records_from_json(const nlohmann::json& list);

// A cookie domain as stored: blanks and leading dots removed, lower case.
std::string normalize_cookie_domain(std::string_view domain);

// Whether a browser cookie belongs to the court: its domain contains "tjsp" or
// "esaj", or lies under one of the configured court hosts (court domain, e-SAJ
// host, eproc host), so hosts set by configuration are covered too.
bool _is_court_cookie(const CookieRecord& cookie, const CourtHosts& hosts);

// Request headers sent with every request of the session, in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> HTTP_DEFAULT_HEADERS = {{
    {"User-Agent",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36"},
    {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"},
    {"Accept-Language", "pt-BR,pt;q=0.9,en-US;q=0.8,en;q=0.7"},
    {"Connection", "keep-alive"},
}};

struct HttpSessionSettings {
    std::chrono::milliseconds connect_timeout{10000};
    // Longest silence of the connection (no byte sent or received) before
    // the request ends as a time-out; checked about once a second.
    std::chrono::milliseconds read_timeout{60000};
    std::size_t chunk_size = 65536;
    long max_redirects = 30;
    // Extra name resolutions, "host:port:address" (libcurl's CURLOPT_RESOLVE
    // form), for loopback test hosts and the demo portal.
    std::vector<std::string> resolve;
};

class HttpSession {
public:
    struct Response {
        long status = 0;
        std::string final_url;  // address reached after redirects
    };

    enum class Outcome {
        COMPLETE,  // the whole body was read
        REFUSED,   // on_response declined the answer; no body was read
        STOPPED,   // the stop callable asked to stop
        TIMEOUT,   // connect or read time limit
        FAILED,    // any other failure (network, TLS, on_chunk declining)
    };

    struct Result {
        Outcome outcome = Outcome::FAILED;
        Response response;  // filled once the final answer's headers arrived
        std::string error;  // FAILED / TIMEOUT: the client's reason
    };

    // Stores the given cookies (already chosen by the caller) by domain.
    // Throws std::runtime_error when the HTTP client cannot be set up.
    explicit HttpSession(const std::vector<CookieRecord>& cookies, HttpSessionSettings settings = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Cookies stored when the session was made.
    std::size_t cookie_count() const;
    const HttpSessionSettings& settings() const;

    // GET `url` (with a Referer header when `referer` is given and clean),
    // following redirects. on_response sees the final answer's status and
    // address before any body byte; returning false ends the request there.
    // on_chunk receives the body in pieces of at most chunk_size bytes;
    // returning false fails the transfer. should_stop is asked before each
    // piece and while waiting; true ends it as STOPPED.
    Result get(const std::string& url, const std::optional<std::string>& referer,
               const std::function<bool(const Response&)>& on_response,
               const std::function<bool(const char* data, std::size_t size)>& on_chunk,
               const std::function<bool()>& should_stop);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class HttpDownloader {
public:
    // The cookies of the open browser context, or absent when there is none.
    // May throw (a browser error); that fails the session's making.
    using CookieSource = std::function<std::optional<std::vector<CookieRecord>>()>;
    // True once a stop was requested.
    using StopFlag = std::function<bool()>;

    // `log` is the worker's log (process log and LOG event). `hosts` defaults
    // to the engine's court host settings.
    HttpDownloader(LogFn log, CookieSource cookies, StopFlag stop, HttpSessionSettings settings = {},
                   std::optional<CourtHosts> hosts = std::nullopt);
    HttpDownloader(LogFn log, CookieSource cookies, const std::atomic<bool>& stop_requested,
                   HttpSessionSettings settings = {}, std::optional<CourtHosts> hosts = std::nullopt);
    ~HttpDownloader();

    // Makes (or remakes) the session from the browser context's court cookies;
    // true on success. With no court cookie an existing session is kept.
    bool _init_http_session();
    // Closes and forgets the session, if any.
    void _close_http_session();
    // Fetches `url` to `save_path`; true when a non-empty file whose content
    // is what `expected` asks for (content_check.h) now stands there. A body
    // that is not (an HTML page where a file was expected, ...) is refused
    // with a WARNING line that says what came back, and nothing is put under
    // `save_path`. Without a session, first tries to make one.
    bool _download_via_http(const std::string& url, const std::filesystem::path& save_path,
                            const std::optional<std::string>& referer = std::nullopt,
                            content_check::Expected expected = content_check::Expected::any_file);

    bool has_session() const { return session_ != nullptr; }
    HttpSession* http_session() { return session_.get(); }

    // The address of a login page: contains "sajcas", or "login" in any case.
    static bool is_login_address(std::string_view url);
    // Where a download's body is written until it is complete.
    static std::filesystem::path part_path(const std::filesystem::path& save_path);

private:
    void _log(std::string_view level, const std::string& message) const;

    LogFn log_;
    CookieSource cookies_;
    StopFlag stop_;
    HttpSessionSettings settings_;
    std::optional<CourtHosts> hosts_;
    std::unique_ptr<HttpSession> session_;
};

}  // namespace kestrovan
