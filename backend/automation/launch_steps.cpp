/*
 * Carries out the disk, registry and network side of a launch, using names and folders from
 * launch_plan. prepare_automation_profile clears a crashed profile and stale lock files.
 * copy_native_host_manifests then fills the profile's native messaging folder from the search
 * folders, and register_native_host_manifests records each copied manifest under the current
 * user's registry. Messages go to the caller's LogFn when given, otherwise to the process log.
 */
#include "backend/automation/launch_steps.h"

#include <cstdio>
#include <random>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "backend/automation/launch_plan.h"
#include "backend/automation/native_messaging.h"
#include "backend/automation/process_log.h"
#include "platform/files.h"
#include "platform/net.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

// A null LogFn does not drop messages; it sends them to the process log.
void log_to(const LogFn& log, std::string_view level, const std::string& message) {
    if (log) {
        log(level, message);
    } else {
        process_log::write(level, message);
    }
}

bool has_json_extension(const fs::path& file) { return file.extension() == ".json"; }

// The "*.json" regular files of a folder, by name; none when it cannot be listed.
std::vector<fs::path> json_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A missing or unreadable folder gives an empty list rather than an error.
    if (!fs::is_directory(folder, ec)) return out;
    // A listing error stops the loop, keeping the files found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // The extension test is case-sensitive, so "HOST.JSON" is skipped.
        if (it->is_regular_file(type_ec) && has_json_extension(it->path())) out.push_back(it->path());
    }
    // Sorting by file name fixes the order in which manifests are copied and registered.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return out;
}

// An entry (also a dangling symbolic link) exists at `path`.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling link counts. A status error reports
    // "not found", which gives false.
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

void remove_profile_lock_files(const fs::path& folder) {
    for (auto name : PROFILE_LOCK_FILES) {
        const fs::path lock = folder / std::string(name);
        if (!entry_exists(lock)) continue;
        std::error_code ec;
        // Removal errors are ignored, and the remaining lock names are still tried.
        fs::remove(lock, ec);
    }
}

void prepare_automation_profile(const fs::path& folder, bool check_crash_marker, const LogFn& log) {
    if (check_crash_marker && entry_exists(folder / std::string(CRASH_MARKER))) {
        log_to(log, "INFO", "Perfil de automação com dados de crash detectado. Limpando...");
        std::error_code ec;
        // A failed removal is logged, but the steps below still run on whatever is left.
        fs::remove_all(folder, ec);
        if (ec) log_to(log, "WARNING", "Falha ao limpar perfil: " + ec.message());
    }
    // This overload throws on failure, so a folder that cannot be created ends the call before
    // lock removal.
    fs::create_directories(folder);
    remove_profile_lock_files(folder);
}

int copy_native_host_manifests(const fs::path& profile, const std::vector<fs::path>& search_folders) {
    const fs::path target = profile / std::string(NATIVE_HOSTS_FOLDER);
    fs::create_directories(target);
    int copied = 0;
    for (const auto& folder : search_folders) {
        for (const auto& file : json_files(folder)) {
            const fs::path destination = target / file.filename();
            // An existing file is never overwritten, so for a name found in two search folders the
            // earlier folder wins. The return counts only files copied in this call.
            if (entry_exists(destination)) continue;
            // The throwing overload: a failed copy propagates out and stops the remaining files.
            fs::copy_file(file, destination, fs::copy_options::none);
            ++copied;
            process_log::debug("Native host configurado: " + file.filename().string());
        }
    }
    return copied;
}

void register_native_host_manifests(const fs::path& profile, Registry& registry, const LogFn& log) {
    for (const auto& file : json_files(profile / std::string(NATIVE_HOSTS_FOLDER))) {
        std::string error;
        const auto name = native_host_name(file, &error);
        if (!name) {
            // A failure with no error text is skipped without a warning.
            if (!error.empty()) {
                log_to(log, "WARNING", "Erro ao ler manifest " + file.filename().string() + ": " + error);
            }
            continue;
        }
        if (name->empty()) continue;
        std::error_code ec;
        fs::path full = fs::absolute(file, ec);
        // If the path cannot be made absolute, the path as listed is written instead.
        if (ec) full = file;
        std::string write_error;
        // The registry key's default value is set to the manifest's path.
        if (registry.write_default_string(RegistryRoot::CURRENT_USER, native_host_registry_key(*name), full.string(),
                                          &write_error)) {
            log_to(log, "INFO", "Registry configurado: " + *name);
        } else {
            log_to(log, "WARNING", "Falha ao registrar " + *name + ": " + write_error);
        }
    }
}

fs::path make_temporary_profile(std::string_view prefix, const fs::path& parent) {
    return platform::make_unique_folder(prefix, parent);
}

bool _is_local_debug_port_open(const std::string& host, int port, double timeout_seconds) {
    return platform::is_tcp_port_open(host, port, timeout_seconds);
}

}  // namespace kestrovan
