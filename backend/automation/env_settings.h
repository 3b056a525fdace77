// Engine-wide settings fixed when the engine is loaded: download-only mode,
// debug mode, the default download root and the engine folder (SCRIPT_DIR),
// with the environment parsing rules behind them (_env_bool, _env_int), the
// post-processing worker count (read when a worker is constructed), the option
// flags blocked in download-only mode, and the system-key normalisation.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrovan {

// Unset: `default_value`. Set: true exactly when the value, trimmed and in
// lower case, is 1, true, yes or on.
bool _env_bool(const char* name, bool default_value);
// Unset: `default_value`. Set: the value read as a whole decimal number, or
// `default_value` when it is not one.
long long _env_int(const char* name, long long default_value);

// The same rules on a value already read (absent = unset), for tests and callers
// holding their own environment.
bool parse_env_bool(std::optional<std::string_view> value, bool default_value);
long long parse_env_int(std::optional<std::string_view> value, long long default_value);

// The environment variable's value, absent when unset.
std::optional<std::string> env_value(const char* name);

// The user's home folder (HOME, else the password database; USERPROFILE on Windows).
std::filesystem::path home_folder();

// KESTROVAN_DEFAULT_DOWNLOAD_ROOT's rule: trimmed; empty/unset gives
// ~/Downloads/KESTROVAN_DOWNLOADS; a leading ~ expands to the home folder; a
// relative result is placed under the home folder.
std::filesystem::path parse_default_download_root(std::optional<std::string_view> value,
                                                  const std::filesystem::path& home);

// The folder of the running executable (the engine folder).
std::filesystem::path executable_folder();

// KESTROVAN_DEBUG's rule: true only when the value, lower-cased and not
// trimmed, is 1, true or yes.
bool parse_debug_flag(std::optional<std::string_view> value);

// The window's own reading of KESTROVAN_DOWNLOAD_ONLY_MODE: unset counts as on;
// on unless the value, trimmed and lower-cased, is 0, false or no.
bool app_download_only_mode(std::optional<std::string_view> value);
bool app_download_only_mode();

// Number of post-processing threads: KESTROVAN_POST_PROCESS_WORKERS (default 2)
// clamped to 1..4. Read afresh at each call (a worker reads it when constructed).
int post_process_worker_count();
int clamp_post_process_workers(long long requested);

// Option flags of a task that download-only mode forces to false, in order.
inline constexpr std::array<std::string_view, 6> _DOWNLOAD_ONLY_BLOCKED_FLAGS = {
    "export_txt", "export_json", "anonimizar", "classificar", "cortar_assinatura", "comprimir_pdf"};

// The engine-wide settings. Read from the environment the first time they are
// asked for (the engine's load) and unchanged afterwards.
struct EngineSettings {
    bool DOWNLOAD_ONLY_MODE = true;             // KESTROVAN_DOWNLOAD_ONLY_MODE, _env_bool, default true
    bool DEBUG_MODE = false;                    // KESTROVAN_DEBUG
    std::filesystem::path DEFAULT_DOWNLOAD_ROOT;  // KESTROVAN_DEFAULT_DOWNLOAD_ROOT
    std::filesystem::path SCRIPT_DIR;             // engine folder (the executable's folder)
};

const EngineSettings& engine_settings();
// Reads the environment again (tests only: not safe while other threads read).
void reload_engine_settings();
// Replaces the settings (tests only, same caveat).
void set_engine_settings_for_tests(const EngineSettings& settings);

// Known system keys.
inline constexpr std::array<std::string_view, 2> KNOWN_SYSTEM_KEYS = {"esaj", "eproc"};

// Absent or empty gives "esaj"; otherwise trimmed and lower-cased, and "esaj"
// when the result is not a known key. " EPROC " gives "eproc", "pje" gives "esaj".
std::string _normalize_system_key(std::optional<std::string_view> value);

}  // namespace kestrovan
