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

// Flushes the content of the file at `path`, written by someone else (a
// library writing to a file name), from the system's caches to the disk:
// fsync, FlushFileBuffers on Windows. Call it before renaming a finished
// temporary file over the file it replaces, so a power cut after the rename
// cannot leave an empty or half-written file under the real name. Returns
// false with the reason in `error` (when given) on failure.
bool flush_file_to_disk(const std::filesystem::path& path, std::string* error = nullptr);

// Makes a rename done in `folder` durable by flushing the folder's entries
// (POSIX; Windows needs nothing for this). Failures are ignored: the data of
// the file itself is already on disk.
void flush_folder_entries(const std::filesystem::path& folder);

// Tests only: `observer` is called with the path of every file flushed by
// flush_file_to_disk, after the flush succeeded (nullptr removes it).
void set_flush_observer_for_tests(void (*observer)(const std::filesystem::path&));

}  // namespace kestrovan
