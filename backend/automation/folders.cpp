/*
 * Picks, checks and fills the download folders. resolve_download_root turns an optional user path
 * into a root, refusing through _is_subpath any candidate inside the script folder.
 * _check_disk_space and storage_shortfall get free space from a FreeSpaceFn the caller may supply.
 * _merge_dir moves entries one at a time through _move_entry, renaming collisions with
 * migrated_name.
 */
#include "backend/automation/folders.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "backend/automation/config_manager.h"
#include "backend/automation/process_log.h"
#include "backend/automation/task_records.h"
#include "backend/common/formats.h"
#include "platform/files.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

constexpr double BYTES_PER_MB = 1048576.0;

// Moves one entry; across file systems, copies it and removes the original.
void _move_entry(const fs::path& from, const fs::path& to) {
    // Rename first; only a cross-device error falls back to copying, and any other error is
    // thrown. Copying before remove_all means a failed copy throws with the original intact, and
    // links are copied as links.
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("move", from, to, ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(from);
}

// A dangling link still counts as taken; an unreadable status counts as absent.
bool _exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::optional<std::uintmax_t> system_free_space(const fs::path& folder) { return platform::free_space(folder); }

// Compares whole components after resolving both sides, so base /opt/app does not contain
// /opt/application although its text is a prefix.
bool _is_subpath(const fs::path& path, const fs::path& base) {
    try {
        if (path.empty() || base.empty()) return false;
        const fs::path p = fs::weakly_canonical(fs::absolute(path));
        const fs::path b = fs::weakly_canonical(fs::absolute(base));
        auto pi = p.begin();
        for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
            if (bi->empty() && std::next(bi) == b.end()) break;  // trailing separator of the base
            if (pi == p.end() || *pi != *bi) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

DownloadRootChoice resolve_download_root(const std::optional<std::string>& download_path,
                                         const fs::path& default_root, const fs::path& script_dir,
                                         const fs::path& home) {
    DownloadRootChoice choice{default_root, std::nullopt};
    if (!download_path) return choice;
    const std::string_view text = formats::trim(*download_path);
    if (text.empty()) return choice;
    fs::path candidate(expand_user(text, home));
    // A relative text such as "meus" becomes default_root/meus before the engine-folder test.
    if (candidate.is_relative()) candidate = default_root / candidate;
    // A refused candidate is reported to the caller while the root stays default_root.
    if (_is_subpath(candidate, script_dir)) {
        choice.refused_candidate = candidate;
        return choice;
    }
    choice.root = candidate;
    return choice;
}

std::pair<bool, double> _check_disk_space(const fs::path& path, int min_free_mb, const FreeSpaceFn& free_space) {
    fs::create_directories(path);
    std::optional<std::uintmax_t> bytes;
    try {
        bytes = free_space ? free_space(path) : system_free_space(path);
    } catch (...) {
        bytes = std::nullopt;
    }
    // Free space that cannot be read, or a supplier that throws, counts as enough, so an unknown
    // figure never blocks a task.
    if (!bytes) return {true, -1.0};
    // Rounded to one decimal before comparing: 524236800 bytes is 499.95 MB, which rounds to 500.0
    // and passes the default 500 MB minimum.
    const double free_mb = std::round(static_cast<double>(*bytes) / BYTES_PER_MB * 10.0) / 10.0;
    return {free_mb >= static_cast<double>(min_free_mb), free_mb};
}

std::optional<std::string> storage_shortfall(const fs::path& folder, std::uintmax_t bytes,
                                             const FreeSpaceFn& free_space,
                                             std::optional<std::uintmax_t> size_limit) {
    auto mb = [](std::uintmax_t n) { return formats::one_decimal(static_cast<double>(n) / BYTES_PER_MB) + " MB"; };
    const std::string size_text = bytes > 0 ? "; o arquivo tem " + mb(bytes) : "";
    // The size limit is checked first, and only for a known size; a file exactly at the limit
    // already counts as too big.
    if (size_limit && bytes > 0 && bytes >= *size_limit) {
        return "o sistema não permite gravar arquivos maiores que " + mb(*size_limit) +
               " (limite de tamanho de arquivo)" + size_text;
    }
    std::optional<std::uintmax_t> available;
    try {
        // With no supplier, this overload reports no free-space shortfall at all, only the size
        // limit.
        available = free_space ? free_space(folder) : std::nullopt;
    } catch (...) {
        available = std::nullopt;
    }
    constexpr std::uintmax_t ONE_MB = 1024 * 1024;
    // With size 0 only the 1 MB floor applies; a 20 MB file with 10 MB free is a shortfall.
    if (available && (*available < bytes || *available < ONE_MB)) {
        return "espaço em disco insuficiente em " + folder.string() + " (livre: " + mb(*available) + size_text + ")";
    }
    return std::nullopt;
}

std::optional<std::string> storage_shortfall(const fs::path& folder, std::uintmax_t bytes) {
    return storage_shortfall(folder, bytes, system_free_space, platform::file_size_limit());
}

std::string module_folder_name(const ConfigManager& config, std::string_view module_key) {
    if (module_key == "autos_2g") return config.get("Modules", "autos_2g_folder", "Autos_2Grau");
    if (module_key == "autos_1g") return config.get("Modules", "autos_1g_folder", "Autos_1Grau");
    return config.get("Modules", "midias_folder", "Midias");
}

std::string migrated_name(const fs::path& name, std::string_view stamp) {
    // Only the last extension is kept apart: "a.tar.gz" becomes "a.tar__migrado__{stamp}.gz", and
    // a name without an extension just gets the suffix.
    return name.stem().string() + "__migrado__" + std::string(stamp) + name.extension().string();
}

std::string migration_stamp_now() {
    const auto t = formats::LocalDateTime::now();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

void _merge_dir(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) return;
    fs::create_directories(destination);
    for (const auto& entry : fs::directory_iterator(source)) {
        const fs::path name = entry.path().filename();
        fs::path target = destination / name;
        // Each collision takes the stamp of its own moment, so two collisions in one run may get
        // different stamps.
        if (_exists_no_follow(target)) {
            const std::string stamp = migration_stamp_now();
            target = destination / migrated_name(name, stamp);
            // Two collisions within one second: number the later ones so
            // nothing already in the case folder is ever replaced.
            for (int n = 2; _exists_no_follow(target); ++n) {
                target = destination / migrated_name(name, stamp + "-" + std::to_string(n));
            }
        }
        _move_entry(entry.path(), target);
    }
    // Leaving source behind never throws: a folder still holding entries, unreadable or not
    // removable, only goes to the debug log.
    if (fs::is_empty(source, ec) && !ec) {
        if (!fs::remove(source, ec) || ec) {
            process_log::debug("Nao foi possivel remover diretorio apos merge: " + source.string());
        }
    } else {
        process_log::debug("Nao foi possivel remover diretorio apos merge: " + source.string());
    }
}

}  // namespace kestrovan
