/*
 * Reads, writes and edits the download history, which is a JSON array of entry objects, and
 * derives the retry list, the CSV export and the miscellaneous-document scan from it. There are
 * two readers. read_history_file turns any problem into an empty list. read_history_file_checked
 * reports the problem and renames the bad file aside with rename_no_replace, so a later write
 * cannot overwrite it. History keeps each entry as a shared, never-modified JSON object inside a
 * shared list of pointers. writable() copies that pointer list before an edit while a snapshot
 * still holds it, and first_place_ maps each exact processo to its first index. The templates call
 * item() so every query and export accepts either a HistoryList or a SharedList.
 */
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
    // A missing path, a directory or a status error all give false here, and each of them reads as
    // an empty history.
    if (!fs::is_regular_file(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // Reads the whole file as bytes. Binary mode leaves "\r\n" as written, and the JSON parser
    // accepts it as whitespace.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() counts as failure, because reading up to the end is expected to set eofbit.
    if (in.bad()) return {};
    try {
        // parse throws on malformed text, including empty or blank text; the catch below turns
        // every such case into an empty list.
        ordered_json parsed = ordered_json::parse(text);
        if (!parsed.is_array()) return {};
        HistoryList entries;
        entries.reserve(parsed.size());
        // Each element is moved out of the parsed array instead of copied; parsed is discarded
        // when the function returns.
        for (auto& item : parsed) entries.push_back(std::move(item));
        return entries;
    } catch (const std::exception&) {
        return {};
    }
}

std::string set_aside_name(const formats::LocalDateTime& when) {
    char stamp[32];
    // Each field is zero-padded to its width, so month 3 gives "03". The result is
    // "YYYYMMDD-HHMMSS", 15 characters plus the terminator for a four-digit year. snprintf
    // truncates rather than overruns the 32-byte buffer.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", when.year, when.month, when.day, when.hour,
                  when.minute, when.second);
    // The suffix follows the full history file name, so the moved file still starts with that
    // name.
    return std::string(HISTORY_FILE_NAME) + ".ilegivel-" + stamp;
}

HistoryRead read_history_file_checked(const fs::path& file, const formats::LocalDateTime& now) {
    HistoryRead result;
    std::error_code ec;
    const auto state = fs::status(file, ec);
    // A status error is handled like a missing file: the result has no entries, no error, and
    // nothing is renamed.
    if (ec || !fs::exists(state)) return result;  // no history yet
    std::string text;
    bool read_ok = false;
    // A directory or any other non-regular file at this path leaves read_ok false, so it is
    // treated as unreadable and renamed aside.
    if (fs::is_regular_file(state)) {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            read_ok = !in.bad();
        }
    }
    if (read_ok) {
        // Whitespace-only text is an empty history with no error. Without this check the parser
        // would throw and the file would be moved aside.
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return result;  // blank: nothing to keep
        try {
            ordered_json parsed = ordered_json::parse(text);
            if (parsed.is_array()) {
                result.entries.reserve(parsed.size());
                for (auto& item : parsed) result.entries.push_back(std::move(item));
                return result;
            }
            // Valid JSON that is not an array, such as an object or a number, goes to the
            // set-aside path just like invalid JSON.
            result.error = "o conteudo nao e uma lista JSON";
        } catch (const std::exception& e) {
            result.error = std::string("JSON invalido (") + e.what() + ")";
        }
    } else {
        result.error = "o arquivo nao pode ser lido";
    }
    // Reached from all three failures: content that is not an array, a parse error, or a file that
    // could not be read.
    result.unreadable = true;
    const std::string base = set_aside_name(now);
    std::string rename_error;
    // Tries at most 100 names: the base name, then base-2 up to base-100. symlink_status does not
    // follow links, so a dangling link also counts as a taken name. rename_no_replace still
    // refuses a name that appears between the check and the rename.
    for (int n = 1; n <= 100; ++n) {
        const fs::path target = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        if (rename_no_replace(file, target, rename_error)) {
            result.set_aside = target;
            return result;
        }
    }
    // set_aside stays empty. That is how the caller tells that the file stayed in place and must
    // not be written over.
    result.error += "; nao foi possivel guarda-lo com outro nome: " + rename_error;
    return result;
}

namespace {

// The entry of either kind of list.
const ordered_json& item(const ordered_json& entry) { return entry; }
// Dereferencing the shared pointer gives the same JSON view as a plain list element, so the
// templates below handle both list kinds alike.
const ordered_json& item(const SharedEntry& entry) { return *entry; }

template <class List>
std::string file_text(const List& entries) {
    ordered_json array = ordered_json::array();
    // push_back from a const reference copies each entry into the new array.
    for (const auto& entry : entries) array.push_back(item(entry));
    return formats::to_platform_newlines(formats::json_pretty_utf8(array));
}

}  // namespace

std::string history_file_text(const HistoryList& entries) { return file_text(entries); }
std::string history_file_text(const SharedList& entries) { return file_text(entries); }

bool write_history_file(const fs::path& file, const HistoryList& entries, std::string* error) {
    // The text is built completely before write_file_atomic is called. If building it fails, the
    // file is never touched.
    return write_file_atomic(file, history_file_text(entries), error);
}

bool write_history_file(const fs::path& file, const SharedList& entries, std::string* error) {
    return write_file_atomic(file, history_file_text(entries), error);
}

std::string history_date(const formats::LocalDateTime& when) {
    // Keeps the first five characters of the time text, the hours and minutes. The result has the
    // "dd/mm/YYYY HH:MM" shape that sortable_date reads later.
    const std::string hms = formats::time_hms(when);
    return formats::date_dmy(when) + " " + hms.substr(0, 5);
}

namespace {

// The entry add_entry makes; `earlier` is the entry it replaces, if any.
ordered_json new_entry(const ordered_json* earlier, const std::string& case_line, const std::string& status,
                       const std::string& format, const std::string& notes, const std::string& date) {
    // Members are assigned in this order so that the ordered_json object keeps the documented
    // member order.
    ordered_json entry = ordered_json::object();
    entry["processo"] = case_line;
    entry["status"] = status;
    entry["formato"] = format;
    entry["data"] = date;
    entry["notas"] = notes;
    entry["documentos_diversos"] = ordered_json::array();
    if (earlier) {
        // The earlier notas win whenever that member exists, whatever its value; the given notes
        // remain only when the earlier entry lacks it. Members other than these six are not
        // carried over from the earlier entry.
        if (const auto it = earlier->find("notas"); it != earlier->end()) entry["notas"] = *it;
        if (const auto it = earlier->find("documentos_diversos"); it != earlier->end()) {
            entry["documentos_diversos"] = *it;
        }
    }
    return entry;
}

// The processo an entry is found by, or null when it has none (not an object,
// no processo, or one that is not text).
const std::string* processo_of(const ordered_json& entry) {
    if (!entry.is_object()) return nullptr;
    const auto it = entry.find("processo");
    if (it == entry.end() || !it->is_string()) return nullptr;
    // The returned pointer points into the entry and lives as long as the entry does. The
    // constructor copies the text into the index key.
    return &it->get_ref<const std::string&>();
}

}  // namespace

History::History() : entries_(std::make_shared<SharedList>()) {}

History::History(HistoryList entries) : entries_(std::make_shared<SharedList>()) {
    entries_->reserve(entries.size());
    first_place_.reserve(entries.size());
    for (auto& entry : entries) {
        auto shared = std::make_shared<const ordered_json>(std::move(entry));
        // Duplicate processo values keep only the first index, because try_emplace does not
        // overwrite. The index is taken before push_back, so size() is the new entry's place.
        // Entries without a processo still take a place in the list but are never indexed.
        if (const std::string* processo = processo_of(*shared)) first_place_.try_emplace(*processo, entries_->size());
        entries_->push_back(std::move(shared));
    }
}

SharedList& History::writable() {
    // Only this object hands the list out, and only as a snapshot: a count of
    // one means no snapshot holds it and no other thread can get one.
    if (entries_.use_count() > 1) entries_ = std::make_shared<SharedList>(*entries_);
    return *entries_;
}

void History::add_entry(const std::string& case_line, const std::string& status, const std::string& format,
                        const std::string& notes, const std::string& date) {
    SharedList& list = writable();
    // The lookup uses the exact text, so "Proc. 1" and "1" are separate entries here, although
    // failed_cases treats them as one case.
    if (const auto found = first_place_.find(case_line); found != first_place_.end()) {
        // writable() ran first, so this index refers to the list being edited. Copying the pointer
        // list keeps the order, so the indices stay valid.
        SharedEntry& existing = list[found->second];
        // Only the pointer in the slot changes. A snapshot taken earlier still sees the old entry
        // object, which is never modified.
        existing = std::make_shared<const ordered_json>(new_entry(existing.get(), case_line, status, format, notes, date));
        return;
    }
    first_place_.emplace(case_line, list.size());
    list.push_back(std::make_shared<const ordered_json>(new_entry(nullptr, case_line, status, format, notes, date)));
}

bool History::set_note(const std::string& processo, const std::string& note) {
    const auto found = first_place_.find(processo);
    // The lookup comes before writable(), so a processo that has no entry never unshares the list.
    if (found == first_place_.end()) return false;
    SharedList& list = writable();
    SharedEntry& existing = list[found->second];
    // The entry is copied and the copy edited. If notas was missing, it is added at the end of the
    // object's members.
    auto changed = std::make_shared<ordered_json>(*existing);
    (*changed)["notas"] = note;
    existing = std::move(changed);
    return true;
}

namespace {

// "dd/mm/YYYY HH:MM" as "YYYYmmddHHMM", which sorts like the moments; ""
// (before every date) when the text is not of that shape.
std::string sortable_date(const std::string& date) {
    // Expected layout: day at 0-1, month at 3-4, year at 6-9, hour at 11-12, minute at 14-15. Only
    // digits are checked, not their ranges.
    if (date.size() != 16 || date[2] != '/' || date[5] != '/' || date[10] != ' ' || date[13] != ':') return {};
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 9u, 11u, 12u, 14u, 15u}) {
        if (date[i] < '0' || date[i] > '9') return {};
    }
    // "DD/MM/YYYY hh:mm" becomes "YYYYMMDDhhmm", so plain string comparison orders the moments.
    return date.substr(6, 4) + date.substr(3, 2) + date.substr(0, 2) + date.substr(11, 2) + date.substr(14, 2);
}

template <class List>
std::vector<std::string> failed_in(const List& entries) {
    // Case key -> (its latest moment, place of the entry holding it).
    std::map<std::string, std::pair<std::string, std::size_t>> latest;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The normalised key merges differently written forms of one case. An empty key means no
        // usable processo, and the entry is skipped.
        const std::string key = _normalize_case_key(member_text(item(entries[i]), "processo"));
        if (key.empty()) continue;
        const std::string when = sortable_date(member_text(item(entries[i]), "data"));
        auto [it, added] = latest.try_emplace(key, when, i);
        // Using >= lets the later place win a tie. If places 2 and 5 have the same minute, place 5
        // is kept. An undated "" loses to any dated entry, and among undated entries the last one
        // wins.
        if (!added && when >= it->second.first) it->second = {when, i};
    }
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string processo = member_text(item(entries[i]), "processo");
        const std::string key = _normalize_case_key(processo);
        // Every non-empty key went into the map in the first pass with the same normalisation, so
        // at() finds it. Only the entry chosen as the latest for its key is considered.
        if (key.empty() || latest.at(key).second != i) continue;
        // The status must be exactly "ERRO". The original processo text is returned, not the key.
        if (member_text(item(entries[i]), "status") == "ERRO") failed.push_back(processo);
    }
    return failed;
}

template <class List>
std::string csv_of(const List& entries) {
    std::string out(UTF8_BOM);
    out += CSV_HEADER;
    out += formats::NEWLINE;
    for (const auto& listed : entries) {
        const ordered_json& entry = item(listed);
        std::string note = member_text(entry, "notas");
        for (char& c : note) {
            // Only the note gets this replacement; the other fields are written as they are.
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

}  // namespace

std::vector<std::string> failed_cases(const HistoryList& entries) { return failed_in(entries); }
std::vector<std::string> failed_cases(const SharedList& entries) { return failed_in(entries); }
std::string csv_text(const HistoryList& entries) { return csv_of(entries); }
std::string csv_text(const SharedList& entries) { return csv_of(entries); }

std::string member_text(const ordered_json& entry, std::string_view key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(std::string(key));
    if (it == entry.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return formats::py_bool(it->get<bool>());
    // Numbers, arrays and objects come out as their JSON text, so 12 becomes "12". Strings are
    // returned without quotes.
    return it->dump();
}

bool is_miscellaneous_document(const fs::path& file) {
    static constexpr std::array<std::string_view, 5> WORDS = {
        "documentos_diversos", "documentos diversos", "outros_documentos", "outros documentos", "outros"};
    // stem() drops only the last extension. Lower-casing makes "Outros.PDF" match. Each word is
    // searched as a substring anywhere in the stem.
    const std::string stem = formats::to_lower_ascii(file.stem().string());
    for (const auto word : WORDS) {
        if (stem.find(word) != std::string::npos) return true;
    }
    return false;
}

std::vector<fs::path> scan_documentos_diversos(const fs::path& case_folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    // An empty path or a path that is not a directory gives no documents and no walk.
    if (case_folder.empty() || !fs::is_directory(case_folder, ec)) return found;
    // skip_permission_denied skips subfolders that cannot be opened instead of failing the whole
    // walk.
    fs::recursive_directory_iterator it(case_folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return {};
    // increment(ec) reports failures through ec instead of throwing. Any failure drops everything
    // found so far.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return {};
        // The entry's is_regular_file follows symbolic links, so a link to a matching file is
        // listed too.
        const bool is_file = it->is_regular_file(ec);
        if (ec) return {};
        if (is_file && is_miscellaneous_document(it->path())) found.push_back(it->path());
    }
    if (ec) return {};
    return found;
}

std::string sanitize_document_name(std::string_view typed) {
    // Trimming comes first so that surrounding spaces never stay in the name. Replacing both
    // slashes keeps the new name inside the same folder. An empty result is returned as is, and
    // the caller skips it.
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
