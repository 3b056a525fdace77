/*
 * Decides which files are the program's own leftovers and removes them. cleanup_temp_downloads_in
 * visits the root, each case-named folder directly under it and those folders' module folders,
 * handing each to sweep_files. sweep_files lists the regular files and asks judge_temp_file,
 * passing the case folder's name (empty in the root), so names are matched against that folder or
 * against a leading case number. One Sweep gathers counts across all folders for the final INFO
 * line.
 */
#include "backend/automation/housekeeping.h"

#include <array>
#include <exception>
#include <system_error>

#include "backend/automation/process_log.h"
#include "backend/common/formats.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

constexpr double BYTES_PER_MB = 1048576.0;
constexpr std::string_view PART_SUFFIX = ".part";
constexpr std::string_view TMP_SUFFIX = ".tmp";
constexpr std::string_view PDF_REWRITE_SUFFIX = ".tmp.pdf";
// Matched as a whole file name, only in the root, as the target of a hidden temporary.
constexpr std::string_view WRITE_CHECK_NAME = "kestrovan-cli";
// Files the program writes whole directly in the download root besides the
// case files: the session reports and the window's history file.
constexpr std::string_view REPORT_PREFIX = "Relatorio_Sessao_";
constexpr std::string_view HISTORY_FILE = ".kestrovan_historico.json";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_case_char(char c) { return is_digit(c) || c == '.' || c == '-'; }

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}
bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// A name the program gives a case's file: the case folder's name (or, in the
// root, a case number) followed by "_" or by the extension's dot.
bool is_program_name(std::string_view name, std::string_view case_folder) {
    // Inside a case folder the name must start with that folder's exact name followed by '_' or
    // '.': for folder F, "F_autos.pdf" and "F.zip" match, while "Fa.pdf" and "F" alone do not.
    if (!case_folder.empty()) {
        return name.size() > case_folder.size() && starts_with(name, case_folder) &&
               (name[case_folder.size()] == '_' || name[case_folder.size()] == '.');
    }
    // In the root the leading run of digits, '.' and '-' needs at least 15 digits and must be
    // followed by '_' or end with the extension's dot: "0001234-56.2023.8.26.0100.pdf" (20 digits)
    // passes, while "20240131142501.pdf" (14) is kept.
    std::size_t run = 0;
    int digits = 0;
    while (run < name.size() && is_case_char(name[run])) digits += is_digit(name[run++]) ? 1 : 0;
    if (digits < HOUSEKEEPING_MIN_CASE_DIGITS || run == name.size()) return false;
    return name[run] == '_' || name[run - 1] == '.';
}

// The name a hidden temporary stands for: ".{name}.{digits}.{digits}.tmp"
// (whole-file writes of the engine) or ".{name}.kv{digits}.tmp" (files stored
// by the browser layer); empty when `file_name` is neither.
std::string_view temporary_target(std::string_view file_name) {
    // Worked case: ".F_a.pdf.1234.5678.tmp" leaves inner "F_a.pdf.1234.5678", and the two trailing
    // digit parts are stripped to give "F_a.pdf"; ".rel.kv12.tmp" gives "rel".
    if (file_name.size() < 2 || file_name.front() != '.' || !ends_with(file_name, TMP_SUFFIX)) return {};
    std::string_view inner = file_name.substr(1, file_name.size() - 1 - TMP_SUFFIX.size());
    const std::size_t last_dot = inner.rfind('.');
    if (last_dot == std::string_view::npos) return {};
    const std::string_view last = inner.substr(last_dot + 1);
    if (starts_with(last, "kv") && all_digits(last.substr(2))) return inner.substr(0, last_dot);
    if (!all_digits(last)) return {};
    inner = inner.substr(0, last_dot);
    const std::size_t pid_dot = inner.rfind('.');
    if (pid_dot == std::string_view::npos || !all_digits(inner.substr(pid_dot + 1))) return {};
    return inner.substr(0, pid_dot);
}

bool is_root_file_of_program(std::string_view name) {
    return starts_with(name, REPORT_PREFIX) || name == HISTORY_FILE || name == WRITE_CHECK_NAME;
}

std::string extension_lower(std::string_view file_name) {
    return formats::to_lower_ascii(fs::path(std::string(file_name)).extension().string());
}

struct Sweep {
    int removed = 0;
    std::uintmax_t removed_bytes = 0;
};

// Judges the regular files directly in `folder` (links are skipped).
void sweep_files(const fs::path& folder, std::string_view case_folder, Sweep& sweep) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    // An error while advancing ends this folder's walk; files already removed stay counted.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const auto& entry = *it;
        std::error_code entry_ec;
        // Links are tested before the type, so a link to a regular file is never removed.
        if (entry.is_symlink(entry_ec) || !entry.is_regular_file(entry_ec)) continue;
        // The size feeds the empty-file rule and the byte total; a file whose size cannot be read
        // is left alone.
        const auto size = entry.file_size(entry_ec);
        if (entry_ec) continue;
        const std::string name = entry.path().filename().string();
        const auto verdict = judge_temp_file(name, size, case_folder);
        if (!verdict.remove) continue;
        std::error_code rm_ec;
        // Only a removal the system confirms is counted and added to the bytes.
        if (fs::remove(entry.path(), rm_ec) && !rm_ec) {
            ++sweep.removed;
            sweep.removed_bytes += size;
            process_log::debug("Removido: " + name + " (" + std::string(verdict.reason) + ")");
        } else {
            process_log::debug("Não foi possível remover " + name + ": " + rm_ec.message());
        }
    }
}

// A configured module folder name that names a folder inside the case folder.
bool is_plain_folder_name(std::string_view name) {
    // Refuses names that would leave the case folder or reach deeper, such as "..", "a/b" or
    // "a\b".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos;
}

}  // namespace

std::vector<std::string> default_module_folder_names() { return {"Autos_2Grau", "Autos_1Grau", "Midias"}; }

bool is_case_folder_name(std::string_view name) {
    int digits = 0;
    for (char c : name) {
        if (!is_case_char(c)) return false;
        digits += is_digit(c) ? 1 : 0;
    }
    return digits >= HOUSEKEEPING_MIN_CASE_DIGITS;
}

TempFileVerdict judge_temp_file(std::string_view file_name, std::uintmax_t size, std::string_view case_folder) {
    // The .part rule looks at the name without its suffix, so "F_autos.pdf.part" is judged as
    // "F_autos.pdf".
    if (ends_with(file_name, PART_SUFFIX) &&
        is_program_name(file_name.substr(0, file_name.size() - PART_SUFFIX.size()), case_folder)) {
        return {true, "download incompleto"};
    }
    const std::string_view target = temporary_target(file_name);
    // Root-only names (reports, history, write check) count only when case_folder is empty.
    if (!target.empty() &&
        (is_program_name(target, case_folder) || (case_folder.empty() && is_root_file_of_program(target)))) {
        return {true, "temporário"};
    }
    // Rules 3 and 4 need the whole file name to be a program name.
    if (!is_program_name(file_name, case_folder)) return {false, {}};
    if (ends_with(formats::to_lower_ascii(std::string(file_name)), PDF_REWRITE_SUFFIX)) return {true, "temporário"};
    const std::string ext = extension_lower(file_name);
    // Only a zero-byte file goes: "F_autos.PDF" of 0 bytes is removed, and of 1 byte is kept.
    if (size == 0 && (ext == ".pdf" || ext == ".zip")) return {true, "arquivo vazio"};
    return {false, {}};
}

int cleanup_temp_downloads_in(const fs::path& folder, const LogFn& log, const std::vector<std::string>& module_folders) {
    Sweep sweep;
    try {
        std::error_code ec;
        // A missing folder, or one whose type cannot be read, returns 0 with nothing logged.
        if (!fs::is_directory(folder, ec) || ec) return 0;
        sweep_files(folder, {}, sweep);
        // This iterator throws on error; the catch below logs it at DEBUG, and files removed
        // before it still count in the INFO line and the result.
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied);
        for (const fs::directory_iterator end; it != end; ++it) {
            const auto& entry = *it;
            std::error_code entry_ec;
            if (entry.is_symlink(entry_ec) || !entry.is_directory(entry_ec)) continue;
            const std::string case_folder = entry.path().filename().string();
            // Other folders, such as the user's own, are never entered.
            if (!is_case_folder_name(case_folder)) continue;
            sweep_files(entry.path(), case_folder, sweep);
            for (const auto& module : module_folders) {
                if (!is_plain_folder_name(module)) continue;
                const fs::path module_path = entry.path() / module;
                std::error_code module_ec;
                // symlink_status keeps a module folder that is a link from being entered.
                const auto status = fs::symlink_status(module_path, module_ec);
                if (module_ec || !fs::is_directory(status)) continue;
                sweep_files(module_path, case_folder, sweep);
            }
        }
    } catch (const std::exception& e) {
        if (log) log("DEBUG", std::string("Erro durante limpeza de temporários: ") + e.what());
    }
    if (sweep.removed > 0 && log) {
        log("INFO", "Limpeza: " + std::to_string(sweep.removed) + " arquivo(s) temporário(s) removido(s) (" +
                        formats::two_decimals(static_cast<double>(sweep.removed_bytes) / BYTES_PER_MB) + " MB)");
    }
    return sweep.removed;
}

}  // namespace kestrovan
