/*
 * Reads an INI configuration into an ordered in-memory list of sections and keys, fills in missing
 * defaults, and writes it back whole. ini::parse turns text into ConfigData, gathering multi-line
 * values and reporting duplicates or stray lines as error text. ini::write does the reverse,
 * tabbing continuation lines so that parse reads them back as one value. ConfigManager keeps data_
 * under mutex_: load reads the optional base file, then its own file over it, then adds defaults,
 * and save merges the given values and rewrites path_ in one go. open_program_config picks between
 * the program's own file and a user copy layered over it by probing whether the program folder can
 * be written.
 */
#include "backend/automation/config_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <deque>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <spdlog/spdlog.h>

#include "backend/automation/court_hosts.h"
#include "backend/automation/env_settings.h"
#include "backend/common/formats.h"
#include "backend/common/fs_util.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace kestrovan {

namespace fs = std::filesystem;

// Timeouts are stored as text like every other value and are read back through get_int; the eproc
// origin serves unchanged as all four of its URLs.
ConfigData default_config() {
    const CourtHosts& hosts = court_hosts();
    const std::string& esaj = hosts.esaj_origin;
    const std::string& eproc = hosts.eproc_origin;
    return {
        {"Paths", {}},
        {"Chrome", {}},
        {"Modules", {{"autos_1g_folder", "Autos_1Grau"}, {"autos_2g_folder", "Autos_2Grau"}, {"midias_folder", "Midias"}}},
        {"URLs",
         {{"portal", esaj + "/esaj"},
          {"login", esaj + "/sajcas/login"},
          {"cpopg", esaj + "/cpopg/open.do"},
          {"cposg", esaj + "/cposg/open.do"}}},
        {"URLs_EPROC", {{"portal", eproc}, {"login", eproc}, {"cpopg", eproc}, {"cposg", eproc}}},
        {"System", {{"target", "esaj"}}},
        {"Timeouts",
         {{"page_load", "30000"}, {"element_wait", "15000"}, {"button_enable", "20000"}, {"download_execute", "1800000"}}},
    };
}

namespace {

// Linear search by exact, case-sensitive section name; the first match wins and nullptr means
// absent. The overload below differs only in constness.
ConfigEntries* find_section(ConfigData& data, std::string_view name) {
    for (auto& [section, entries] : data)
        if (section == name) return &entries;
    return nullptr;
}

const ConfigEntries* find_section(const ConfigData& data, std::string_view name) {
    for (const auto& [section, entries] : data)
        if (section == name) return &entries;
    return nullptr;
}

// Returns the existing section or appends an empty one at the end, so sections keep the order they
// first appear in. The returned reference points into the vector and is invalidated by the next
// append of a section, so callers finish with it before adding another.
ConfigEntries& section_or_new(ConfigData& data, const std::string& name) {
    if (auto* s = find_section(data, name)) return *s;
    data.emplace_back(name, ConfigEntries{});
    return data.back().second;
}

// Exact comparison: callers lower-case keys beforehand (parse, _set_locked, _find_locked), and the
// default keys are already lower-case.
std::string* find_key(ConfigEntries& entries, std::string_view key) {
    for (auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

// An existing key is replaced in place, keeping its position; a new one is appended to its
// section.
void set_value(ConfigData& data, const std::string& section, const std::string& key, const std::string& value) {
    ConfigEntries& entries = section_or_new(data, section);
    if (std::string* v = find_key(entries, key)) *v = value;
    else entries.emplace_back(key, value);
}

// Python's repr of a line as the INI reader quotes it in its messages.
std::string line_repr(std::string_view line) { return formats::py_str_repr(line); }

// Right-aligned to width two, so 7 becomes " 7" and 12 stays "12".
std::string line_number(std::size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2zu", n);
    return buf;
}

// Reports the first byte that is not valid UTF-8, in hex, with its offset. Callers pass only text
// already found invalid, so the fallback offset 0 is not reached in practice.
std::string utf8_error(std::string_view text) {
    const std::size_t at = formats::invalid_utf8_offset(text).value_or(0);
    char buf[96];
    std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu",
                  static_cast<unsigned>(static_cast<unsigned char>(text[at])), at);
    return buf;
}

}  // namespace

// ---- INI text ----

namespace ini {

// Works in two phases: lines are scanned into Pending records, then each record is joined and
// stored. Storing runs even after a fatal error, so the values read before it are kept in `into`.
std::optional<std::string> parse(std::string_view text, const std::string& source_name, ConfigData& into) {
    if (formats::invalid_utf8_offset(text)) return utf8_error(text);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // byte-order mark of some editors

    // Values are collected as lists of lines (continuation lines and empty lines
    // inside a value), joined at the end as the INI reader of the original does.
    struct Pending {
        std::string section;
        std::string key;
        std::vector<std::string> lines;
    };
    // Pushing onto the back of a deque never moves existing elements, so `current` stays valid
    // after later values are added.
    std::deque<Pending> values;  // stable addresses: `current` points into it
    std::optional<std::string> fatal;
    std::vector<std::string> parse_errors;
    // These sets cover only this text: a section or key already in `into` from an earlier file is
    // not a duplicate, and set_value replaces its value.
    std::set<std::string> sections_seen;
    std::set<std::pair<std::string, std::string>> keys_seen;

    std::optional<std::string> cursect;
    Pending* current = nullptr;  // the value continuation lines extend
    std::size_t indent_level = 0;
    std::size_t lineno = 0;
    std::size_t pos = 0;
    // Ends at the end of the text or at the first fatal error.
    while (pos < text.size() && !fatal) {
        // Lines end at "\n", "\r\n" or a lone "\r".
        std::size_t end = text.find_first_of("\r\n", pos);
        std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        std::string_view with_end = raw;
        if (end == std::string_view::npos) {
            pos = text.size();
        } else {
            // "\r\n" is one line end of two characters; a lone "\r" or "\n" is one character.
            const std::size_t eol = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
            with_end = text.substr(pos, end - pos + eol);
            pos = end + eol;
        }
        ++lineno;
        const std::string_view value = formats::trim(raw);
        const bool comment = !value.empty() && (value.front() == '#' || value.front() == ';');
        if (value.empty() || comment) {
            // An empty line inside a value is kept as an empty line (trailing ones are dropped
            // later); a comment line is skipped but does not end the value.
            if (!comment && current) current->lines.emplace_back();
            continue;
        }
        const std::size_t cur_indent = raw.find_first_not_of(" \t\f\v");
        // A line indented deeper than the key line that started the current value continues it:
        // "key = a" followed by "  b" gives "a\nb".
        if (current && cur_indent > indent_level) {
            current->lines.emplace_back(value);
            continue;
        }
        // Every line that is not a continuation resets the reference indent, headers and bad lines
        // included.
        indent_level = cur_indent;
        // Needs a ']' after at least one name character: "[A]" gives section "A", while "[]" fails
        // the test and is parsed as a key line. Text after the last ']' is ignored.
        if (value.front() == '[' && value.rfind(']') != std::string_view::npos && value.rfind(']') > 1) {
            const std::string name(value.substr(1, value.rfind(']') - 1));
            if (sections_seen.count(name)) {
                fatal = "While reading from '" + source_name + "' [line " + line_number(lineno) + "]: section '" +
                        name + "' already exists";
                break;
            }
            sections_seen.insert(name);
            section_or_new(into, name);
            cursect = name;
            current = nullptr;
            continue;
        }
        // A key line before any section header stops parsing.
        if (!cursect) {
            fatal = "File contains no section headers.\nfile: '" + source_name + "', line: " + std::to_string(lineno) +
                    "\n" + line_repr(with_end);
            break;
        }
        // The first '=' or ':' separates key from value; the key is trimmed and lower-cased.
        const std::size_t delim = value.find_first_of("=:");
        const std::string key =
            delim == std::string_view::npos ? std::string() : formats::to_lower_ascii(formats::trim(value.substr(0, delim)));
        // A line with no delimiter, or an empty key such as "= x", is a non-fatal error. Clearing
        // `current` keeps the indented lines after it from joining the previous value.
        if (key.empty()) {
            parse_errors.push_back("\n\t[line " + line_number(lineno) + "]: " + line_repr(with_end));
            current = nullptr;
            continue;
        }
        if (!keys_seen.insert({*cursect, key}).second) {
            fatal = "While reading from '" + source_name + "' [line " + line_number(lineno) + "]: option '" + key +
                    "' in section '" + *cursect + "' already exists";
            break;
        }
        // The delimiter exists here, since a missing one leaves the key empty and is handled
        // above.
        values.push_back(Pending{*cursect, key, {std::string(formats::trim(value.substr(delim + 1)))}});
        current = &values.back();
    }
    for (auto& v : values) {
        while (v.lines.size() > 1 && v.lines.back().empty()) v.lines.pop_back();
        std::string joined;
        for (std::size_t i = 0; i < v.lines.size(); ++i) {
            if (i) joined += '\n';
            joined += v.lines[i];
        }
        set_value(into, v.section, v.key, joined);
    }
    // A fatal error takes precedence over collected line errors; each collected error starts with
    // "\n\t[line NN]: ".
    if (fatal) return fatal;
    if (!parse_errors.empty()) {
        std::string msg = "Source contains parsing errors: '" + source_name + "'";
        for (const auto& e : parse_errors) msg += e;
        return msg;
    }
    return std::nullopt;
}

// After each newline inside a value a tab is written, so parse sees an indented continuation:
// "a\nb" becomes "key = a\n\tb". An empty value is written as "key =" with no trailing space.
std::string write(const ConfigData& data) {
    std::string out;
    for (const auto& [section, entries] : data) {
        out += '[' + section + "]\n";
        for (const auto& [key, value] : entries) {
            out += key;
            out += " =";
            if (!value.empty()) {
                out += ' ';
                for (char c : value) {
                    out += c;
                    if (c == '\n') out += '\t';
                }
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

}  // namespace ini

// ---- ConfigManager ----

ConfigManager::ConfigManager(fs::path path) : path_(std::move(path)) { load(); }

ConfigManager::ConfigManager(fs::path path, fs::path base) : path_(std::move(path)), base_(std::move(base)) { load(); }

// The own file is read after base so that its values replace base ones, and defaults come last so
// they fill only keys missing from both. Nothing is cleared, so a later call reads over what is
// held.
void ConfigManager::load() {
    std::lock_guard lock(mutex_);
    if (base_) _read_file_locked(*base_);
    _read_file_locked(path_);
    _ensure_defaults_locked();
}

// A missing file is skipped without a message. Open and read failures are logged with the errno
// text; after a parse error the values already parsed stay in data_.
void ConfigManager::_read_file_locked(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        spdlog::error("Erro ao ler {}: {}", file.string(), std::strerror(errno));
        return;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        spdlog::error("Erro ao ler {}: {}", file.string(), std::strerror(errno));
        return;
    }
    if (auto err = ini::parse(buffer.str(), file.string(), data_)) spdlog::error("Erro ao ler {}: {}", file.string(), *err);
}

fs::path user_config_file() {
#if defined(_WIN32)
    if (const auto appdata = platform::env_value("APPDATA"); appdata && !appdata->empty()) {
        return platform::from_utf8(*appdata) / "Kestrovan" / "config.ini";
    }
    return home_folder() / "AppData" / "Roaming" / "Kestrovan" / "config.ini";
#elif defined(__APPLE__)
    return home_folder() / "Library" / "Application Support" / "Kestrovan" / "config.ini";
#else
    // XDG_CONFIG_HOME is used only when it is an absolute path.
    if (const auto xdg = platform::env_value("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return fs::path(*xdg) / "kestrovan" / "config.ini";
    }
    return home_folder() / ".config" / "kestrovan" / "config.ini";
#endif
}

bool folder_writable(const fs::path& folder) {
    std::error_code ec;
    fs::path probe_folder = folder;
    // Walks up to the nearest folder that exists; reaching the root (which is its own parent)
    // without finding one gives false.
    while (!probe_folder.empty() && !fs::is_directory(probe_folder, ec)) {
        if (probe_folder == probe_folder.parent_path()) return false;
        probe_folder = probe_folder.parent_path();
    }
    if (probe_folder.empty()) return false;
    // The clock tick plus a process-wide counter keep probe names distinct even for calls within
    // the same tick.
    static std::atomic<unsigned> counter{0};
    const auto probe = probe_folder / (".kestrovan-escrita-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                                       "-" + std::to_string(counter.fetch_add(1)));
    bool made = false;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        made = static_cast<bool>(out);
    }
    // The inner block closes the stream before the probe is removed.
    if (made) fs::remove(probe, ec);
    return made;
}

std::shared_ptr<ConfigManager> open_program_config(const fs::path& program_config, const fs::path& user_config) {
    if (folder_writable(program_config.parent_path())) return std::make_shared<ConfigManager>(program_config);
    spdlog::info("Pasta do programa sem permissão de escrita; configuração do usuário em {}", user_config.string());
    return std::make_shared<ConfigManager>(user_config, program_config);
}

void ConfigManager::_ensure_defaults_locked() {
    // Adds only missing sections and keys; an existing value, even an empty one, is kept. New
    // sections follow those read from the files, in default order.
    for (const auto& [section, entries] : default_config()) {
        ConfigEntries& held = section_or_new(data_, section);
        for (const auto& [key, value] : entries)
            if (!find_key(held, key)) held.emplace_back(key, value);
    }
}

void ConfigManager::_set_locked(const std::string& section, const std::string& key, const std::string& value) {
    // Only the key is lower-cased; section names stay case-sensitive.
    set_value(data_, section, formats::to_lower_ascii(key), value);
}

const std::string* ConfigManager::_find_locked(const std::string& section, const std::string& option) const {
    const ConfigEntries* entries = find_section(data_, section);
    if (!entries) return nullptr;
    const std::string key = formats::to_lower_ascii(option);
    for (const auto& [k, v] : *entries)
        if (k == key) return &v;
    return nullptr;
}

// Merges into data_ rather than replacing it: keys absent from `data` keep their values, and the
// file is rebuilt from all of data_. If writing fails, memory already holds the new values.
bool ConfigManager::save(const ConfigData& data) {
    std::lock_guard lock(mutex_);
    for (const auto& [section, entries] : data) {
        section_or_new(data_, section);
        for (const auto& [key, value] : entries) _set_locked(section, key, value);
    }
    std::string error;
    std::error_code ec;
    // The user's own copy may be the first file in a folder not made yet.
    if (base_ && !path_.parent_path().empty()) fs::create_directories(path_.parent_path(), ec);
    if (!write_file_atomic(path_, formats::to_platform_newlines(ini::write(data_)), &error)) {
        spdlog::error("Erro ao salvar {}: {}", path_.string(), error);
        return false;
    }
    return true;
}

// Returns a copy taken under the lock; every other getter goes through this one, so each takes the
// lock once.
std::optional<std::string> ConfigManager::get(const std::string& section, const std::string& option) const {
    std::lock_guard lock(mutex_);
    if (const std::string* v = _find_locked(section, option)) return *v;
    return std::nullopt;
}

std::string ConfigManager::get(const std::string& section, const std::string& option,
                               const std::string& fallback) const {
    return get(section, option).value_or(fallback);
}

std::optional<long long> ConfigManager::get_int(const std::string& section, const std::string& option) const {
    const auto text = get(section, option);
    if (!text) return std::nullopt;
    return formats::parse_int(*text);
}

long long ConfigManager::get_int(const std::string& section, const std::string& option, long long fallback) const {
    return get_int(section, option).value_or(fallback);
}

std::optional<fs::path> ConfigManager::get_path(const std::string& section, const std::string& option) const {
    const auto text = get(section, option);
    if (!text) return std::nullopt;
    return fs::path(*text);
}

fs::path ConfigManager::get_path(const std::string& section, const std::string& option,
                                 const fs::path& fallback) const {
    // The fallback path travels as text through get and is rebuilt as a path.
    return fs::path(get(section, option, fallback.string()));
}

ConfigData ConfigManager::snapshot() const {
    std::lock_guard lock(mutex_);
    // A copy, so the caller can walk it without holding mutex_.
    return data_;
}

std::string ConfigManager::to_ini_text() const {
    std::lock_guard lock(mutex_);
    return ini::write(data_);
}

}  // namespace kestrovan
