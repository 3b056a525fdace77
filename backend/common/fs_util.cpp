#include "backend/common/fs_util.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>

#include "platform/files.h"

namespace kestrovan {

std::filesystem::path temp_path_beside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    // Built as a path, not as text, so the name keeps every character on Windows.
    std::filesystem::path name(".");
    name += target.filename();
    name += "." + std::to_string(platform::process_id()) + "." + std::to_string(counter++) + ".tmp";
    return target.parent_path() / name;
}

bool write_file_atomic(const std::filesystem::path& target, std::string_view data, std::string* error) {
    return platform::replace_file_atomic(target, data, error);
}

std::string windows_safe_file_name(std::string_view name) {
    std::string out(name);
    // Windows drops trailing dots and blanks: "123." would silently become "123".
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return out;
    // Device names are reserved with any extension ("CON", "nul.txt", "COM1.pdf").
    static constexpr std::array<std::string_view, 22> RESERVED = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    const std::size_t dot = out.find('.');
    std::string stem = out.substr(0, dot);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (std::find(RESERVED.begin(), RESERVED.end(), stem) != RESERVED.end()) {
        out.insert(dot == std::string::npos ? out.size() : dot, "_");
    }
    return out;
}

namespace {

std::atomic<void (*)(const std::filesystem::path&)> g_flush_observer{nullptr};

}  // namespace

// The one place where the operating system is asked to put a finished file's
// data on the disk.
bool flush_file_to_disk(const std::filesystem::path& path, std::string* error) {
    std::string why;
    if (!platform::flush_file(path, &why)) {
        if (error) *error = "cannot flush " + path.string() + ": " + why;
        return false;
    }
    if (auto observer = g_flush_observer.load()) observer(path);
    return true;
}

void flush_folder_entries(const std::filesystem::path& folder) { platform::flush_folder(folder); }

void set_flush_observer_for_tests(void (*observer)(const std::filesystem::path&)) { g_flush_observer = observer; }

}  // namespace kestrovan
