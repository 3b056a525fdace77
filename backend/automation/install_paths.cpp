/*
 * Works out where the running program's folders lie and where its per-user folders go.
 * install_paths_for trims the executable folder, takes its parent as the application root, and
 * marks the program packaged only when a resource folder exists on disk. On macOS that folder is
 * looked for through the bundle layout; elsewhere it is "resources" beside the executable.
 * install_paths computes that layout for the running executable once and keeps it. The two
 * per-user folder functions only join paths onto the given home folder and never look at the disk.
 */
#include "backend/automation/install_paths.h"

#include <system_error>

#include "backend/automation/env_settings.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
    // The empty path is rejected first, and the error_code overload makes a missing or unreadable
    // path give false instead of throwing.
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// Contents/Resources of the bundle when `exe_folder` is <Name>.app/Contents/MacOS.
fs::path mac_bundle_resources(const fs::path& exe_folder) {
    // Example: "/Apps/Foo.app/Contents/MacOS" gives "/Apps/Foo.app/Contents/Resources"; any other
    // layout gives an empty path, which is_dir rejects.
    const fs::path contents = exe_folder.parent_path();
    if (exe_folder.filename() != "MacOS" || contents.filename() != "Contents") return {};
    if (contents.parent_path().extension() != ".app") return {};
    return contents / "Resources";
}

}  // namespace

Platform current_platform() {
#if defined(_WIN32)
    return Platform::WINDOWS;
#elif defined(__APPLE__)
    return Platform::MACOS;
#else
    return Platform::OTHER;
#endif
}

InstallPaths install_paths_for(const fs::path& executable_folder, Platform platform) {
    // A trailing separator would make parent_path() return the folder itself.
    fs::path exe_folder = executable_folder;
    // Example: "/opt/kv/bin/" becomes "/opt/kv/bin", so application_root is "/opt/kv".
    if (!exe_folder.empty() && !exe_folder.has_filename()) exe_folder = exe_folder.parent_path();

    InstallPaths paths;
    paths.SCRIPT_DIR = exe_folder;
    paths.application_root = exe_folder.parent_path();
    const fs::path resources =
        platform == Platform::MACOS ? mac_bundle_resources(exe_folder) : exe_folder / "resources";
    if (is_dir(resources)) {
        paths.packaged = true;
        paths.resource_folder = resources;
        paths.program_folder = resources;
    } else {
        paths.program_folder = exe_folder;
    }
    return paths;
}

const InstallPaths& install_paths() {
    // The static is set on the first call only, so a resource folder created or removed later is
    // not noticed.
    static const InstallPaths paths = install_paths_for(executable_folder(), current_platform());
    return paths;
}

fs::path stable_websigner_folder(Platform platform, const fs::path& home,
                                 const std::optional<std::string>& local_app_data) {
    switch (platform) {
        case Platform::WINDOWS: {
            // An empty LOCALAPPDATA counts as unset, so the home-based folder is used.
            const fs::path base = local_app_data && !local_app_data->empty() ? fs::path(*local_app_data)
                                                                             : home / "AppData" / "Local";
            return base / "Kestrovan" / "websigner";
        }
        case Platform::MACOS:
            return home / "Library" / "Application Support" / "Kestrovan" / "websigner";
        case Platform::OTHER:
            break;
    }
    return home / ".kestrovan" / "websigner";
}

fs::path browser_builds_cache_folder(Platform platform, const fs::path& home) {
    const std::string name(BROWSER_BUILDS_CACHE_FOLDER);
    switch (platform) {
        case Platform::WINDOWS:
            return home / "AppData" / "Local" / name;
        case Platform::MACOS:
            return home / "Library" / "Caches" / name;
        case Platform::OTHER:
            break;
    }
    return home / ".cache" / name;
}

}  // namespace kestrovan
