// Where browsers are found and how they are started: channel resolution, the
// folder of the layer's own Chromium builds, the expected Chromium revision, and
// the command line (the layer's default switches minus the suppressed ones, plus
// the caller's switches).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/types.h"

namespace kestrovan::browser {

// Environment variable naming the folder of the layer's own browser builds; a
// Chromium build lives there in a sub-folder "chromium-<revision>".
inline constexpr std::string_view BROWSERS_PATH_ENV = "KESTROVAN_BROWSERS_PATH";
// Name of the layer's per-user cache folder of browser builds.
inline constexpr std::string_view BROWSERS_CACHE_FOLDER = "kestrovan-browsers";
// Manifest beside the layer's driver (the running program) naming the expected builds.
inline constexpr std::string_view BROWSERS_MANIFEST = "browsers.json";

// Folder of the running executable (the layer's driver folder).
std::filesystem::path driver_folder();
// Revision of the first "chromium" entry of `<folder>/browsers.json` (trimmed
// text), absent when the file, the entry or the revision is missing.
std::optional<std::string> expected_chromium_revision(const std::filesystem::path& folder = driver_folder());

// An executable named `name` on the search path, or empty.
std::filesystem::path find_on_path(std::string_view name);
// Debian's /usr/bin/chromium is a shell script adding flags; this returns the real
// binary it runs, or `exe` unchanged when it is not such a wrapper.
std::filesystem::path resolve_wrapper_script(const std::filesystem::path& exe);
// The executable a launch will run: `executable_path`, else the channel's
// installation, else the newest fitting build in the browsers folder. Throws
// BrowserError with "Executable doesn't exist" or "Browser was not found".
std::filesystem::path resolve_executable(const LaunchOptions& options);

// The layer's default switches (documented in docs/browser_layer.md).
std::vector<std::string> default_switches(bool headless);
// Full argument list after the executable: defaults minus suppressed (exact
// match), the caller's switches in order, --no-sandbox when running as root on
// Linux, the profile folder and the pipe switch, then about:blank.
std::vector<std::string> build_arguments(const LaunchOptions& options, const std::filesystem::path& user_data_dir,
                                         bool running_as_root);
bool running_as_root();

}  // namespace kestrovan::browser
