// File-system helpers used wherever the program writes a file in full.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrovan {

// Writes `data` to a temporary file in the same folder as `target`, flushes it
// to disk and renames it over `target`, so a crash leaves either the old or the
// new file, never half of one. Returns false (and leaves `target` untouched) on
// any failure; `error`, when given, receives the reason.
bool write_file_atomic(const std::filesystem::path& target, std::string_view data, std::string* error = nullptr);

// `name` as Windows stores it unchanged: trailing dots and blanks removed
// (Windows drops them, so the file would not be found under its name) and a
// reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
// extension) followed by "_". Other characters are the caller's concern.
std::string windows_safe_file_name(std::string_view name);

// A temporary name beside `target` that no other writer in this process uses.
std::filesystem::path temp_path_beside(const std::filesystem::path& target);

}  // namespace kestrovan
