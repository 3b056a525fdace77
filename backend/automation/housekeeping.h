// Housekeeping of the download area: removes the leftovers of the program's
// own broken downloads (partial files, temporary names, empty case files) at
// worker start and at the end of a run.
//
// The download folder may be the user's home or Downloads folder, full of
// other programs' partial files and of the user's own files. So the walk looks
// only where the program writes -- the download root itself (single-folder
// mode, reports, history), the case folders directly under it and their module
// folders, never deeper and never into any other folder -- and removes only
// names the program itself makes, all of which begin with a case number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/common/log.h"

namespace kestrovan {

// A case number leading a file name, or naming a case folder, has at least
// this many digits: CNJ numbers have 20 and the older TJ-SP numbers 16, while
// dates and time stamps (YYYYMMDDhhmmss) have at most 14, so the user's files
// named by date are never taken for the program's.
inline constexpr int HOUSEKEEPING_MIN_CASE_DIGITS = 15;

// The module folder names looked into inside a case folder when the caller
// gives none (the defaults of the Modules section).
std::vector<std::string> default_module_folder_names();

// Whether a file is removed, and why (the reason goes to the process log).
struct TempFileVerdict {
    bool remove = false;
    std::string_view reason;  // empty when kept
};

// True when `name` is a folder name the program gives a case: only digits,
// "." and "-", with at least HOUSEKEEPING_MIN_CASE_DIGITS digits.
bool is_case_folder_name(std::string_view name);

// The verdict on one file the walk met. `case_folder` is the name of the case
// folder the file lies in (directly or in a module folder), empty for a file
// directly in the download root. A program name begins with the case folder's
// name (in a case folder) or with a case number (in the root), followed by "_"
// or the extension. Removed, the first that applies:
//  1. "{program name}.part": a direct download that never finished;
//  2. ".{name}.{digits}.{digits}.tmp" and ".{name}.kv{digits}.tmp": the
//     temporary of a file written whole (reports, history, exports, stored
//     downloads), {name} a program name or, in the root, a session report,
//     the history file or the command-line runner's write check;
//  3. "{program name}.tmp.pdf" (any case): the temporary of a PDF rewritten in place;
//  4. an empty "{program name}" with extension .pdf or .zip (any case).
// Everything else is kept, whatever its name, size or age.
TempFileVerdict judge_temp_file(std::string_view file_name, std::uintmax_t size, std::string_view case_folder);

// Removes what judge_temp_file() condemns among the files directly in
// `folder`, in each case folder directly under it, and in each of those case
// folders' `module_folders`. Links below `folder` are never followed, and no
// other folder is entered. Each removal goes to the process log ("Removido: {name}
// ({reason})"); when at least one file went, `log` gets INFO "Limpeza: {count}
// arquivo(s) temporário(s) removido(s) ({MB} MB)". A failing walk ends with
// DEBUG "Erro durante limpeza de temporários: {error}". A missing folder does
// nothing. Gives the number of files removed.
int cleanup_temp_downloads_in(const std::filesystem::path& folder, const LogFn& log,
                              const std::vector<std::string>& module_folders = default_module_folder_names());

}  // namespace kestrovan
