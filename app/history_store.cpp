#include "app/history_store.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "app/safe_rename.h"
#include "backend/automation/task_records.h"
#include "backend/common/fs_util.h"

namespace kestrovan::app::history {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

HistoryList read_history_file(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    try {
        ordered_json parsed = ordered_json::parse(text);
        if (!parsed.is_array()) return {};
        HistoryList entries;
        entries.reserve(parsed.size());
        for (auto& item : parsed) entries.push_back(std::move(item));
        return entries;
    } catch (const std::exception&) {
        return {};
    }
}

std::string set_aside_name(const formats::LocalDateTime& when) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", when.year, when.month, when.day, when.hour,
                  when.minute, when.second);
    return std::string(HISTORY_FILE_NAME) + ".ilegivel-" + stamp;
}

HistoryRead read_history_file_checked(const fs::path& file, const formats::LocalDateTime& now) {
    HistoryRead result;
    std::error_code ec;
    const auto state = fs::status(file, ec);
    if (ec || !fs::exists(state)) return result;  // no history yet
    std::string text;
    bool read_ok = false;
    if (fs::is_regular_file(state)) {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            read_ok = !in.bad();
        }
    }
    if (read_ok) {
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return result;  // blank: nothing to keep
        try {
            ordered_json parsed = ordered_json::parse(text);
            if (parsed.is_array()) {
                result.entries.reserve(parsed.size());
                for (auto& item : parsed) result.entries.push_back(std::move(item));
                return result;
            }
            result.error = "o conteudo nao e uma lista JSON";
        } catch (const std::exception& e) {
            result.error = std::string("JSON invalido (") + e.what() + ")";
        }
    } else {
        result.error = "o arquivo nao pode ser lido";
    }
    result.unreadable = true;
    const std::string base = set_aside_name(now);
    std::string rename_error;
    for (int n = 1; n <= 100; ++n) {
        const fs::path target = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        if (rename_no_replace(file, target, rename_error)) {
            result.set_aside = target;
            return result;
        }
    }
    result.error += "; nao foi possivel guarda-lo com outro nome: " + rename_error;
    return result;
}

std::string history_file_text(const HistoryList& entries) {
    ordered_json array = ordered_json::array();
    for (const auto& entry : entries) array.push_back(entry);
    return formats::to_platform_newlines(formats::json_pretty_utf8(array));
}

bool write_history_file(const fs::path& file, const HistoryList& entries, std::string* error) {
    return write_file_atomic(file, history_file_text(entries), error);
}

std::string history_date(const formats::LocalDateTime& when) {
    const std::string hms = formats::time_hms(when);
    return formats::date_dmy(when) + " " + hms.substr(0, 5);
}

namespace {

bool has_processo(const ordered_json& entry, const std::string& processo) {
    if (!entry.is_object()) return false;
    const auto it = entry.find("processo");
    return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == processo;
}

}  // namespace

void add_entry(HistoryList& entries, const std::string& case_line, const std::string& status,
               const std::string& format, const std::string& notes, const std::string& date) {
    ordered_json entry = ordered_json::object();
    entry["processo"] = case_line;
    entry["status"] = status;
    entry["formato"] = format;
    entry["data"] = date;
    entry["notas"] = notes;
    entry["documentos_diversos"] = ordered_json::array();
    for (auto& existing : entries) {
        if (!has_processo(existing, case_line)) continue;
        if (const auto it = existing.find("notas"); it != existing.end()) entry["notas"] = *it;
        if (const auto it = existing.find("documentos_diversos"); it != existing.end()) {
            entry["documentos_diversos"] = *it;
        }
        existing = std::move(entry);
        return;
    }
    entries.push_back(std::move(entry));
}

namespace {

// "dd/mm/YYYY HH:MM" as "YYYYmmddHHMM", which sorts like the moments; ""
// (before every date) when the text is not of that shape.
std::string sortable_date(const std::string& date) {
    if (date.size() != 16 || date[2] != '/' || date[5] != '/' || date[10] != ' ' || date[13] != ':') return {};
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 9u, 11u, 12u, 14u, 15u}) {
        if (date[i] < '0' || date[i] > '9') return {};
    }
    return date.substr(6, 4) + date.substr(3, 2) + date.substr(0, 2) + date.substr(11, 2) + date.substr(14, 2);
}

}  // namespace

std::vector<std::string> failed_cases(const HistoryList& entries) {
    // Case key -> (its latest moment, place of the entry holding it).
    std::map<std::string, std::pair<std::string, std::size_t>> latest;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string key = _normalize_case_key(member_text(entries[i], "processo"));
        if (key.empty()) continue;
        const std::string when = sortable_date(member_text(entries[i], "data"));
        auto [it, added] = latest.try_emplace(key, when, i);
        if (!added && when >= it->second.first) it->second = {when, i};
    }
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string processo = member_text(entries[i], "processo");
        const std::string key = _normalize_case_key(processo);
        if (key.empty() || latest.at(key).second != i) continue;
        if (member_text(entries[i], "status") == "ERRO") failed.push_back(processo);
    }
    return failed;
}

bool set_note(HistoryList& entries, const std::string& processo, const std::string& note) {
    for (auto& existing : entries) {
        if (!has_processo(existing, processo)) continue;
        existing["notas"] = note;
        return true;
    }
    return false;
}

std::string member_text(const ordered_json& entry, std::string_view key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(std::string(key));
    if (it == entry.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return formats::py_bool(it->get<bool>());
    return it->dump();
}

std::string csv_text(const HistoryList& entries) {
    std::string out(UTF8_BOM);
    out += CSV_HEADER;
    out += formats::NEWLINE;
    for (const auto& entry : entries) {
        std::string note = member_text(entry, "notas");
        for (char& c : note) {
            if (c == ';') c = ',';
        }
        out += member_text(entry, "processo");
        out += ';';
        out += member_text(entry, "status");
        out += ';';
        out += member_text(entry, "formato");
        out += ';';
        out += member_text(entry, "data");
        out += ';';
        out += note;
        out += formats::NEWLINE;
    }
    return out;
}

bool is_miscellaneous_document(const fs::path& file) {
    static constexpr std::array<std::string_view, 5> WORDS = {
        "documentos_diversos", "documentos diversos", "outros_documentos", "outros documentos", "outros"};
    const std::string stem = formats::to_lower_ascii(file.stem().string());
    for (const auto word : WORDS) {
        if (stem.find(word) != std::string::npos) return true;
    }
    return false;
}

std::vector<fs::path> scan_documentos_diversos(const fs::path& case_folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    if (case_folder.empty() || !fs::is_directory(case_folder, ec)) return found;
    fs::recursive_directory_iterator it(case_folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return {};
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return {};
        const bool is_file = it->is_regular_file(ec);
        if (ec) return {};
        if (is_file && is_miscellaneous_document(it->path())) found.push_back(it->path());
    }
    if (ec) return {};
    return found;
}

std::string sanitize_document_name(std::string_view typed) {
    std::string name(formats::trim(typed));
    for (char& c : name) {
        switch (c) {
            case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
                c = '_';
                break;
            default:
                break;
        }
    }
    return name;
}

}  // namespace kestrovan::app::history
