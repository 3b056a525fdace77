// The case list as the user types or pastes it (and as kestrovan-cli reads it
// from a file): any text splits into trimmed lines and de-duplicated cases,
// and no case line makes a folder or file name that leaves the download root:
// a usable safe case number and the window's case folder name are each one
// plain name directly below the root.
#include <filesystem>
#include <string>

#include "backend/automation/task_records.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kestrovan::fuzz {

namespace {

namespace fs = std::filesystem;

void check_single_name_below(const fs::path& root, const std::string& name, const char* what) {
    check(name.find('/') == std::string::npos && name.find('\\') == std::string::npos, what, name);
    check(name.find('\0') == std::string::npos, what, name);
    const fs::path joined = (root / name).lexically_normal();
    check(joined.parent_path() == root, what, name);
    check(joined.filename() == fs::path(name), what, name);
}

}  // namespace

int case_list(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path root = "/downloads/root";
    const auto lines = parse_case_list(text);
    // A line may hold several case numbers, each its own case: de-duplication
    // is measured against the expanded lines, not the raw ones.
    check(lines.size() <= expand_case_lines(text).size(), "de-duplication added lines");
    TaskChoices choices;
    for (const auto& line : lines) {
        check(!line.empty(), "an empty case line was kept");
        const std::string key = _normalize_case_key(line);
        check(!key.empty(), "a case line with an empty key was kept", line);
        check(key.find_first_not_of("0123456789.-") == std::string::npos, "a case key holds other characters", key);

        const std::string safe = safe_case_number(line);
        check(safe.find_first_not_of("0123456789.-") == std::string::npos, "a safe number holds other characters",
              safe);
        if (!is_unusable_case_folder_name(safe)) check_single_name_below(root, safe, "case folder outside the root:");

        const std::string folder = case_folder_name(line);
        if (!folder.empty() && !is_unusable_case_folder_name(folder)) {
            check_single_name_below(root, folder, "window's case folder outside the root:");
        }
        const auto record = build_task_record(line, choices);
        check(record.at("case").get<std::string>() == line, "the task record changed the case line");
        const std::string task_key = _build_task_key(line, choices);
        check(task_key.rfind(key + "|", 0) == 0, "the task key does not start with the case key", task_key);
    }
    return 0;
}

}  // namespace kestrovan::fuzz
