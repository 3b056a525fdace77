// Renaming a file without ever replacing another one.
#pragma once

#include <filesystem>
#include <string>

namespace kestrovan::app {

// Renames `from` to `to` unless `to` already exists; the check and the rename
// are one step where the system offers it (the platform layer's
// rename_no_replace: MoveFileExW without the replace flag on Windows). False with the reason in `error` otherwise. Renaming a file to
// its own name succeeds and changes nothing.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

}  // namespace kestrovan::app
