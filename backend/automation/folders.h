// The download folder tree of a case: the download root a task resolves to,
// the guard that keeps it out of the engine folder, the free-space check, the
// module folder names, and the merge of a case's legacy folder into its case
// folder.
//
//   download root / safe case number                 case folder
//   case folder / Autos_2Grau | Autos_1Grau | Midias  module folders (config names)
//   SCRIPT_DIR / Downloads / safe case number         legacy folder, merged when met
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrovan {

class ConfigManager;

// Minimum free space on the download root for a task to run, in MB of 1048576 bytes.
inline constexpr int _MIN_DISK_FREE_MB = 500;

// Bytes available on the file system holding a folder; absent when unreadable.
using FreeSpaceFn = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;
// The operating system's answer (space available to this user).
std::optional<std::uintmax_t> system_free_space(const std::filesystem::path& folder);

// True when `path`, with links and relative parts resolved, is `base` or lies
// inside it; false otherwise and on any failure.
bool _is_subpath(const std::filesystem::path& path, const std::filesystem::path& base);

struct DownloadRootChoice {
    std::filesystem::path root;
    // The candidate that was refused for lying inside the engine folder.
    std::optional<std::filesystem::path> refused_candidate;
};

// The download root of a task: `default_root` unless `download_path` is given
// and not blank; then its trimmed text with a leading "~" expanded to `home`,
// placed under `default_root` when relative. A candidate that is `script_dir`
// or inside it is refused in favour of `default_root`. Creates nothing.
DownloadRootChoice resolve_download_root(const std::optional<std::string>& download_path,
                                         const std::filesystem::path& default_root,
                                         const std::filesystem::path& script_dir,
                                         const std::filesystem::path& home);

// Creates `path` with its parents (throws std::filesystem::filesystem_error
// when it cannot) and gives (enough, free MB rounded to one decimal); the free
// amount is compared after rounding. Unreadable free space gives (true, -1).
std::pair<bool, double> _check_disk_space(const std::filesystem::path& path, int min_free_mb = _MIN_DISK_FREE_MB,
                                          const FreeSpaceFn& free_space = system_free_space);

// Why a file of `bytes` bytes (0: size unknown) may not have fitted in
// `folder`, in words for the user: less free space there than the file needs
// (or under 1 MB when its size is unknown), or a file-size limit the system
// sets for this process at or below the file's size. Absent when neither is
// seen. `size_limit` is the system's limit (absent: none).
std::optional<std::string> storage_shortfall(const std::filesystem::path& folder, std::uintmax_t bytes,
                                             const FreeSpaceFn& free_space,
                                             std::optional<std::uintmax_t> size_limit);
// The same with the system's free space and file-size limit.
std::optional<std::string> storage_shortfall(const std::filesystem::path& folder, std::uintmax_t bytes);

// Configured folder name of a module: autos_2g_folder, autos_1g_folder, or
// midias_folder for any other key, with their defaults.
std::string module_folder_name(const ConfigManager& config, std::string_view module_key);

// The name an entry takes when its own name is taken in the destination:
// "autos.pdf" with "20240131-142501" gives "autos__migrado__20240131-142501.pdf".
std::string migrated_name(const std::filesystem::path& name, std::string_view stamp);

// Local time now as YYYYmmdd-HHMMSS.
std::string migration_stamp_now();

// Moves every entry of `source` into `destination` (created with its parents)
// under its own name, or under migrated_name() when that name is taken (a
// folder meeting a folder is moved whole, not merged); never replaces an
// existing entry. Removes `source` when it ends empty (a failure to remove it
// goes to the process log at debug level). Nothing happens when `source` is
// not a folder. Throws std::filesystem::filesystem_error on a failed move.
void _merge_dir(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace kestrovan
