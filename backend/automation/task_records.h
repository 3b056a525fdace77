// Case lines, case keys and task records, shared by the window and the
// command-line runner so both turn a typed case list into the same
// de-duplicated PROCESS_CASE records with the same task keys.
//
//   case line    one trimmed, non-empty line of the list, carried unchanged
//   case key     the line without anything but digits, "-" and "."; then "."
//                and "-" stripped from both ends (the de-duplication key)
//   safe number  the line with every character other than a digit, "." or "-"
//                replaced by "-" (names the case folder and the case's files)
//   task key     "{case key}|{system}|{modules}|{options hash}"
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrovan {

// The module keys in the order task keys and task records list them.
inline constexpr std::array<std::string_view, 3> TASK_MODULE_KEYS = {"autos_1g", "autos_2g", "midias"};

// What the user chose for a start of the downloads: the window's controls or
// the command-line options. The defaults are the window's initial choices.
struct TaskChoices {
    std::string system = "esaj";               // system key
    std::string download_path = "Downloads";   // folder text as typed (trimmed; "Downloads" when empty)
    bool autos_1g = true;
    bool autos_2g = false;
    bool midias = false;
    std::string download_format = "pdf";       // "pdf" or "zip"
    bool export_txt = false;
    bool export_json = false;
    bool anonimizar = false;
    bool cortar_assinatura = false;
    bool comprimir_pdf = false;
    bool single_folder = false;
    // The front end's download-only reading: while on, the five post-processing
    // flags are sent, and hashed, as false.
    bool download_only_mode = true;
};

// Case key; an absent value gives "".
std::string _normalize_case_key(std::optional<std::string_view> case_line);

// The text split into lines (LF, CR LF or CR), each trimmed, empty ones dropped.
std::vector<std::string> split_case_lines(std::string_view text);

// Keeps, in order, each line whose case key is not empty and not seen before;
// a kept line stays as given. Lines with an empty key are dropped silently.
std::vector<std::string> deduplicate_cases(const std::vector<std::string>& cases);

// The cases of a text box or file before de-duplication: the lines, each
// replaced by the unified case numbers it holds among other text
// (cases_in_line, case_numbers.h).
std::vector<std::string> expand_case_lines(std::string_view text);

// The whole case list of a text box or file: trimmed, split, numbers taken out
// of surrounding text, de-duplicated.
std::vector<std::string> parse_case_list(std::string_view text);

// Safe case number: every code point other than 0-9, "." and "-" becomes "-".
std::string safe_case_number(std::string_view case_line);

// True when a safe case number cannot name a folder inside the download root:
// empty, or made only of dots ("." and ".." would be the root or its parent).
bool is_unusable_case_folder_name(std::string_view safe_number);

// The window's case folder name: the safe number with "-" stripped from both ends.
std::string case_folder_name(std::string_view case_line);

// "autos_1g+midias"-style list of the enabled modules, or "none".
std::string task_modules_text(const TaskChoices& choices);

// The canonical JSON text hashed into the task key.
std::string task_options_canonical_json(const TaskChoices& choices);

// "{case key}|{system}|{modules}|{first 12 hex digits of SHA-1 of the canonical JSON}".
std::string _build_task_key(std::string_view case_line, const TaskChoices& choices);

// The PROCESS_CASE payload the front ends send for one case line, keys in the
// window's order: task_key, case, system, download_path, autos_1g, autos_2g,
// midias, download_format, export_txt, export_json, anonimizar,
// cortar_assinatura, comprimir_pdf, single_folder, output_mode.
nlohmann::ordered_json build_task_record(std::string_view case_line, const TaskChoices& choices);

// The task records of a whole list, in order (the list is taken as already
// de-duplicated).
std::vector<nlohmann::ordered_json> build_task_records(const std::vector<std::string>& cases,
                                                       const TaskChoices& choices);

// The front ends' download root for a folder text: trimmed ("Downloads" when
// empty), a leading "~" expanded to `home`, a relative text placed under
// `default_root` (the engine places it there too), then made absolute and
// normalised. Used to look for earlier downloads and for the history file.
std::filesystem::path resolve_front_end_download_root(std::string_view folder_text,
                                                      const std::filesystem::path& default_root,
                                                      const std::filesystem::path& home);

// Earlier download of a case: the case folder under the resolved root when
// some file below it, at any depth, ends in .pdf or .zip (any case) and is
// larger than 1024 bytes; absent otherwise, and on any file-system failure.
std::optional<std::filesystem::path> find_existing_download(const std::filesystem::path& resolved_root,
                                                            std::string_view case_line);
// The same with the root resolved from a folder text by the engine settings.
std::optional<std::filesystem::path> find_existing_download(std::string_view base_dir, std::string_view case_line);

// "~" and "~/..." (also "~\..." on Windows) with the home folder; other texts unchanged.
std::string expand_user(std::string_view text, const std::filesystem::path& home);

}  // namespace kestrovan
