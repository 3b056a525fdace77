// Renaming a file without ever replacing another one.
#pragma once

#include <filesystem>
#include <string>

namespace kestrovan::app {

// Renames `from` to `to` unless `to` already exists; the check and the rename
// are one step where the system offers it (renameat2 RENAME_NOREPLACE on
// Linux, renamex_np RENAME_EXCL on macOS, MoveFileExW without the replace flag
// on Windows). False with the reason in `error` otherwise. Renaming a file to
// its own name succeeds and changes nothing.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

}  // namespace kestrovan::app
