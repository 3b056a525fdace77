#include "backend/automation/http_session.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include "backend/common/formats.h"

namespace kestrovan {

namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init falhou");
    });
}

bool has_control_chars(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// A domain equal to `base` or under it.
bool domain_matches(std::string_view domain, std::string_view base) {
    if (base.empty() || domain.size() < base.size()) return false;
    if (domain == base) return true;
    return domain.size() > base.size() && domain.substr(domain.size() - base.size()) == base &&
           domain[domain.size() - base.size() - 1] == '.';
}

// Loopback names are trustworthy origins (browsers keep Secure cookies for
// them over plain HTTP); libcurl only knows "localhost" itself.
bool is_loopback_name(std::string_view domain) {
    return domain == "localhost" || domain_matches(domain, "localhost");
}

// A Netscape cookie-file line for libcurl's cookie engine: a domain cookie is
// sent to the domain and its sub-domains, a host-only cookie to its host only.
// Path and expiry are not carried over: every path, ends with the session.
std::optional<std::string> cookie_line(const CookieRecord& cookie) {
    const std::string domain = normalize_cookie_domain(cookie.domain);
    const std::string_view name = formats::trim(cookie.name);
    if (domain.empty() || name.empty()) return std::nullopt;
    if (has_control_chars(domain) || has_control_chars(name) || has_control_chars(cookie.value)) return std::nullopt;
    if (name.find_first_of("=; ") != std::string_view::npos || cookie.value.find(';') != std::string::npos) {
        return std::nullopt;
    }
    const bool domain_cookie = formats::trim(cookie.domain).rfind('.', 0) == 0;
    const bool secure = cookie.secure && !is_loopback_name(domain);
    std::string line;
    line += domain_cookie ? "." + domain : domain;
    line += domain_cookie ? "\tTRUE" : "\tFALSE";
    line += "\t/";
    line += secure ? "\tTRUE" : "\tFALSE";
    line += "\t0\t";
    line += name;
    line += '\t';
    line += cookie.value;
    return line;
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ----- Cookie records --------------------------------------------------------

CookieRecord CookieRecord::from_json(const nlohmann::json& record) {
    CookieRecord c;
    if (!record.is_object()) return c;
    const auto text = [&record](const char* key, std::string& out) {
        const auto it = record.find(key);
        if (it != record.end() && it->is_string()) out = it->get<std::string>();
    };
    const auto flag = [&record](const char* key, bool& out) {
        const auto it = record.find(key);
        if (it != record.end() && it->is_boolean()) out = it->get<bool>();
    };
    text("name", c.name);
    text("value", c.value);
    text("domain", c.domain);
    text("path", c.path);
    flag("secure", c.secure);
    flag("httpOnly", c.http_only);
    const auto expires = record.find("expires");
    if (expires != record.end() && expires->is_number()) c.expires = expires->get<double>();
    return c;
}

std::vector<CookieRecord> cookie_records_from_json(const nlohmann::json& list) {
    std::vector<CookieRecord> out;
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        if (item.is_object()) out.push_back(CookieRecord::from_json(item));
    }
    return out;
}

std::string normalize_cookie_domain(std::string_view domain) {
    std::string_view d = formats::trim(domain);
    while (!d.empty() && d.front() == '.') d.remove_prefix(1);
    return formats::to_lower_ascii(d);
}

bool _is_court_cookie(const CookieRecord& cookie, const CourtHosts& hosts) {
    const std::string domain = normalize_cookie_domain(cookie.domain);
    if (domain.empty()) return false;
    if (domain.find("tjsp") != std::string::npos || domain.find("esaj") != std::string::npos) return true;
    for (const std::string* base : {&hosts.court_domain, &hosts.esaj_host, &hosts.eproc_host}) {
        if (domain_matches(domain, normalize_cookie_domain(*base))) return true;
    }
    return false;
}

// ----- Session -----------------------------------------------------------------

struct HttpSession::Impl {
    CURL* curl = nullptr;
    curl_slist* resolve = nullptr;
    HttpSessionSettings settings;
    std::size_t cookies = 0;

    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
        if (resolve) curl_slist_free_all(resolve);
    }
};

namespace {

// State of one GET, shared with libcurl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    const std::function<bool(const HttpSession::Response&)>* on_response = nullptr;
    const std::function<bool(const char*, std::size_t)>* on_chunk = nullptr;
    const std::function<bool()>* should_stop = nullptr;
    HttpSession::Response response;
    bool saw_location = false;
    bool decided = false;
    bool refused = false;
    bool stopped = false;
    bool timed_out = false;
    bool chunk_failed = false;
    // Read time limit: the longest time without a byte moving either way.
    std::chrono::milliseconds read_timeout{60000};
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t last_down = -1;
    curl_off_t last_up = -1;
    std::string callback_error;

    bool stop_asked() {
        if (stopped) return true;
        try {
            if (should_stop && *should_stop && (*should_stop)()) stopped = true;
        } catch (const std::exception&) {
            // A flag that cannot be read is taken as no stop.
        }
        return stopped;
    }
};

// The final answer is known: the caller sees its status and address and
// says whether its body is wanted. False ends the transfer.
bool decide(Transfer* t) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &effective);
    t->response.status = status;
    t->response.final_url = effective ? effective : "";
    t->decided = true;
    try {
        if (!(*t->on_response)(t->response)) {
            t->refused = true;
            return false;
        }
    } catch (const std::exception& e) {
        t->chunk_failed = true;
        t->callback_error = e.what();
        return false;
    }
    return true;
}

// Header lines of every answer, redirects included. The end of the headers
// of the final answer (not an interim 1xx, not a redirect libcurl follows) is
// where the caller decides whether the body is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (t->decided) return length;
    const std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
        t->saw_location = false;
        return length;
    }
    if (starts_with_icase(line, "location:")) {
        // Only an address counts: libcurl follows no empty or blank Location,
        // and such an answer is the final one.
        t->saw_location = !formats::trim(line.substr(std::string_view("location:").size())).empty();
        return length;
    }
    if (line != "\r\n" && line != "\n") return length;

    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;
    if (status >= 300 && status < 400 && status != 304 && t->saw_location) return length;
    return decide(t) ? length : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (length == 0) return 0;
    if (t->stop_asked()) return 0;
    // Body bytes of an answer nobody decided on (a redirect libcurl did not
    // follow after all) are never passed on: the answer is decided first.
    if (!t->decided && !decide(t)) return 0;
    try {
        if (!(*t->on_chunk)(data, length)) {
            t->chunk_failed = true;
            return 0;
        }
    } catch (const std::exception& e) {
        t->chunk_failed = true;
        t->callback_error = e.what();
        return 0;
    }
    return length;
}

// Called by libcurl often while data moves and about once a second while
// nothing arrives: a stop requested while the server is silent ends the
// transfer at once, and a silence longer than the read limit is a time-out.
int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop_asked()) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (down_now != t->last_down || up_now != t->last_up) {
        t->last_down = down_now;
        t->last_up = up_now;
        t->last_activity = now;
    } else if (now - t->last_activity >= t->read_timeout) {
        t->timed_out = true;
        return 1;
    }
    return 0;
}

template <typename T>
void set_option(CURL* curl, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(curl, option, value);
    if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
}

}  // namespace

HttpSession::HttpSession(const std::vector<CookieRecord>& cookies, HttpSessionSettings settings)
    : impl_(std::make_unique<Impl>()) {
    global_init_once();
    impl_->settings = std::move(settings);
    impl_->curl = curl_easy_init();
    if (!impl_->curl) throw std::runtime_error("curl_easy_init falhou");
    CURL* curl = impl_->curl;
    const auto& s = impl_->settings;

    set_option(curl, CURLOPT_NOSIGNAL, 1L);
    set_option(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    set_option(curl, CURLOPT_FOLLOWLOCATION, 1L);
    set_option(curl, CURLOPT_MAXREDIRS, s.max_redirects);
#if LIBCURL_VERSION_NUM >= 0x075500
    set_option(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    set_option(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    set_option(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    set_option(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set_option(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<std::size_t>(s.chunk_size, 1024, 524288)));
    // An empty cookie file name switches the cookie engine on without reading
    // or writing any file.
    set_option(curl, CURLOPT_COOKIEFILE, "");

    for (const auto& entry : s.resolve) impl_->resolve = curl_slist_append(impl_->resolve, entry.c_str());
    if (impl_->resolve) set_option(curl, CURLOPT_RESOLVE, impl_->resolve);

    std::size_t skipped = 0;
    for (const auto& cookie : cookies) {
        const auto line = cookie_line(cookie);
        if (!line || curl_easy_setopt(curl, CURLOPT_COOKIELIST, line->c_str()) != CURLE_OK) {
            ++skipped;
            continue;
        }
        ++impl_->cookies;
    }
    if (skipped > 0) spdlog::debug("[HTTP] {} cookie(s) com nome, valor ou dominio invalido ignorado(s)", skipped);
}

HttpSession::~HttpSession() = default;

std::size_t HttpSession::cookie_count() const { return impl_->cookies; }

const HttpSessionSettings& HttpSession::settings() const { return impl_->settings; }

HttpSession::Result HttpSession::get(const std::string& url, const std::optional<std::string>& referer,
                                     const std::function<bool(const Response&)>& on_response,
                                     const std::function<bool(const char*, std::size_t)>& on_chunk,
                                     const std::function<bool()>& should_stop) {
    CURL* curl = impl_->curl;
    Transfer t;
    t.curl = curl;
    t.on_response = &on_response;
    t.on_chunk = &on_chunk;
    t.should_stop = &should_stop;
    t.read_timeout = impl_->settings.read_timeout;

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : HTTP_DEFAULT_HEADERS) {
        headers = curl_slist_append(headers, (std::string(name) + ": " + std::string(value)).c_str());
    }
    // A referer with line breaks would inject headers; it is left out.
    if (referer && !referer->empty() && !has_control_chars(*referer)) {
        headers = curl_slist_append(headers, ("Referer: " + *referer).c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);

    char error_buffer[CURL_ERROR_SIZE] = {0};
    Result result;
    try {
        set_option(curl, CURLOPT_URL, url.c_str());
        set_option(curl, CURLOPT_HTTPGET, 1L);
        set_option(curl, CURLOPT_HTTPHEADER, headers);
        set_option(curl, CURLOPT_ERRORBUFFER, error_buffer);
        set_option(curl, CURLOPT_HEADERFUNCTION, &on_header);
        set_option(curl, CURLOPT_HEADERDATA, static_cast<void*>(&t));
        set_option(curl, CURLOPT_WRITEFUNCTION, &on_body);
        set_option(curl, CURLOPT_WRITEDATA, static_cast<void*>(&t));
        set_option(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
        set_option(curl, CURLOPT_XFERINFODATA, static_cast<void*>(&t));
        set_option(curl, CURLOPT_NOPROGRESS, 0L);
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }

    const CURLcode rc = curl_easy_perform(curl);

    // Nothing of this request (its header list, its callbacks) may outlive it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);

    result.response = t.response;
    if (t.stopped) {
        result.outcome = Outcome::STOPPED;
    } else if (t.timed_out) {
        result.outcome = Outcome::TIMEOUT;
        result.error = "nenhum dado recebido em " + std::to_string(t.read_timeout.count()) + " ms";
    } else if (t.refused) {
        result.outcome = Outcome::REFUSED;
    } else if (t.chunk_failed) {
        result.outcome = Outcome::FAILED;
        result.error = t.callback_error.empty() ? std::string("falha ao gravar os dados recebidos") : t.callback_error;
    } else if (rc == CURLE_OK && t.decided) {
        result.outcome = Outcome::COMPLETE;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        result.outcome = Outcome::TIMEOUT;
        result.error = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    } else {
        result.outcome = Outcome::FAILED;
        result.error = rc != CURLE_OK ? (error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc))
                                      : std::string("resposta sem cabecalhos");
    }
    return result;
}

}  // namespace kestrovan
