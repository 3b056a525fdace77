// The machine-side steps of a browser launch: preparing the automation profile
// (crash marker, Chrome's lock files), copying native messaging host
// manifests into it and registering them in the Windows registry, making the
// temporary profile folders, and probing the local remote-debugging port.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/automation/discovery_host.h"
#include "backend/common/log.h"

namespace kestrovan {

// Prepares the automation profile before a launch. With `check_crash_marker`,
// a profile holding the crash marker is deleted first ("Perfil de automação
// com dados de crash detectado. Limpando...", or "Falha ao limpar perfil:
// {error}" when that fails). The folder is created when missing (a failure to
// create it throws std::filesystem::filesystem_error) and the three lock files
// are deleted.
void prepare_automation_profile(const std::filesystem::path& folder, bool check_crash_marker, const LogFn& log);

// Deletes Chrome's three profile lock files where present (they may be
// dangling symbolic links), ignoring failures.
void remove_profile_lock_files(const std::filesystem::path& folder);

// Creates <profile>/NativeMessagingHosts and copies into it, folder by folder
// and in name order, every "*.json" file of `search_folders` whose name is not
// there yet (process log, debug: "Native host configurado: {name}"). Gives the
// number of files copied. A failed copy throws.
int copy_native_host_manifests(const std::filesystem::path& profile,
                               const std::vector<std::filesystem::path>& search_folders);

// For every "*.json" file of <profile>/NativeMessagingHosts (name order): reads
// its "name" and sets the default value of the current user's key
// SOFTWARE\Google\Chrome\NativeMessagingHosts\{name} to the file's full path
// ("Registry configurado: {name}" / "Falha ao registrar {name}: {error}"); a
// manifest that cannot be read logs "Erro ao ler manifest {file}: {error}".
void register_native_host_manifests(const std::filesystem::path& profile, Registry& registry, const LogFn& log);

// A new folder "<prefix>XXXXXX" inside `parent` (the system's temporary folder
// when empty). Throws std::filesystem::filesystem_error on failure.
std::filesystem::path make_temporary_profile(std::string_view prefix, const std::filesystem::path& parent = {});

// True when a TCP connection to host:port succeeds within `timeout_seconds`;
// any failure gives false. The connection is always closed.
bool _is_local_debug_port_open(const std::string& host, int port, double timeout_seconds = 1.0);

}  // namespace kestrovan
