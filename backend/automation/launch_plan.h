// What a browser launch of the LOGIN command looks like, as plain values: the
// program-owned profile folders, the user's profile folder as typed, the rows
// of switches of every e-SAJ and eproc launch (in order, repeats kept) with the
// layer's default switches they suppress, the folders searched for native
// messaging host manifests, and the small text rules of the launch paths.
//
// Nothing here touches the disk or the browser, so the rules of every
// operating system can be checked on any machine.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/automation/install_paths.h"
#include "browser/types.h"

namespace kestrovan {

// The remote-debugging endpoint a user may open in their own Chrome.
inline constexpr std::string_view DEBUG_PORT_HOST = "127.0.0.1";
inline constexpr int DEBUG_PORT = 9223;

// Files of a Chrome profile the program touches.
inline constexpr std::string_view CRASH_MARKER = "CrashpadMetrics-active.pma";
inline constexpr std::array<std::string_view, 3> PROFILE_LOCK_FILES = {"SingletonLock", "SingletonSocket",
                                                                       "SingletonCookie"};
inline constexpr std::string_view NATIVE_HOSTS_FOLDER = "NativeMessagingHosts";

// Name prefixes of the temporary profiles (removed when their browser closes).
inline constexpr std::string_view FALLBACK_PROFILE_PREFIX = "kestrovan_fallback_";
inline constexpr std::string_view CERT_SESSION_PROFILE_PREFIX = "kestrovan_cert_session_";

// Settings common to every LOGIN launch.
inline constexpr std::chrono::milliseconds LAUNCH_SLOW_MO{25};
inline constexpr std::chrono::milliseconds WEBSIGNER_LAUNCH_TIMEOUT{30000};

// Error-text cuts of the WebSigner launch warnings.
inline constexpr std::size_t FIRST_FAILURE_TEXT_LIMIT = 300;
inline constexpr std::size_t RETRY_FAILURE_TEXT_LIMIT = 200;

// Reads an environment variable (absent when unset).
using EnvGetter = std::function<std::optional<std::string>(std::string_view name)>;

// One launch of a persistent context.
struct LaunchPlan {
    std::string row;  // which row of the launch tables (for tests and the process log)
    std::filesystem::path user_data_dir;
    std::vector<std::string> args;                 // in order, repeats kept
    std::vector<std::string> ignore_default_args;  // the layer's defaults left out
    std::optional<std::chrono::milliseconds> timeout;  // absent: the layer's default
    bool headless = false;
    // A throw-away folder made for this launch: removed when the browser closes.
    bool temporary_profile = false;
};

// The program's automation profile:
//   Windows  <LOCALAPPDATA, else home/AppData/Local>/Kestrovan/ChromeProfile_Automation
//   macOS    home/Library/Application Support/Kestrovan/ChromeProfile_Automation
//   other    home/.kestrovan/ChromeProfile_Automation
std::filesystem::path automation_profile_folder(Platform platform, const std::filesystem::path& home,
                                                const std::optional<std::string>& local_app_data);

// eproc's alternative profile, on every system:
//   <LOCALAPPDATA, else home/AppData/Local>/Kestrovan/ChromeProfile_Automation_Alt
std::filesystem::path alternative_profile_folder(const std::filesystem::path& home,
                                                 const std::optional<std::string>& local_app_data);

// Environment variables in a path text: $NAME and ${NAME} everywhere, and
// %NAME% on Windows; unknown names stay as written.
std::string expand_environment_variables(std::string_view text, const EnvGetter& get_env, Platform platform);

// The layer's defaults that would hide the system keyring (where Chrome keeps
// the key of the profile's cookies on Linux and macOS): suppressed on every
// launch over the user's own profile, so the user stays logged in.
const std::vector<std::string>& user_profile_keyring_defaults();

// Which browser a launch starts, for the place of its user profile.
enum class BrowserFamily { CHROME, CHROMIUM, EDGE };
// From the executable that will run when known (its name says Chromium or
// Edge), else from the channel ("msedge" Edge, "chrome" Chrome, none the
// layer's own Chromium build).
BrowserFamily browser_family(const std::optional<std::string>& channel, const std::filesystem::path& executable);
// Where the browser keeps the user's own profile:
//   Windows  home/AppData/Local/Google/Chrome/User Data (every browser)
//   macOS    home/Library/Application Support/Google/Chrome, .../Microsoft Edge, .../Chromium
//   other    home/.config/google-chrome, ~/.config/microsoft-edge, ~/.config/chromium
std::filesystem::path default_user_profile_folder(Platform platform, const std::filesystem::path& home,
                                                  BrowserFamily family = BrowserFamily::CHROME);
// The user's profile folder from the LOGIN payload: blanks trimmed, a leading
// "~" or "~/" is the home folder, then $NAME, ${NAME} (and %NAME% on Windows)
// expanded; empty means default_user_profile_folder(); a relative folder is
// taken under the home folder.
std::filesystem::path resolve_user_profile_folder(std::string_view typed, const std::filesystem::path& home,
                                                  const EnvGetter& get_env, Platform platform,
                                                  BrowserFamily family = BrowserFamily::CHROME);

// A profile folder of the system's own Chrome: its text contains
// "Google\Chrome\User Data", "google-chrome" or "Application Support/Google/Chrome".
bool _is_system_chrome_profile(std::string_view user_data_dir);

// Folders searched for native messaging host manifests (*.json) to copy into
// the automation profile, in order. macOS: <mac_system_library>/Google/Chrome/
// NativeMessagingHosts only. Other systems: home/AppData/Local/Softplan/
// WebSigner, home/AppData/Roaming/Softplan/WebSigner, <PROGRAMFILES>/Softplan/
// WebSigner, <PROGRAMFILES(X86)>/Softplan/WebSigner, home/AppData/Local/Google/
// Chrome/User Data/NativeMessagingHosts (PROGRAMFILES unset or empty: "C:\Program
// Files", PROGRAMFILES(X86): "C:\Program Files (x86)").
std::vector<std::filesystem::path> native_host_search_folders(Platform platform, const std::filesystem::path& home,
                                                              const EnvGetter& get_env,
                                                              const std::filesystem::path& mac_system_library);

// The current user's registry key that registers the host `name` for Chrome.
std::string native_host_registry_key(std::string_view name);

// The browser runs in the user's own session, logged in to a court portal, so
// no launch row switches off its protections: no "--disable-web-security",
// no site-isolation or insecure-content switches, and the renderer sandbox
// stays on. The one exception is Chromium's own rule: as root on Linux it does
// not start unless the sandbox is off. True only then ("other" systems stand
// for Linux here; macOS and Windows keep the sandbox as root too).
bool sandbox_must_be_off(Platform platform, bool running_as_root);

// e-SAJ launch rows.
// macOS, with or without the WebSigner extension, on the automation profile.
LaunchPlan esaj_macos_launch(const std::filesystem::path& automation_profile,
                             const std::optional<std::string>& extension);
// Windows and other systems with WebSigner (first try and the clean-profile
// retry). `without_sandbox` (sandbox_must_be_off) adds "--no-sandbox" after
// "--no-default-browser-check".
LaunchPlan esaj_websigner_launch(const std::filesystem::path& automation_profile, const std::string& extension,
                                 bool without_sandbox = false);
// Last resort without WebSigner on a new temporary folder; `without_sandbox`
// as above, after "--disable-popup-blocking".
LaunchPlan esaj_last_resort_launch(const std::filesystem::path& temporary_profile, bool without_sandbox = false);
// Windows and other systems without WebSigner, on the user's profile folder.
LaunchPlan esaj_user_profile_launch(const std::filesystem::path& user_profile);

// eproc launch rows.
// With the extension(s), on the automation profile.
LaunchPlan eproc_extension_launch(const std::filesystem::path& automation_profile,
                                  const std::vector<std::string>& extensions);
// Without extension, on the user's profile folder (translation bar, automation
// banner, lazy frame loading and media controls off, media may play at once).
LaunchPlan eproc_permissive_launch(const std::filesystem::path& user_profile);
// After an extension launch crashed: same folder, no extension.
LaunchPlan eproc_crash_fallback_launch(const std::filesystem::path& profile);
// The failed launch again on the alternative profile folder.
LaunchPlan eproc_alternative_profile_launch(const LaunchPlan& failed,
                                            const std::filesystem::path& alternative_profile);

// The layer's launch options of a plan: downloads accepted, the slow-motion
// delay, the channel when one was detected (otherwise the layer's own build),
// or `executable` when given.
browser::LaunchOptions to_launch_options(const LaunchPlan& plan, const std::optional<std::string>& channel,
                                         const std::filesystem::path& executable = {});

// The channel as the launch lines show it: the channel, or "chromium bundled".
std::string channel_label(const std::optional<std::string>& channel);

// A launch error that means the browser itself is missing ("executable
// doesn't exist", "no such file", "browser was not found", in any case).
bool is_browser_not_found_error(std::string_view error_text);

// The first `limit` characters (UTF-8 code points) of `text`.
std::string cut_text(std::string_view text, std::size_t limit);

// The eproc extension folders: the first usable candidate (holding
// manifest.json, its lower-cased path not seen before), made absolute, or none.
// Candidates in order: the WebSigner folder, <resource folder>/extensions/
// websigner when packaged, <application root>/extensions/websigner.
std::vector<std::string> eproc_extension_candidates(const std::optional<std::string>& websigner,
                                                    const InstallPaths& install);
std::vector<std::string> choose_eproc_extensions(const std::vector<std::string>& candidates,
                                                 const std::function<bool(const std::filesystem::path&)>& usable);

}  // namespace kestrovan
