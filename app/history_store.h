// The download history file and its rules, apart from any widget: reading
// (anything but a JSON array reads as empty), writing (two-space indent, UTF-8
// as is, platform line ends, atomic), adding an entry that keeps the place and
// the note of an earlier one, the CSV export text, the miscellaneous documents
// of a case folder and the sanitised new name of one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/common/formats.h"

namespace kestrovan::app::history {

inline constexpr std::string_view HISTORY_FILE_NAME = ".kestrovan_historico.json";
inline constexpr std::string_view CSV_HEADER = "Processo;Status;Formato;Data;Notas";
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The entries in the order they were first added. An entry is an object with
// processo, status, formato, data, notas and documentos_diversos, in that
// order; anything else read from the file is kept as it was.
using HistoryList = std::vector<nlohmann::ordered_json>;

// One entry of the window's history. It is never changed once made (a change
// replaces it), so the history, the writer's snapshot and the table can share
// it without copying it.
using SharedEntry = std::shared_ptr<const nlohmann::ordered_json>;
using SharedList = std::vector<SharedEntry>;
// The entries at one moment; later changes of the history never reach it.
using Snapshot = std::shared_ptr<const SharedList>;

// The window's history in memory: the same rules as the functions on a
// HistoryList below (which read and write the file), with
// - snapshots that copy nothing: the list of entries is shared until the next
//   change, which copies the list of pointers once (not the entries) when a
//   snapshot still holds it, and works in place otherwise;
// - an index from processo to the first entry holding it, so adding an entry
//   never walks the list.
class History {
public:
    History();
    // Builds the index: one pass over the entries (done on a helper thread).
    explicit History(HistoryList entries);

    std::size_t size() const { return entries_->size(); }
    bool empty() const { return entries_->empty(); }
    const nlohmann::ordered_json& operator[](std::size_t i) const { return *(*entries_)[i]; }
    const SharedList& entries() const { return *entries_; }
    Snapshot snapshot() const { return entries_; }

    // Adds the entry for `case_line`, or replaces the first entry with exactly
    // that processo in its place; a replaced entry keeps its notas (the given
    // notes count only when it had none) and its documentos_diversos.
    void add_entry(const std::string& case_line, const std::string& status, const std::string& format,
                   const std::string& notes, const std::string& date);
    // Sets notas of the first entry with exactly this processo; false when none.
    bool set_note(const std::string& processo, const std::string& note);

private:
    // The list, unshared first when a snapshot holds it.
    SharedList& writable();

    std::shared_ptr<SharedList> entries_;
    // processo -> place of the first entry whose processo is exactly that text.
    std::unordered_map<std::string, std::size_t> first_place_;
};

// The entries of the file; empty when it is missing, unreadable, not JSON or
// not a JSON array.
HistoryList read_history_file(const std::filesystem::path& file);

// What reading the file at the window's start or after a change of folder
// found. A file that exists but cannot be read or is not a JSON array is never
// written over: it is renamed aside first (`set_aside`); when even that fails,
// `error` says why and the caller must leave the file alone.
struct HistoryRead {
    HistoryList entries;
    bool unreadable = false;
    std::filesystem::path set_aside;  // the unreadable file's new name; empty when it was not moved
    std::string error;                // why the file was unreadable, or why it could not be moved
};

// The name an unreadable history file is moved to:
// ".kestrovan_historico.json.ilegivel-YYYYMMDD-HHMMSS".
std::string set_aside_name(const formats::LocalDateTime& when);

// Reads the file like read_history_file; a missing or blank file is an empty
// history; an unreadable or malformed one is renamed aside (never replacing
// another file: "-2", "-3"... are added to a name already taken).
HistoryRead read_history_file_checked(const std::filesystem::path& file, const formats::LocalDateTime& now);

// The file's text for the entries.
std::string history_file_text(const HistoryList& entries);
std::string history_file_text(const SharedList& entries);

// Writes the entries over the file (temporary file, then rename). False, with
// the reason in `error`, on failure.
bool write_history_file(const std::filesystem::path& file, const HistoryList& entries, std::string* error);
bool write_history_file(const std::filesystem::path& file, const SharedList& entries, std::string* error);

// "dd/mm/YYYY HH:MM".
std::string history_date(const formats::LocalDateTime& when);

// The cases to try again: the processo of every entry with status "ERRO" that
// is the latest entry of its case, in list order. Entries of one case (the
// same case key, so "Proc. 0001234-..." and "0001234-..." are one case) are
// ordered by their data ("dd/mm/YYYY HH:MM"; one that does not read as such
// counts as the oldest), a later place in the list breaking ties. Entries
// without a processo are left out.
std::vector<std::string> failed_cases(const HistoryList& entries);
std::vector<std::string> failed_cases(const SharedList& entries);

// A member as text: "" when missing or null; a number or a boolean as written.
std::string member_text(const nlohmann::ordered_json& entry, std::string_view key);

// The CSV export: UTF-8 with a byte-order mark, the header line, then one line
// per entry in list order, fields joined by ";", every ";" of a note made ",",
// each line ended by the platform's line end.
std::string csv_text(const HistoryList& entries);
std::string csv_text(const SharedList& entries);

// A file whose name without its last extension, in lower case, contains
// "documentos_diversos", "documentos diversos", "outros_documentos",
// "outros documentos" or "outros".
bool is_miscellaneous_document(const std::filesystem::path& file);

// The miscellaneous documents at any depth below the case folder, in the
// order of the folder walk; empty when the folder is missing or on any
// file-system failure.
std::vector<std::filesystem::path> scan_documentos_diversos(const std::filesystem::path& case_folder);

// The typed name, trimmed, with < > : " / \ | ? * each replaced by "_".
std::string sanitize_document_name(std::string_view typed);

}  // namespace kestrovan::app::history
