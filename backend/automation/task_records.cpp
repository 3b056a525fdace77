/*
 * Turns pasted case text into task records and finds earlier downloads on disk. The text is split
 * into trimmed lines, each line is expanded by cases_in_line, and the result is deduplicated by a
 * key that keeps only ASCII digits, dots and dashes. Each surviving line becomes a JSON record
 * whose task_key joins that key, the system, the module list and a short SHA-1 of the canonical
 * options. The same per-character walk builds folder names, so a case's folder name and its
 * download lookup agree. Path helpers resolve the download root from the front end's folder text.
 */
#include "backend/automation/task_records.h"

#include <cstdint>
#include <system_error>
#include <unordered_set>

#include "backend/automation/case_numbers.h"
#include "backend/automation/env_settings.h"
#include "backend/common/formats.h"
#include "backend/common/fs_util.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

// Length in bytes of the UTF-8 sequence starting at text[i]; a byte that does
// not start a well-formed sequence counts as one character of its own.
std::size_t _utf8_length_at(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    // Lead ranges: 0xC2–0xDF start two bytes, 0xE0–0xEF three, 0xF0–0xF4 four. So "é" as C3 A9 is
    // one two-byte character, while a lone 0x80 or a lead of 0xC0 is one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
    }
    // A sequence cut off by the end of the text falls back to one byte, so the walk never reads
    // past the end.
    if (i + len > text.size()) return 1;
    for (std::size_t k = 1; k < len; ++k) {
        // Every following byte must match the 10xxxxxx pattern; otherwise the lead byte stands
        // alone and the next byte is examined on its own.
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return len;
}

bool _is_safe_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Calls fn(code point bytes, is_safe) for every character of the text.
template <typename Fn>
void _for_each_char(std::string_view text, Fn&& fn) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = _utf8_length_at(text, i);
        // Only single-byte characters can be safe; a multi-byte character is passed whole and
        // flagged unsafe.
        fn(text.substr(i, len), len == 1 && _is_safe_char(text[i]));
        i += len;
    }
}

std::string_view _strip_chars(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    // A text made only of stripped characters, or an empty one, gives an empty view.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

}  // namespace

// Example: " Proc. 123-4." keeps ".123-4." after dropping letters and spaces, then strips the
// outer dots and dashes to "123-4". A missing line gives an empty key.
std::string _normalize_case_key(std::optional<std::string_view> case_line) {
    if (!case_line) return {};
    std::string kept;
    _for_each_char(*case_line, [&](std::string_view ch, bool safe) {
        if (safe) kept += ch;
    });
    return std::string(_strip_chars(kept, ".-"));
}

std::vector<std::string> split_case_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    auto take = [&](std::size_t end) {
        const auto line = formats::trim(text.substr(start, end - start));
        if (!line.empty()) lines.emplace_back(line);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Accepts \n, \r and \r\n as line ends, consuming the \r\n pair as one break and dropping
        // trimmed empty lines, so "a\r\n\r\nb" gives ["a", "b"].
        if (text[i] == '\n' || text[i] == '\r') {
            take(i);
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // The final line is still taken when the text has no trailing break.
    if (start < text.size()) take(text.size());
    return lines;
}

std::vector<std::string> deduplicate_cases(const std::vector<std::string>& cases) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto& line : cases) {
        std::string key = _normalize_case_key(line);
        // Lines with an empty key are dropped. For equal keys the first line is kept with its
        // original text, so "123-4" followed by "n. 123-4" keeps only "123-4".
        if (key.empty() || !seen.insert(std::move(key)).second) continue;
        kept.push_back(line);
    }
    return kept;
}

std::vector<std::string> expand_case_lines(std::string_view text) {
    std::vector<std::string> cases;
    for (const auto& line : split_case_lines(formats::trim(text))) {
        // Each line's cases are appended in line order, so the list keeps the order of the text.
        for (auto& one : cases_in_line(line)) cases.push_back(std::move(one));
    }
    return cases;
}

// Deduplication runs after expansion, so a repeated case is removed whether the copies come from
// different lines or from one line.
std::vector<std::string> parse_case_list(std::string_view text) { return deduplicate_cases(expand_case_lines(text)); }

std::string safe_case_number(std::string_view case_line) {
    std::string out;
    _for_each_char(case_line, [&](std::string_view ch, bool safe) {
        if (safe) {
            out += ch;
        } else {
            // Each unsafe character, whatever its byte length, becomes one '-': "é 12" gives
            // "--12".
            out += '-';
        }
    });
    return out;
}

// True for an empty name and for one made only of dots, such as "." or "..", neither of which can
// serve as a case folder.
bool is_unusable_case_folder_name(std::string_view safe_number) {
    return safe_number.find_first_not_of('.') == std::string_view::npos;
}

// Leading and trailing dashes left by replaced characters are stripped before
// windows_safe_file_name, so "é 12" becomes "12".
std::string case_folder_name(std::string_view case_line) {
    return windows_safe_file_name(_strip_chars(safe_case_number(case_line), "-"));
}

std::string task_modules_text(const TaskChoices& choices) {
    // Indexed in step with TASK_MODULE_KEYS, so the two must list the modules in the same order.
    const bool enabled[] = {choices.autos_1g, choices.autos_2g, choices.midias};
    std::string out;
    for (std::size_t i = 0; i < TASK_MODULE_KEYS.size(); ++i) {
        if (!enabled[i]) continue;
        if (!out.empty()) out += '+';
        out += TASK_MODULE_KEYS[i];
    }
    // Example: with autos_1g and midias enabled, the first and third keys are joined by '+'; with
    // none enabled the text is "none".
    return out.empty() ? std::string("none") : out;
}

std::string task_options_canonical_json(const TaskChoices& choices) {
    // In download-only mode every post-processing option is written false, so the digest does not
    // change with options that will not run.
    const bool post = !choices.download_only_mode;
    nlohmann::ordered_json record;
    record["modules"] = {
        {"autos_1g", choices.autos_1g}, {"autos_2g", choices.autos_2g}, {"midias", choices.midias}};
    record["options"] = {
        {"download_format", choices.download_format},
        {"export_txt", post && choices.export_txt},
        {"export_json", post && choices.export_json},
        {"anonimizar", post && choices.anonimizar},
        {"cortar_assinatura", post && choices.cortar_assinatura},
        {"comprimir_pdf", post && choices.comprimir_pdf},
        {"single_folder", choices.single_folder},
    };
    // Canonical serialization makes equal choices hash to the same digest whatever the formatting.
    return formats::json_canonical(record);
}

std::string _build_task_key(std::string_view case_line, const TaskChoices& choices) {
    const std::string digest = formats::sha1_hex(task_options_canonical_json(choices));
    // The key joins the normalized number, the system, the module text and the first 12 hex digits
    // of the digest with '|'. download_path is not part of the key.
    return _normalize_case_key(case_line) + "|" + choices.system + "|" + task_modules_text(choices) + "|" +
           digest.substr(0, 12);
}

nlohmann::ordered_json build_task_record(std::string_view case_line, const TaskChoices& choices) {
    const bool post = !choices.download_only_mode;
    nlohmann::ordered_json record;
    record["task_key"] = _build_task_key(case_line, choices);
    // The case is stored as typed, while task_key carries its normalized form.
    record["case"] = std::string(case_line);
    record["system"] = choices.system;
    record["download_path"] = choices.download_path;
    record["autos_1g"] = choices.autos_1g;
    record["autos_2g"] = choices.autos_2g;
    record["midias"] = choices.midias;
    record["download_format"] = choices.download_format;
    record["export_txt"] = post && choices.export_txt;
    record["export_json"] = post && choices.export_json;
    record["anonimizar"] = post && choices.anonimizar;
    record["cortar_assinatura"] = post && choices.cortar_assinatura;
    record["comprimir_pdf"] = post && choices.comprimir_pdf;
    record["single_folder"] = choices.single_folder;
    // output_mode is always "folder" in these records.
    record["output_mode"] = "folder";
    return record;
}

std::vector<nlohmann::ordered_json> build_task_records(const std::vector<std::string>& cases,
                                                       const TaskChoices& choices) {
    std::vector<nlohmann::ordered_json> records;
    records.reserve(cases.size());
    // Builds one record per line in input order; no deduplication happens here.
    for (const auto& line : cases) records.push_back(build_task_record(line, choices));
    return records;
}

std::string expand_user(std::string_view text, const fs::path& home) {
    // Only a leading '~' is expanded, and "~" alone gives home.
    if (text.empty() || text[0] != '~') return std::string(text);
    if (text.size() == 1) return home.string();
#ifdef _WIN32
    const bool separator = text[1] == '/' || text[1] == '\\';
#else
    const bool separator = text[1] == '/';
#endif
    // "~name" is not a separator form and comes back unchanged; "~/x" (and on Windows "~\x")
    // becomes home/x.
    if (!separator) return std::string(text);
    return (home / fs::path(std::string(text.substr(2)))).string();
}

fs::path resolve_front_end_download_root(std::string_view folder_text, const fs::path& default_root,
                                         const fs::path& home) {
    std::string_view text = formats::trim(folder_text);
    // Empty or blank folder text means "Downloads" under default_root.
    if (text.empty()) text = "Downloads";
    fs::path candidate(expand_user(text, home));
    if (candidate.is_relative()) candidate = default_root / candidate;
    std::error_code ec;
    // weakly_canonical resolves the parts that exist and keeps the rest lexically; any error falls
    // back to the lexically normalized absolute path.
    fs::path resolved = fs::weakly_canonical(fs::absolute(candidate, ec), ec);
    if (ec || resolved.empty()) return fs::absolute(candidate, ec).lexically_normal();
    return resolved;
}

std::optional<fs::path> find_existing_download(const fs::path& resolved_root, std::string_view case_line) {
    const std::string name = case_folder_name(case_line);
    // A name that cannot be a folder reports no download instead of searching the root itself.
    if (name.empty() || is_unusable_case_folder_name(name)) return std::nullopt;
    const fs::path folder = resolved_root / name;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // A folder that cannot be opened counts as no download.
    if (ec) return std::nullopt;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        // An error while advancing stops the search with no result.
        if (ec) return std::nullopt;
        // Entries that are not regular files, or that cannot be checked, are skipped and the error
        // is cleared so iteration continues.
        if (!it->is_regular_file(ec) || ec) {
            ec.clear();
            continue;
        }
        const std::string ext = formats::to_lower_ascii(it->path().extension().string());
        // The extension is compared lowercased, so ".PDF" matches too.
        if (ext != ".pdf" && ext != ".zip") continue;
        const auto size = it->file_size(ec);
        // Only a file over 1024 bytes counts, and the case folder, not the file, is returned.
        if (!ec && size > 1024) return folder;
        ec.clear();
    }
    return std::nullopt;
}

// Resolves the root from the engine's default download root and the user's home folder before
// searching.
std::optional<fs::path> find_existing_download(std::string_view base_dir, std::string_view case_line) {
    const auto& settings = engine_settings();
    return find_existing_download(
        resolve_front_end_download_root(base_dir, settings.DEFAULT_DOWNLOAD_ROOT, home_folder()), case_line);
}

}  // namespace kestrovan
