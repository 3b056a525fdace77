// ConfigManager: the INI configuration file backend/config.ini, held in memory
// with every section and default key filled in, read and saved under one lock
// (shared by the application thread, which saves, and the worker, which reads).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrovan {

// key -> value pairs of one section, in the order they became known.
using ConfigEntries = std::vector<std::pair<std::string, std::string>>;
// section name -> entries, in the order sections became known.
using ConfigData = std::vector<std::pair<std::string, ConfigEntries>>;

// The sections of the configuration file with their default keys, in the order
// Paths, Chrome, Modules, URLs, URLs_EPROC, System, Timeouts. The URL defaults
// come from the court host settings (court_hosts.h).
ConfigData default_config();

class ConfigManager {
public:
    // Keeps the path, starts empty and loads.
    explicit ConfigManager(std::filesystem::path path);
    // Reads `base` first (the configuration delivered with the program) and
    // then `path` over it; saves go to `path` only. Used when the program
    // folder cannot be written and the user's own copy holds the changes.
    ConfigManager(std::filesystem::path path, std::filesystem::path base);

    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // Reads the file when it exists (over what is in memory), then fills the
    // missing sections and default keys. A read or parse failure is written to
    // the process log as "Erro ao ler {path}: {error}" and loading goes on.
    void load();

    // Stores every value of `data` (keys lower-cased, sections created when
    // missing) and rewrites the whole file. False, with "Erro ao salvar
    // {path}: {error}" in the process log, when the file could not be written
    // (the values stay in memory).
    bool save(const ConfigData& data);

    // The stored text, or the fallback when the section or key is missing.
    // Keys are case-insensitive; section names are not.
    std::optional<std::string> get(const std::string& section, const std::string& option) const;
    std::string get(const std::string& section, const std::string& option, const std::string& fallback) const;

    // The stored value as a whole number; the fallback when missing or not a number.
    std::optional<long long> get_int(const std::string& section, const std::string& option) const;
    long long get_int(const std::string& section, const std::string& option, long long fallback) const;

    // get() returned as a path, with the fallback path's text as fallback.
    std::optional<std::filesystem::path> get_path(const std::string& section, const std::string& option) const;
    std::filesystem::path get_path(const std::string& section, const std::string& option,
                                   const std::filesystem::path& fallback) const;

    const std::filesystem::path& path() const { return path_; }

    // A copy of everything held, in order (for tests and diagnostics).
    ConfigData snapshot() const;

    // The file text a save would write now, with "\n" line ends.
    std::string to_ini_text() const;

private:
    void _read_file_locked(const std::filesystem::path& file);
    void _ensure_defaults_locked();
    void _set_locked(const std::string& section, const std::string& key, const std::string& value);
    const std::string* _find_locked(const std::string& section, const std::string& option) const;

    std::filesystem::path path_;
    std::optional<std::filesystem::path> base_;
    ConfigData data_;
    mutable std::mutex mutex_;
};

// The user's own configuration file, used when the program folder cannot be
// written (an installation under /usr or Program Files):
// $XDG_CONFIG_HOME/kestrovan/config.ini (~/.config/kestrovan/config.ini when
// unset) on Linux, ~/Library/Application Support/Kestrovan/config.ini on macOS,
// %APPDATA%\Kestrovan\config.ini on Windows.
std::filesystem::path user_config_file();

// True when a file can be created in `folder` (or, when it does not exist yet,
// in the nearest folder above it that exists): the test is a real file made
// and removed, as permission bits say nothing of read-only mounts or ACLs.
bool folder_writable(const std::filesystem::path& folder);

// The configuration of a program whose delivered file is `program_config`
// (backend/config.ini in the program folder): that file itself while its
// folder can be written; otherwise `user_config` (default user_config_file())
// read over the delivered file, with every save going to `user_config`.
std::shared_ptr<ConfigManager> open_program_config(const std::filesystem::path& program_config,
                                                   const std::filesystem::path& user_config = user_config_file());

// INI parsing and writing used by ConfigManager, exposed for tests.
namespace ini {
// Parses `text` into `into` (values replace existing ones, new sections and
// keys are appended). Returns an error description for the first problem that
// stops parsing or for lines that could not be parsed; what was read stays.
std::optional<std::string> parse(std::string_view text, const std::string& source_name, ConfigData& into);
// The file text of `data`: "[Name]", "key = value" lines, an empty line after
// each section; "\n" line ends.
std::string write(const ConfigData& data);
}  // namespace ini

}  // namespace kestrovan
