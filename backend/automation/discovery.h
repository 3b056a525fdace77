// Browser environment discovery: which browser the engine drives, where the
// browser layer keeps its own Chromium builds, where the WebSigner extension
// can be loaded from. The start-up sequence runs once when the engine is
// loaded (load_engine) and writes console lines ("[INFO] ...", "[ERRO] ...")
// to standard output; the browser channel it decides stays fixed for the life
// of the process.
//
// Every operation here takes the machine as a HostEnvironment (and the
// installation as InstallPaths) so its rules can be exercised against a fake
// machine; the overloads without them use the running machine.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

#include "backend/automation/discovery_host.h"
#include "backend/automation/install_paths.h"

namespace kestrovan {

// Chrome extension id of WebSigner (its folder name inside Chrome profiles).
inline constexpr std::string_view WEBSIGNER_EXTENSION_ID = "bbafmabaelnnkondpfpjmdklbmfnbmol";

// What the start-up sequence decided.
struct DiscoveryState {
    // "chrome", "msedge", or absent: the layer's own Chromium build (also the
    // answer when no browser at all was found).
    std::optional<std::string> _browser_channel;
    // The browser file that decided the channel; the launches run exactly it
    // (empty: the layer's own build, or nothing found).
    std::filesystem::path browser_executable;
    // True only when the browsers folder came from the packaged resources or
    // the per-user cache, not from the engine folder.
    bool browser_builds_flag = false;
    // The folder the browsers variable was set to, when the sequence set it.
    std::optional<std::filesystem::path> browsers_path;
    bool loaded = false;
};

// Optional steps of the start-up sequence that belong to other parts of the
// program. Empty members are skipped; an empty load_browser_layer means the
// layer is linked into the program and always present.
struct EngineStartupHooks {
    // Packaged only, first step: a patch module for the browser layer.
    std::function<void()> load_layer_patch;
    // Locating Tesseract and Poppler for OCR.
    std::function<void()> locate_ocr_tools;
    // Loads the browser layer; false (with a reason) when it is missing.
    std::function<bool(std::string& error)> load_browser_layer;
};

// The start-up sequence against a given machine and installation, writing its
// console lines to `out`; `change_directory` makes SCRIPT_DIR the working
// directory (tests pass false). Returns the exit status the process must end
// with when the browser layer cannot be loaded, absent otherwise.
std::optional<int> run_engine_startup(const HostEnvironment& env, const InstallPaths& paths,
                                      const EngineStartupHooks& hooks, std::ostream& out, DiscoveryState& state,
                                      bool change_directory = true);

// Loads the engine in this process: fixes the engine-wide settings and runs the
// start-up sequence on the running machine, printing to standard output. Runs
// once; later calls do nothing. Ends the process with status 1 when the browser
// layer cannot be loaded.
void load_engine(const EngineStartupHooks& hooks = {});

// What the start-up sequence of this process decided (empty before load_engine).
const DiscoveryState& discovery_state();
// The browser channel decided at load: "chrome", "msedge" or absent.
const std::optional<std::string>& _browser_channel();
// The channel as launch log lines show it: the channel, or "chromium bundled".
std::string browser_channel_label();

// Revision of the first "chromium" entry of `browsers.json` in `driver_folder`
// (trimmed text; a number is taken as its digits); absent when the file, the
// entry or a non-empty revision is missing (debug line in the process log).
std::optional<std::string> _expected_chromium_revision(const std::filesystem::path& driver_folder);
// The same for the running program, whose folder is the layer's driver folder.
std::optional<std::string> _expected_chromium_revision();

// (ready, info): info is the build's folder name when ready, else the reason.
using LocalBuildStatus = std::pair<bool, std::string>;
LocalBuildStatus _local_chromium_is_ready(const HostEnvironment& env,
                                          const std::optional<std::string>& expected_revision);
LocalBuildStatus _local_chromium_is_ready();

// The browser channel, first match wins (a script such as chrome.bat or
// chrome.cmd on the search path is not a browser and is passed over; the file
// found is written to `executable` when given): a ready local build on macOS (when
// `browser_builds_flag`), the search path, the Windows files and registry, the
// macOS application, a ready local build elsewhere; none found prints the
// three "[ERRO]"/"[INFO]" lines. Console lines go to `out`.
std::optional<std::string> _detect_browser_channel(const HostEnvironment& env, bool browser_builds_flag,
                                                   const std::optional<std::string>& expected_revision,
                                                   std::ostream& out,
                                                   std::filesystem::path* executable = nullptr);

// Full path of a usable WebSigner extension folder (one holding manifest.json),
// or absent: the stable per-user copy, else a fresh copy of the installation's
// extensions/websigner (without its _metadata folder), else an installed
// version inside a Chrome profile (macOS and Windows). Calls are serialised.
std::optional<std::string> get_websigner_extension_path(const HostEnvironment& env, const InstallPaths& paths);
std::optional<std::string> get_websigner_extension_path();

// A folder that exists and holds manifest.json at its top.
bool is_usable_extension_folder(const std::filesystem::path& folder);

}  // namespace kestrovan
