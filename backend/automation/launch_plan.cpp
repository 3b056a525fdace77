/*
 * Turns platform, home folder, environment and browser choice into plain launch values: profile
 * folders, expanded path text, and one LaunchPlan per launch row with its switches and the layer
 * defaults it suppresses. The row builders each fill a fresh LaunchPlan; only
 * eproc_alternative_profile_launch starts from another plan and changes just its row and folder.
 * to_launch_options is the single step that turns a plan into browser::LaunchOptions, adding the
 * settings shared by every launch. The rest are pure text helpers: profile-folder resolution,
 * browser-family detection, error-text matching and code-point cutting. No function here reads the
 * process environment directly; variables come through the EnvGetter callback.
 */
#include "backend/automation/launch_plan.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "backend/automation/native_messaging.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

// An empty LOCALAPPDATA value counts as unset, so the path falls back to home/AppData/Local
// instead of becoming relative.
fs::path local_app_data_folder(const fs::path& home, const std::optional<std::string>& local_app_data) {
    if (local_app_data && !local_app_data->empty()) return fs::path(*local_app_data);
    return home / "AppData" / "Local";
}

std::string trim(std::string_view text) {
    // std::isspace is given an unsigned char because a negative char, such as a UTF-8 byte, would
    // be undefined behaviour for it.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && blank(static_cast<unsigned char>(text[end - 1]))) --end;
    // A text made only of blanks ends with begin == end and returns an empty string.
    return std::string(text.substr(begin, end - begin));
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Letters, digits and underscore are the characters allowed in a bare $NAME. The scan for such a
// name stops at the first other character.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The switches suppressed by the launches that load the certificate extension.
const std::vector<std::string>& extension_suppressed() {
    // Compared with the lists in esaj_websigner_launch and esaj_user_profile_launch, this one also
    // suppresses the layer's default "--no-sandbox".
    static const std::vector<std::string> list = {"--enable-automation", "--no-sandbox", "--disable-extensions",
                                                  "--disable-component-extensions-with-background-pages"};
    return list;
}

}  // namespace

const std::vector<std::string>& user_profile_keyring_defaults() {
    static const std::vector<std::string> list = {"--password-store=basic", "--use-mock-keychain"};
    return list;
}

// Only Windows uses LOCALAPPDATA. The macOS and other-system folders derive from the home folder
// alone.
fs::path automation_profile_folder(Platform platform, const fs::path& home,
                                   const std::optional<std::string>& local_app_data) {
    switch (platform) {
        case Platform::WINDOWS:
            return local_app_data_folder(home, local_app_data) / "Kestrovan" / "ChromeProfile_Automation";
        case Platform::MACOS:
            return home / "Library" / "Application Support" / "Kestrovan" / "ChromeProfile_Automation";
        case Platform::OTHER:
            break;
    }
    // Reached for Platform::OTHER, and for any value the switch does not name.
    return home / ".kestrovan" / "ChromeProfile_Automation";
}

fs::path alternative_profile_folder(const fs::path& home, const std::optional<std::string>& local_app_data) {
    return local_app_data_folder(home, local_app_data) / "Kestrovan" / "ChromeProfile_Automation_Alt";
}

std::string expand_environment_variables(std::string_view text, const EnvGetter& get_env, Platform platform) {
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
        // A missing getter or an empty name such as "${}" both count as an unknown variable, so
        // the text stays as written.
        if (!get_env || name.empty()) return std::nullopt;
        return get_env(name);
    };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // A '$' that is the last character, or that is followed by anything other than '{' or a
        // name character, is copied as a plain character below.
        if (c == '$' && i + 1 < text.size()) {
            if (text[i + 1] == '{') {
                const auto close = text.find('}', i + 2);
                // A "${" with no closing brace is not a reference: control falls to the bottom,
                // copies the '$', and the scan moves on by one character.
                if (close != std::string_view::npos) {
                    const std::string name(text.substr(i + 2, close - i - 2));
                    if (auto value = lookup(name)) {
                        out += *value;
                    } else {
                        // An unknown ${NAME} is copied whole, braces included. For example,
                        // "${NOPE}/x" stays "${NOPE}/x".
                        out.append(text.substr(i, close - i + 1));
                    }
                    i = close + 1;
                    continue;
                }
            } else if (is_name_char(text[i + 1])) {
                // The name runs to the first character that is not a name character. For example,
                // "$HOME/p" with HOME=/h gives the name "HOME" and yields "/h/p".
                std::size_t end = i + 1;
                while (end < text.size() && is_name_char(text[end])) ++end;
                const std::string name(text.substr(i + 1, end - i - 1));
                if (auto value = lookup(name)) {
                    out += *value;
                } else {
                    out.append(text.substr(i, end - i));
                }
                i = end;
                continue;
            }
        } else if (c == '%' && platform == Platform::WINDOWS) {
            const auto close = text.find('%', i + 1);
            // "%%" (close == i + 1) is not a name. The check also needs a closing percent
            // somewhere after the opening one.
            if (close != std::string_view::npos && close > i + 1) {
                const std::string name(text.substr(i + 1, close - i - 1));
                if (auto value = lookup(name)) {
                    out += *value;
                    i = close + 1;
                    // For an unknown %NAME% only the opening '%' is copied, and the scan resumes
                    // after it. The closing '%' can then open another name: in "%A%B%" with A
                    // unknown and B=x, the result is "%Ax".
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

BrowserFamily browser_family(const std::optional<std::string>& channel, const fs::path& executable) {
    if (!executable.empty()) {
        // Only the file name is examined, lower-cased. The first match wins, in the order
        // chromium, edge, chrome: "msedge.exe" gives EDGE and "Google Chrome" gives CHROME. A name
        // matching none falls through to the channel.
        const auto name = lower(executable.filename().string());
        if (name.find("chromium") != std::string::npos) return BrowserFamily::CHROMIUM;
        if (name.find("edge") != std::string::npos) return BrowserFamily::EDGE;
        if (name.find("chrome") != std::string::npos) return BrowserFamily::CHROME;
    }
    if (channel && *channel == "msedge") return BrowserFamily::EDGE;
    if (channel && *channel == "chrome") return BrowserFamily::CHROME;
    // With no executable match and no recognised channel, the family is the layer's own Chromium
    // build.
    return BrowserFamily::CHROMIUM;
}

fs::path default_user_profile_folder(Platform platform, const fs::path& home, BrowserFamily family) {
    switch (platform) {
        case Platform::WINDOWS:
            // On Windows the family is ignored, so every browser maps to the Chrome "User Data"
            // folder.
            return (home / "AppData" / "Local" / "Google" / "Chrome" / "User Data").lexically_normal();
        case Platform::MACOS: {
            const fs::path support = home / "Library" / "Application Support";
            if (family == BrowserFamily::EDGE) return (support / "Microsoft Edge").lexically_normal();
            if (family == BrowserFamily::CHROMIUM) return (support / "Chromium").lexically_normal();
            return (support / "Google" / "Chrome").lexically_normal();
        }
        case Platform::OTHER:
            break;
    }
    if (family == BrowserFamily::EDGE) return (home / ".config" / "microsoft-edge").lexically_normal();
    if (family == BrowserFamily::CHROMIUM) return (home / ".config" / "chromium").lexically_normal();
    return (home / ".config" / "google-chrome").lexically_normal();
}

fs::path resolve_user_profile_folder(std::string_view typed, const fs::path& home, const EnvGetter& get_env,
                                     Platform platform, BrowserFamily family) {
    std::string text = trim(typed);
    if (text.empty()) return default_user_profile_folder(platform, home, family);
    // Only a bare "~" or "~" followed by a slash or backslash means the home folder. "~user" is
    // kept and later treated as a relative folder under home.
    if (text == "~") {
        text = home.string();
    } else if (text.size() > 1 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
        // substr(2) drops the "~/" prefix, so "~/prof" becomes home/prof.
        text = (home / text.substr(2)).string();
    }
    // Expansion runs after the tilde step, so a variable whose value begins with "~" is not turned
    // into the home folder.
    text = expand_environment_variables(text, get_env, platform);
    fs::path folder(text);
    // A relative result, such as "prof" or an unexpanded "$NOPE/x", is placed under the home
    // folder. lexically_normal then folds "." and ".." textually, without touching the disk.
    if (folder.is_relative()) folder = home / folder;
    return folder.lexically_normal();
}

bool _is_system_chrome_profile(std::string_view user_data_dir) {
    // The match is a case-sensitive substring search. The list also holds Chromium and Edge
    // folders, so those profiles count as well. Only the first marker uses Windows backslashes.
    for (std::string_view marker :
         {"Google\\Chrome\\User Data", "google-chrome", "Application Support/Google/Chrome", ".config/chromium",
          ".config/microsoft-edge", "Application Support/Microsoft Edge", "Application Support/Chromium"}) {
        if (user_data_dir.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

std::vector<fs::path> native_host_search_folders(Platform platform, const fs::path& home, const EnvGetter& get_env,
                                                 const fs::path& mac_system_library) {
    // The macOS list has exactly one folder, under the given system Library folder rather than the
    // home folder.
    if (platform == Platform::MACOS) return {mac_system_library / "Google" / "Chrome" / "NativeMessagingHosts"};
    auto env_or = [&](std::string_view name, const char* fallback) {
        // An empty or unset variable, or a missing getter, selects the fallback text.
        std::optional<std::string> value = get_env ? get_env(name) : std::nullopt;
        return fs::path(value && !value->empty() ? *value : std::string(fallback));
    };
    // This list is returned for every non-macOS platform, including Platform::OTHER, in this fixed
    // search order.
    return {
        home / "AppData" / "Local" / "Softplan" / "WebSigner",
        home / "AppData" / "Roaming" / "Softplan" / "WebSigner",
        env_or("PROGRAMFILES", "C:\\Program Files") / "Softplan" / "WebSigner",
        env_or("PROGRAMFILES(X86)", "C:\\Program Files (x86)") / "Softplan" / "WebSigner",
        home / "AppData" / "Local" / "Google" / "Chrome" / "User Data" / "NativeMessagingHosts",
    };
}

std::string native_host_registry_key(std::string_view name) {
    // The name is appended directly to the key prefix, with no separator added here.
    return std::string(NATIVE_HOSTS_REGISTRY_KEY) + std::string(name);
}

bool sandbox_must_be_off(Platform platform, bool running_as_root) {
    // True only when both hold: an "other" system and running as root.
    return platform == Platform::OTHER && running_as_root;
}

LaunchPlan esaj_macos_launch(const fs::path& automation_profile, const std::optional<std::string>& extension) {
    LaunchPlan plan;
    // Any present extension value, even an empty one, selects the extension row and adds its
    // switches.
    plan.row = extension ? "esaj_macos_websigner" : "esaj_macos";
    plan.user_data_dir = automation_profile;
    plan.args = {"--start-maximized"};
    if (extension) {
        // The two extension switches come straight after "--start-maximized" and name the same
        // folder.
        plan.args.push_back("--load-extension=" + *extension);
        plan.args.push_back("--disable-extensions-except=" + *extension);
    }
    for (const char* s : {"--disable-popup-blocking", "--no-first-run", "--no-default-browser-check",
                          "--disable-features=Translate", "--disable-blink-features=AutomationControlled"}) {
        plan.args.emplace_back(s);
    }
    plan.ignore_default_args = extension_suppressed();
    return plan;
}

LaunchPlan esaj_websigner_launch(const fs::path& automation_profile, const std::string& extension,
                                 bool without_sandbox) {
    LaunchPlan plan;
    plan.row = "esaj_websigner";
    plan.user_data_dir = automation_profile;
    plan.args = {"--start-maximized",
                 "--load-extension=" + extension,
                 "--disable-extensions-except=" + extension,
                 "--disable-popup-blocking",
                 "--no-first-run",
                 "--no-default-browser-check"};
    // The sandbox switch goes after "--no-default-browser-check" and before "--disable-gpu",
    // matching the order described in the header.
    if (without_sandbox) plan.args.emplace_back("--no-sandbox");
    plan.args.emplace_back("--disable-gpu");
    // This list is the shared extension list without "--no-sandbox".
    plan.ignore_default_args = {"--enable-automation", "--disable-extensions",
                                "--disable-component-extensions-with-background-pages"};
    plan.timeout = WEBSIGNER_LAUNCH_TIMEOUT;
    return plan;
}

LaunchPlan esaj_last_resort_launch(const fs::path& temporary_profile, bool without_sandbox) {
    LaunchPlan plan;
    plan.row = "esaj_last_resort";
    plan.user_data_dir = temporary_profile;
    // Through to_launch_options this flag becomes remove_user_data_dir, so the layer removes the
    // folder when the browser closes.
    plan.temporary_profile = true;
    plan.args = {"--start-maximized", "--no-first-run", "--no-default-browser-check", "--disable-popup-blocking"};
    if (without_sandbox) plan.args.emplace_back("--no-sandbox");
    plan.args.emplace_back("--disable-gpu");
    plan.ignore_default_args = {"--enable-automation"};
    plan.timeout = WEBSIGNER_LAUNCH_TIMEOUT;
    return plan;
}

LaunchPlan esaj_user_profile_launch(const fs::path& user_profile) {
    LaunchPlan plan;
    plan.row = "esaj_user_profile";
    plan.user_data_dir = user_profile;
    plan.args = {"--start-maximized",
                 "--no-first-run",
                 "--no-default-browser-check",
                 "--disable-features=Translate",
                 "--disable-blink-features=AutomationControlled",
                 "--disable-popup-blocking"};
    plan.ignore_default_args = {"--enable-automation", "--no-sandbox"};
    // The keyring defaults are appended after the two fixed entries. The accessor is called twice,
    // but both calls return the same static vector, so begin and end belong to one range.
    plan.ignore_default_args.insert(plan.ignore_default_args.end(), user_profile_keyring_defaults().begin(),
                                    user_profile_keyring_defaults().end());
    return plan;
}

LaunchPlan eproc_extension_launch(const fs::path& automation_profile, const std::vector<std::string>& extensions) {
    std::string joined;
    // Folders are joined with commas and no spaces: {"a", "b"} gives "--load-extension=a,b".
    for (const auto& e : extensions) {
        if (!joined.empty()) joined += ",";
        joined += e;
    }
    LaunchPlan plan;
    plan.row = "eproc_extension";
    plan.user_data_dir = automation_profile;
    plan.args = {"--start-maximized", "--load-extension=" + joined, "--disable-extensions-except=" + joined,
                 "--disable-popup-blocking"};
    plan.ignore_default_args = extension_suppressed();
    return plan;
}

LaunchPlan eproc_permissive_launch(const fs::path& user_profile) {
    LaunchPlan plan;
    plan.row = "eproc_permissive";
    plan.user_data_dir = user_profile;
    // The three separate "--disable-features=" entries are kept as three switches, in this order.
    plan.args = {"--start-maximized",
                 "--no-first-run",
                 "--no-default-browser-check",
                 "--disable-features=Translate",
                 "--disable-blink-features=AutomationControlled",
                 "--disable-dev-shm-usage",
                 "--disable-gpu",
                 "--disable-popup-blocking",
                 "--disable-features=ImprovedCookieControls",
                 "--disable-features=LazyFrameLoading",
                 "--disable-features=GlobalMediaControls",
                 "--autoplay-policy=no-user-gesture-required"};
    plan.ignore_default_args = {"--enable-automation", "--no-sandbox"};
    plan.ignore_default_args.insert(plan.ignore_default_args.end(), user_profile_keyring_defaults().begin(),
                                    user_profile_keyring_defaults().end());
    return plan;
}

LaunchPlan eproc_crash_fallback_launch(const fs::path& profile) {
    LaunchPlan plan;
    plan.row = "eproc_crash_fallback";
    plan.user_data_dir = profile;
    plan.args = {"--start-maximized"};
    plan.ignore_default_args = {"--enable-automation"};
    return plan;
}

LaunchPlan eproc_alternative_profile_launch(const LaunchPlan& failed, const fs::path& alternative_profile) {
    // Everything in the failed plan carries over: args, suppressed defaults, timeout, headless and
    // temporary flag. For example, "eproc_extension" becomes "eproc_extension_alt_profile".
    LaunchPlan plan = failed;
    plan.row = failed.row + "_alt_profile";
    plan.user_data_dir = alternative_profile;
    return plan;
}

browser::LaunchOptions to_launch_options(const LaunchPlan& plan, const std::optional<std::string>& channel,
                                         const fs::path& executable) {
    browser::LaunchOptions o;
    // A given executable takes precedence and the channel is then not set. With neither, the
    // layer's own build is launched.
    if (!executable.empty()) {
        o.executable_path = executable;
    } else if (channel) {
        o.channel = *channel;
    }
    o.user_data_dir = plan.user_data_dir;
    o.args = plan.args;
    o.ignore_default_args = plan.ignore_default_args;
    o.headless = plan.headless;
    o.remove_user_data_dir = plan.temporary_profile;
    o.accept_downloads = true;
    o.slow_mo = LAUNCH_SLOW_MO;
    // Without a plan timeout, the options keep the layer's default timeout.
    if (plan.timeout) o.timeout = *plan.timeout;
    return o;
}

std::string channel_label(const std::optional<std::string>& channel) {
    return channel ? *channel : std::string("chromium bundled");
}

bool is_browser_not_found_error(std::string_view error_text) {
    // The markers are lower case, so lower-casing the error text makes the match case-insensitive.
    const std::string text = lower(error_text);
    for (std::string_view part : {"executable doesn't exist", "no such file", "browser was not found"}) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

std::string cut_text(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Checked before each step, so a limit of 0 returns an empty string for any non-empty
        // text.
        if (count == limit) return std::string(text.substr(0, i));
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t step = 1;
        // The UTF-8 lead byte gives the sequence length: 0xF0 and above is 4 bytes, 0xE0 and above
        // is 3, 0xC0 and above is 2, anything lower is 1. For example, "ação" with limit 2 returns
        // "aç" (1 + 2 bytes).
        if (byte >= 0xF0) {
            step = 4;
        } else if (byte >= 0xE0) {
            step = 3;
        } else if (byte >= 0xC0) {
            step = 2;
        }
        i += step;
        ++count;
    }
    // Also reached when a final multi-byte step runs past the end: the whole text is returned.
    return std::string(text);
}

std::vector<std::string> eproc_extension_candidates(const std::optional<std::string>& websigner,
                                                    const InstallPaths& install) {
    std::vector<std::string> out;
    // An empty folder text for the extension adds no candidate.
    if (websigner && !websigner->empty()) out.push_back(*websigner);
    if (install.packaged && !install.resource_folder.empty()) {
        out.push_back((install.resource_folder / "extensions" / "websigner").string());
    }
    if (!install.application_root.empty()) {
        out.push_back((install.application_root / "extensions" / "websigner").string());
    }
    return out;
}

std::vector<std::string> choose_eproc_extensions(const std::vector<std::string>& candidates,
                                                 const std::function<bool(const fs::path&)>& usable) {
    std::set<std::string> seen;
    for (const auto& candidate : candidates) {
        fs::path folder(candidate);
        std::error_code ec;
        const fs::path absolute = fs::absolute(folder, ec);
        // If the path cannot be made absolute, it is kept as given.
        if (!ec) folder = absolute;
        const std::string key = lower(folder.string());
        // Duplicates are found by the lower-cased path, so paths differing only in case are tried
        // once.
        if (seen.count(key)) continue;
        seen.insert(key);
        // At most one folder is returned, the first that the callback accepts. Without a callback
        // nothing is accepted and the result is empty.
        if (usable && usable(folder)) return {folder.string()};
    }
    return {};
}

}  // namespace kestrovan
