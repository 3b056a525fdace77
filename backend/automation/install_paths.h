// The folders of an installation and the per-user folders the engine keeps,
// worked out for a given operating system so the rules can be checked on any
// machine.
//
// The engine is compiled into the program, so its folder (SCRIPT_DIR) is the
// executable's folder in every case. The program runs "packaged" when it was
// installed with a resource folder:
//   - macOS: the executable lies in <Name>.app/Contents/MacOS and the bundle's
//     Contents/Resources folder exists;
//   - other systems: a folder "resources" lies beside the executable.
// A build tree has neither, so a program started from it runs unpacked.
//
//   SCRIPT_DIR        the executable's folder
//   program folder    the resource folder when packaged, else SCRIPT_DIR
//                     (it holds backend/config.ini)
//   resource folder   packaged only; empty otherwise
//   application root  the parent of SCRIPT_DIR
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrovan {

// The browser layer's names (they must agree with browser/executables.h): the
// environment variable naming the folder of its own browser builds, and the
// name of its per-user cache folder of builds. A Chromium build lives in a
// sub-folder "chromium-<revision>" of that folder.
inline constexpr std::string_view BROWSERS_PATH_ENV = "KESTROVAN_BROWSERS_PATH";
inline constexpr std::string_view BROWSER_BUILDS_CACHE_FOLDER = "kestrovan-browsers";
// Folder of browser builds inside a packaged installation's resource folder.
inline constexpr std::string_view PACKAGED_BROWSER_BUILDS_FOLDER = "browser-builds";
// The manifest beside the program naming the Chromium build it was tested with.
inline constexpr std::string_view BROWSERS_MANIFEST = "browsers.json";

enum class Platform { WINDOWS, MACOS, OTHER };

// The system this program was built for.
Platform current_platform();

struct InstallPaths {
    bool packaged = false;
    std::filesystem::path SCRIPT_DIR;
    std::filesystem::path program_folder;
    std::filesystem::path resource_folder;  // empty when unpacked
    std::filesystem::path application_root;
};

// The layout for a program whose executable lies in `executable_folder`
// (looks at the disk for the resource folder).
InstallPaths install_paths_for(const std::filesystem::path& executable_folder, Platform platform);

// The layout of the running program (worked out once).
const InstallPaths& install_paths();

// Per-user folder into which the WebSigner extension is copied once:
//   Windows  <LOCALAPPDATA, else home/AppData/Local>/Kestrovan/websigner
//   macOS    home/Library/Application Support/Kestrovan/websigner
//   other    home/.kestrovan/websigner
// `local_app_data` is the LOCALAPPDATA value (absent or empty = unset).
std::filesystem::path stable_websigner_folder(Platform platform, const std::filesystem::path& home,
                                              const std::optional<std::string>& local_app_data);

// The browser layer's per-user cache of browser builds:
//   Windows  home/AppData/Local/<cache folder>
//   macOS    home/Library/Caches/<cache folder>
//   other    home/.cache/<cache folder>
std::filesystem::path browser_builds_cache_folder(Platform platform, const std::filesystem::path& home);

}  // namespace kestrovan
