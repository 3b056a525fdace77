// File-system operations whose safe form differs between operating systems:
// replacing a file's content in one step, renaming without replacing, free
// space, temporary folders and paths long enough for deep case folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrovan::platform {

// Writes `data` to a temporary file in the folder of `target`, flushes it to
// the disk (fsync / FlushFileBuffers) and renames it over `target` (rename /
// MoveFileExW with REPLACE_EXISTING and WRITE_THROUGH), so a crash leaves the
// old or the new content, never half of one. On failure `target` is untouched,
// the temporary file is removed and `error` (when given) says why.
bool replace_file_atomic(const std::filesystem::path& target, std::string_view data, std::string* error = nullptr);

// Puts the data of an existing, finished file on the disk (fsync /
// FlushFileBuffers) before it is renamed over a file the user keeps. False,
// with the reason in `error`, when the system could not.
bool flush_file(const std::filesystem::path& path, std::string* error = nullptr);

// Puts a folder's entries (a rename just made in it) on the disk, where the
// system asks for that separately (POSIX); best effort.
void flush_folder(const std::filesystem::path& folder);

// Outcome of a rename that must never replace an existing name.
enum class RenameResult { RENAMED, TARGET_EXISTS, SOURCE_MISSING, FAILED };

// Renames `from` to `to` unless `to` exists; the check and the rename are one
// step where the system offers it (renameat2 RENAME_NOREPLACE, renamex_np
// RENAME_EXCL, MoveFileExW without the replace flag). `error` receives the
// system's reason for FAILED.
RenameResult rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                               std::string* error = nullptr);

// Bytes available to this user on the file system holding `path`; absent when
// the system cannot say.
std::optional<std::uintmax_t> free_space(const std::filesystem::path& path);

// The largest file this process (and what it starts) may write, when the
// system sets one for it (POSIX RLIMIT_FSIZE); absent when there is none.
std::optional<std::uintmax_t> file_size_limit();

// The form of `path` the system calls accept at any length: on Windows an
// absolute path gets the "\\?\" prefix ("\\?\UNC\" for network shares) so
// folders deeper than 260 characters work; elsewhere `path` itself.
std::filesystem::path long_path(const std::filesystem::path& path);

// Creates a new, empty folder named `prefix` followed by random characters
// inside `parent` (the temporary folder when empty) and gives its path;
// throws std::filesystem::filesystem_error when it cannot.
std::filesystem::path make_unique_folder(std::string_view prefix, const std::filesystem::path& parent = {});

// True when `path` is a regular file this user may run (on Windows: any
// regular file; the extension decides there).
bool is_executable_file(const std::filesystem::path& path);

// A path as UTF-8 text and back, the same on every system (path::string()
// uses the ANSI code page on Windows and loses "ç" and "ã").
std::string to_utf8(const std::filesystem::path& path);
std::filesystem::path from_utf8(std::string_view text);

// This process's identifier, for names no other process uses.
long process_id();

}  // namespace kestrovan::platform
