/*
 * Finds the browser executable to launch and builds its command line. resolve_executable tries, in
 * order, an explicit executable_path, then a named channel's fixed install places followed by
 * names on PATH, then the layer's browsers folder from the environment. In that folder it uses the
 * manifest's revision when one is known, else the chromium-* folder whose name sorts highest.
 * build_arguments puts together the default switches minus the suppressed ones, the caller's
 * switches, --no-sandbox for root, the profile folder, the pipe switch and about:blank.
 */
#include "browser/executables.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "browser/errors.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace kestrovan::browser {

namespace fs = std::filesystem;

namespace {

// An unset variable reads as an empty string, so callers test for empty rather than for absence.
std::string _env(const char* name) { return platform::env_value(name).value_or(std::string()); }

// The error_code overload never throws; an empty path, a missing file or a folder all give false.
bool _is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// Strips spaces, tabs, CR and LF from both ends; text that is all whitespace becomes empty.
std::string _trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Fixed install locations, in the order they are tried; on Windows a variable that is unset adds
// no entry.
std::vector<fs::path> _chrome_places() {
    std::vector<fs::path> out;
#ifdef _WIN32
    for (const char* var : {"LOCALAPPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)"}) {
        const auto base = _env(var);
        if (!base.empty()) out.push_back(fs::path(base) / "Google" / "Chrome" / "Application" / "chrome.exe");
    }
#elif defined(__APPLE__)
    out.emplace_back("/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
    const auto home = _env("HOME");
    if (!home.empty()) out.push_back(fs::path(home) / "Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
#else
    out.emplace_back("/opt/google/chrome/chrome");
#endif
    return out;
}

std::vector<fs::path> _edge_places() {
    std::vector<fs::path> out;
#ifdef _WIN32
    for (const char* var : {"PROGRAMFILES(X86)", "PROGRAMFILES", "LOCALAPPDATA"}) {
        const auto base = _env(var);
        if (!base.empty()) out.push_back(fs::path(base) / "Microsoft" / "Edge" / "Application" / "msedge.exe");
    }
#elif defined(__APPLE__)
    out.emplace_back("/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge");
#else
    out.emplace_back("/opt/microsoft/msedge/msedge");
#endif
    return out;
}

// Executable inside one build folder, in the layouts builds come in.
fs::path _executable_in_build(const fs::path& build) {
    // Layouts are tried in this order and the first existing file wins.
    static const char* const CANDIDATES[] = {
#ifdef _WIN32
        "chrome-win/chrome.exe", "chrome-win64/chrome.exe", "chrome.exe",
#elif defined(__APPLE__)
        "chrome-mac/Chromium.app/Contents/MacOS/Chromium",
        "chrome-mac-arm64/Chromium.app/Contents/MacOS/Chromium", "Chromium.app/Contents/MacOS/Chromium",
#else
        "chrome-linux/chrome", "chrome-linux64/chrome", "chrome", "chromium",
#endif
    };
    for (const char* rel : CANDIDATES) {
        const fs::path p = build / rel;
        if (_is_file(p)) return p;
    }
    return {};
}

// `looked` is filled with what was searched, for the error text when nothing is found.
fs::path _from_browsers_folder(std::string& looked) {
    const auto folder = _env(std::string(BROWSERS_PATH_ENV).c_str());
    if (folder.empty()) {
        looked = std::string(BROWSERS_PATH_ENV) + " is not set";
        return {};
    }
    const auto revision = expected_chromium_revision();
    // With a manifest revision only that exact folder is tried; no other build is used as a
    // fallback.
    if (revision) {
        const fs::path build = fs::path(folder) / ("chromium-" + *revision);
        looked = build.string();
        return _executable_in_build(build);
    }
    std::vector<fs::path> builds;
    std::error_code ec;
    // When the folder can't be read, ec is set and the loop sees no entries, so the result is
    // empty.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().rfind("chromium-", 0) == 0) builds.push_back(entry.path());
    }
    // Sorted by path text and walked in reverse, so "chromium-1200" is tried before
    // "chromium-1199".
    std::sort(builds.begin(), builds.end());
    looked = folder + "/chromium-*";
    for (auto it = builds.rbegin(); it != builds.rend(); ++it) {
        // A build folder without an executable in a known layout is skipped in favour of the next
        // one down.
        auto exe = _executable_in_build(*it);
        if (!exe.empty()) return exe;
    }
    return {};
}

}  // namespace

fs::path driver_folder() {
    auto folder = platform::executable_folder();
    if (!folder.empty()) return folder;
    std::error_code ec;
    // Falls back to the working folder; if that also fails the result is an empty path.
    return fs::current_path(ec);
}

std::optional<std::string> expected_chromium_revision(const fs::path& folder) {
    std::ifstream in(folder / std::string(BROWSERS_MANIFEST), std::ios::binary);
    if (!in) return std::nullopt;
    // Parsing without exceptions marks bad JSON as discarded instead of throwing.
    const auto doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto browsers = doc.find("browsers");
    if (browsers == doc.end() || !browsers->is_array()) return std::nullopt;
    for (const auto& b : *browsers) {
        // Entries that aren't objects or aren't named "chromium" are skipped; the first chromium
        // entry alone decides the result.
        if (!b.is_object() || b.value("name", std::string()) != "chromium") continue;
        const auto rev = b.find("revision");
        // A chromium entry without a revision gives no result, even if a later entry has one.
        if (rev == b.end()) return std::nullopt;
        // A numeric revision is turned into its JSON text, so 1140 becomes "1140".
        std::string text = rev->is_string() ? rev->get<std::string>() : rev->dump();
        text = _trim(text);
        if (text.empty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

fs::path find_on_path(std::string_view name) {
    const auto path = _env("PATH");
#ifdef _WIN32
    const char sep = ';';
    const std::string suffix = ".exe";
#else
    const char sep = ':';
    const std::string suffix;
#endif
    std::size_t start = 0;
    // Using <= lets a final segment be read. Empty segments, as between the two colons in "a::b",
    // are skipped, and an empty PATH finds nothing.
    while (start <= path.size()) {
        const auto end = path.find(sep, start);
        // With no separator left, the rest of the string is taken as the last folder.
        const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const fs::path candidate = fs::path(dir) / (std::string(name) + suffix);
            if (platform::is_executable_file(candidate)) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

fs::path resolve_wrapper_script(const fs::path& exe) {
    std::ifstream in(exe, std::ios::binary);
    char head[2] = {0, 0};
    // A file that can't be read, or that doesn't start with "#!", is returned unchanged.
    if (!in.read(head, 2) || head[0] != '#' || head[1] != '!') return exe;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The launcher script names its folder and binary in two variables.
    auto value_of = [&](const std::string& key) {
        // A key is only found at the start of a line after the first, since the match needs a
        // newline before it. Given "\nLIBDIR=/usr/lib/chromium", start skips the newline and the
        // "=".
        const auto pos = text.find("\n" + key + "=");
        if (pos == std::string::npos) return std::string();
        const auto start = pos + key.size() + 2;
        // When the last line has no newline, find gives npos and substr takes the rest of the
        // text.
        std::string v = _trim(text.substr(start, text.find('\n', start) - start));
        // A value starting with a quote loses its first and last characters: "\"chromium\""
        // becomes chromium.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
        return v;
    };
    std::string app = value_of("APPNAME");
    if (app.empty()) app = exe.filename().string();
    std::string libdir = value_of("LIBDIR");
    // Shell expansions are not evaluated: a LIBDIR containing '$', or none at all, becomes
    // /usr/lib/<app>.
    if (libdir.find('$') != std::string::npos || libdir.empty()) libdir = "/usr/lib/" + app;
    const fs::path real = fs::path(libdir) / app;
    // When the derived binary isn't a regular file the script itself is returned.
    return _is_file(real) ? real : exe;
}

fs::path resolve_executable(const LaunchOptions& options) {
    if (!options.executable_path.empty()) {
        if (!_is_file(options.executable_path)) {
            throw BrowserError("Executable doesn't exist at " + options.executable_path.string());
        }
        return resolve_wrapper_script(options.executable_path);
    }
    std::vector<fs::path> places;
    std::vector<std::string> names;
    if (options.channel == "chrome" || options.channel == "chrome-stable") {
        places = _chrome_places();
        names = {"google-chrome", "google-chrome-stable", "chrome", "chromium", "chromium-browser"};
    } else if (options.channel == "msedge" || options.channel == "msedge-stable") {
        places = _edge_places();
        names = {"microsoft-edge", "microsoft-edge-stable", "msedge"};
    } else if (!options.channel.empty()) {
        throw BrowserError("Browser was not found: unknown channel '" + options.channel + "'");
    }
    // Fixed install places are checked before PATH; only a PATH hit goes through wrapper
    // resolution.
    if (!options.channel.empty()) {
        for (const auto& p : places) {
            if (_is_file(p)) return p;
        }
        for (const auto& n : names) {
            auto p = find_on_path(n);
            if (!p.empty()) return resolve_wrapper_script(p);
        }
        std::string looked;
        for (const auto& p : places) looked += p.string() + ", ";
        for (const auto& n : names) looked += n + ", ";
        // Drops the trailing ", "; both lists are non-empty for the known channels, so the text is
        // long enough.
        looked.resize(looked.size() - 2);
        throw BrowserError("Browser was not found for channel '" + options.channel + "' (looked for " + looked + ")");
    }
    std::string looked;
    // Reached only with no channel and no explicit path.
    auto exe = _from_browsers_folder(looked);
    if (exe.empty()) {
        throw BrowserError("Browser was not found: no Chromium build of the layer (" + looked + ")");
    }
    return exe;
}

std::vector<std::string> default_switches(bool headless) {
    std::vector<std::string> s = {
        "--disable-field-trial-config",
        "--disable-background-networking",
        "--disable-background-timer-throttling",
        "--disable-backgrounding-occluded-windows",
        "--disable-renderer-backgrounding",
        "--disable-back-forward-cache",
        "--disable-breakpad",
        "--disable-client-side-phishing-detection",
        "--disable-component-extensions-with-background-pages",
        "--disable-component-update",
        "--disable-default-apps",
        "--disable-dev-shm-usage",
        "--disable-extensions",
        "--disable-hang-monitor",
        "--disable-ipc-flooding-protection",
        "--disable-popup-blocking",
        "--disable-prompt-on-repost",
        "--disable-search-engine-choice-screen",
        "--disable-sync",
        "--enable-automation",
        "--metrics-recording-only",
        "--no-default-browser-check",
        "--no-first-run",
        "--no-service-autorun",
        "--password-store=basic",
        "--use-mock-keychain",
        "--edge-skip-compat-layer-relaunch",
    };
    // Headless launches also get --headless, --hide-scrollbars and --mute-audio.
    if (headless) {
        s.emplace_back("--headless");
        s.emplace_back("--hide-scrollbars");
        s.emplace_back("--mute-audio");
    }
    return s;
}

bool running_as_root() {
#if defined(__linux__)
    // Only Linux's sandbox refuses to start as the superuser.
    return platform::running_as_root();
#else
    return false;
#endif
}

std::vector<std::string> build_arguments(const LaunchOptions& options, const fs::path& user_data_dir,
                                         bool as_root) {
    std::vector<std::string> args;
    // Suppression is by exact string, so "--foo" in ignore_default_args doesn't remove a default
    // "--foo=1". Switches are moved out because the returned vector is a temporary.
    for (auto& sw : default_switches(options.headless)) {
        if (std::find(options.ignore_default_args.begin(), options.ignore_default_args.end(), sw) ==
            options.ignore_default_args.end()) {
            args.push_back(std::move(sw));
        }
    }
    // The caller's switches are added unfiltered and after the defaults.
    for (const auto& sw : options.args) args.push_back(sw);
    // Chromium refuses to start as root without it, whatever the caller suppressed.
    if (as_root && std::find(args.begin(), args.end(), "--no-sandbox") == args.end()) {
        args.emplace_back("--no-sandbox");
    }
    // The profile folder, pipe switch and starting page always come last, after the caller's
    // switches.
    args.push_back("--user-data-dir=" + user_data_dir.string());
    args.emplace_back("--remote-debugging-pipe");
    args.emplace_back("about:blank");
    return args;
}

}  // namespace kestrovan::browser
