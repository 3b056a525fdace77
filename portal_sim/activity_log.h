// What browsers and HTTP clients did on the simulated portal: every request
// (method, host, path, query, whether a valid session cookie came) and every
// file handed out. Read by tests; optionally appended to a JSON-lines file.
// Cookie values are never recorded, only cookie names.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrovan::portal_sim {

struct RequestRecord {
    std::string time;  // ISO local time with milliseconds
    std::string method;
    std::string host;  // Host header as sent (with port)
    std::string path;
    std::string query;  // raw, without '?'
    bool session_cookie = false;  // a cookie of a live session of this portal came
    std::vector<std::string> cookie_names;
    std::string client;  // "browser" (sent Sec-Fetch headers) or "http"
    int status = 0;
    std::string location;  // redirect target, if any
};

struct DownloadRecord {
    std::string time;
    std::string host;
    std::string path;
    std::string kind;  // autos_pdf, autos_zip, eproc_pdf, recording
    std::string case_number;
    std::string file_name;
    std::string content_type;
    std::size_t bytes = 0;
    std::string client;
};

nlohmann::json to_json(const RequestRecord& r);
nlohmann::json to_json(const DownloadRecord& d);

class ActivityLog {
public:
    // Appends JSON lines to `file` from now on (an empty path stops it).
    void write_to(const std::filesystem::path& file);

    void add(RequestRecord r);
    void add(DownloadRecord d);

    std::vector<RequestRecord> requests() const;
    std::vector<DownloadRecord> downloads() const;
    // Requests whose path begins with `prefix`.
    std::vector<RequestRecord> requests_to(const std::string& prefix) const;
    void clear();

private:
    void append_line(const nlohmann::json& line);

    mutable std::mutex mutex_;
    std::vector<RequestRecord> requests_;
    std::vector<DownloadRecord> downloads_;
    std::ofstream file_;
};

// Local time now as 2024-03-15T10:30:00.123.
std::string now_iso();

}  // namespace kestrovan::portal_sim
