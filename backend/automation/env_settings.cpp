/*
 * Reads the engine settings once from the environment into a function-local static and holds the
 * parsing rules behind them. Each _env_* helper reads a variable through platform::env_value and
 * hands the optional text to a parse_* rule, so the same rules serve the environment and tests.
 * engine_settings returns the stored copy, and only the reload and test hooks replace it.
 */
#include "backend/automation/env_settings.h"

#include <algorithm>
#include <system_error>

#include "backend/common/formats.h"
#include "platform/folders.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

EngineSettings read_engine_settings() {
    EngineSettings s;
    // Read through _env_bool, so a set value outside 1/true/yes/on, such as "maybe", turns
    // download-only mode off, while app_download_only_mode reads the same "maybe" as on.
    s.DOWNLOAD_ONLY_MODE = _env_bool("KESTROVAN_DOWNLOAD_ONLY_MODE", true);
    const auto debug = env_value("KESTROVAN_DEBUG");
    // The debug flag is not trimmed, so " 1" leaves debug mode off.
    s.DEBUG_MODE = parse_debug_flag(debug ? std::optional<std::string_view>(*debug) : std::nullopt);
    const auto root = env_value("KESTROVAN_DEFAULT_DOWNLOAD_ROOT");
    s.DEFAULT_DOWNLOAD_ROOT =
        parse_default_download_root(root ? std::optional<std::string_view>(*root) : std::nullopt, home_folder());
    s.SCRIPT_DIR = executable_folder();
    return s;
}

// Read on first use (thread-safe), replaced only by the test hooks.
EngineSettings& storage() {
    // The static is initialised once even when several threads ask first; later assignments
    // through the hooks are not synchronised.
    static EngineSettings settings = read_engine_settings();
    return settings;
}

}  // namespace

std::optional<std::string> env_value(const char* name) { return platform::env_value(name); }

bool parse_env_bool(std::optional<std::string_view> value, bool default_value) {
    if (!value) return default_value;
    // Surrounding blanks and case do not matter: " On " is true and "2" is false.
    return one_of(formats::to_lower_ascii(formats::trim(*value)), {"1", "true", "yes", "on"});
}

long long parse_env_int(std::optional<std::string_view> value, long long default_value) {
    if (!value) return default_value;
    // A value that formats::parse_int rejects falls back to the default, the same as an unset one.
    return formats::parse_int(*value).value_or(default_value);
}

bool _env_bool(const char* name, bool default_value) {
    const auto v = env_value(name);
    return parse_env_bool(v ? std::optional<std::string_view>(*v) : std::nullopt, default_value);
}

long long _env_int(const char* name, long long default_value) {
    const auto v = env_value(name);
    return parse_env_int(v ? std::optional<std::string_view>(*v) : std::nullopt, default_value);
}

bool parse_debug_flag(std::optional<std::string_view> value) {
    if (!value) return false;
    return one_of(formats::to_lower_ascii(*value), {"1", "true", "yes"});
}

bool app_download_only_mode(std::optional<std::string_view> value) {
    if (!value) return true;
    return !one_of(formats::to_lower_ascii(formats::trim(*value)), {"0", "false", "no"});
}

bool app_download_only_mode() {
    const auto v = env_value("KESTROVAN_DOWNLOAD_ONLY_MODE");
    return app_download_only_mode(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

fs::path home_folder() { return platform::home_folder(); }

fs::path parse_default_download_root(std::optional<std::string_view> value, const fs::path& home) {
    const std::string_view raw = value ? formats::trim(*value) : std::string_view();
    if (raw.empty()) return home / "Downloads" / "KESTROVAN_DOWNLOADS";
    fs::path p;
    const bool tilde_alone = raw == "~";
    // Only "~" followed by a slash or backslash expands; "~user" is taken as a relative path and
    // ends up under the home folder.
    const bool tilde_slash = raw.size() > 1 && raw[0] == '~' && (raw[1] == '/' || raw[1] == '\\');
    if (tilde_alone) {
        p = home;
    } else if (tilde_slash) {
        std::string_view rest = raw.substr(2);
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        p = rest.empty() ? home : home / fs::path(std::string(rest));
    } else {
        p = fs::path(std::string(raw));
    }
    // "docs" becomes home/docs; an absolute path is kept as is.
    if (!p.is_absolute()) p = home / p;
    return p;
}

fs::path executable_folder() {
    fs::path folder = platform::executable_folder();
    if (!folder.empty()) return folder;
    std::error_code ec;
    // With no executable folder the current directory is used; if that also fails, the error code
    // is dropped and the path is empty.
    return fs::current_path(ec);
}

int clamp_post_process_workers(long long requested) {
    // A request of 0 or less gives 1, and 9 gives 4.
    return static_cast<int>(std::clamp<long long>(requested, 1, 4));
}

int post_process_worker_count() {
    return clamp_post_process_workers(_env_int("KESTROVAN_POST_PROCESS_WORKERS", 2));
}

const EngineSettings& engine_settings() { return storage(); }

void reload_engine_settings() { storage() = read_engine_settings(); }

void set_engine_settings_for_tests(const EngineSettings& settings) { storage() = settings; }

std::string _normalize_system_key(std::optional<std::string_view> value) {
    // Only an absent or empty value returns early; blank text is trimmed to empty below and also
    // ends as "esaj" because it matches no known key.
    if (!value || value->empty()) return "esaj";
    const std::string key = formats::to_lower_ascii(formats::trim(*value));
    for (const auto known : KNOWN_SYSTEM_KEYS)
        if (key == known) return key;
    return "esaj";
}

}  // namespace kestrovan
