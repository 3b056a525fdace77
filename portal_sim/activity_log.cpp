/*
 * Keeps each portal request and each file download in memory and, once write_to has opened a file,
 * also appends every record as one JSON line to that file. Each public method takes mutex_, so
 * server threads can add records while tests read them; append_line relies on its caller already
 * holding that lock. Readers get copies, and clear empties only the in-memory lists, leaving the
 * file as it is.
 */
#include "portal_sim/activity_log.h"

#include <chrono>
#include <ctime>

namespace kestrovan::portal_sim {

std::string now_iso() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Milliseconds within the current second, 0 to 999, taken from the same instant as t so the
    // two parts agree.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    // %03d keeps three digits, so 7 ms becomes ".007" rather than ".7".
    std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(ms));
    return out;
}

nlohmann::json to_json(const RequestRecord& r) {
    return {{"type", "request"},       {"time", r.time},     {"method", r.method},
            {"host", r.host},          {"path", r.path},     {"query", r.query},
            {"session_cookie", r.session_cookie}, {"cookie_names", r.cookie_names},
            {"client", r.client},      {"status", r.status}, {"location", r.location}};
}

nlohmann::json to_json(const DownloadRecord& d) {
    return {{"type", "download"}, {"time", d.time},         {"host", d.host},
            {"path", d.path},     {"kind", d.kind},         {"case", d.case_number},
            {"file_name", d.file_name}, {"content_type", d.content_type}, {"bytes", d.bytes},
            {"client", d.client}};
}

void ActivityLog::write_to(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    // Closing first lets a new path replace the old one; an empty path then leaves no file open,
    // which turns line writing off.
    if (file_.is_open()) file_.close();
    // Append mode keeps lines already in the file from earlier runs.
    if (!file.empty()) file_.open(file, std::ios::app | std::ios::binary);
}

void ActivityLog::append_line(const nlohmann::json& line) {
    if (!file_.is_open()) return;
    file_ << line.dump() << '\n';
    // Flushing after each line means a line appears in the file as soon as its record is added,
    // even if the process later stops abruptly.
    file_.flush();
}

void ActivityLog::add(RequestRecord r) {
    std::lock_guard lock(mutex_);
    // The record is serialized before it is moved into the list, because to_json still reads it.
    append_line(to_json(r));
    requests_.push_back(std::move(r));
}

void ActivityLog::add(DownloadRecord d) {
    std::lock_guard lock(mutex_);
    append_line(to_json(d));
    downloads_.push_back(std::move(d));
}

std::vector<RequestRecord> ActivityLog::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<DownloadRecord> ActivityLog::downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
}

std::vector<RequestRecord> ActivityLog::requests_to(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<RequestRecord> out;
    for (const auto& r : requests_) {
        // rfind starting at position 0 works as a starts-with test; an empty prefix matches every
        // request.
        if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
}

void ActivityLog::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    downloads_.clear();
}

}  // namespace kestrovan::portal_sim
