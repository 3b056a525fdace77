/*
 * Finds the Tesseract executable and the Poppler folder by trying sources in a fixed order,
 * stopping at the first hit: an environment variable, the search path, packaged resources, then
 * well-known install folders for the platform. The _find_ wrappers add a console line to a search.
 * _init_ocr_tools runs both searches and stores the results in one process-wide ToolState guarded
 * by its mutex, and _tesseract_cmd and _poppler_path_cached read them back. _tessdata_dir starts
 * from the cached Tesseract location and falls back to a silent fresh search when nothing is
 * cached. Finding a bundled Tesseract can also set TESSDATA_PREFIX for the process.
 */
#include "backend/postprocess/tool_discovery.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "backend/common/formats.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace kestrovan::postprocess {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char PATH_SEPARATOR = ';';
const char* const EXE_SUFFIX = ".exe";
#else
constexpr char PATH_SEPARATOR = ':';
const char* const EXE_SUFFIX = "";
#endif

std::optional<std::string> env(const char* name) { return platform::env_value(name); }

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_executable_file(const fs::path& p) { return platform::is_executable_file(p); }

// `name` (with the platform's executable suffix) on the search path.
std::optional<fs::path> which(const std::string& name) {
    // PATH is split on the platform separator; the loop runs while start <= size so the last
    // entry, with no separator after it, is also tried, and empty entries such as the middle of
    // "a::b" are skipped.
    const auto path = env("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    while (start <= path->size()) {
        std::size_t end = path->find(PATH_SEPARATOR, start);
        if (end == std::string::npos) end = path->size();
        const std::string dir = path->substr(start, end - start);
        if (!dir.empty()) {
            const fs::path candidate = fs::path(dir) / (name + EXE_SUFFIX);
            // A PATH entry must hold an executable file, whereas the fixed places below need only
            // exist.
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Surrounding white space is trimmed, and a blank value or one naming a missing path counts as
// unset, so the search moves on to the next source.
std::optional<fs::path> trimmed_env_path(const char* name) {
    const auto v = env(name);
    if (!v) return std::nullopt;
    const std::string_view t = formats::trim(*v);
    if (t.empty()) return std::nullopt;
    fs::path p{std::string(t)};
    if (!path_exists(p)) return std::nullopt;
    return p;
}

std::optional<fs::path> packaged_tesseract(const InstallFolders& folders) {
    // The resource folder is tried before the executable folder; an empty folder is skipped so it
    // cannot turn into a relative path.
    for (const fs::path& base : {folders.resource_folder, folders.executable_folder}) {
        if (base.empty()) continue;
        const fs::path exe = base / "tesseract" / "tesseract.exe";
        if (!path_exists(exe)) continue;
        // TESSDATA_PREFIX is set for the whole process only when a tessdata folder sits beside the
        // bundled executable; _tessdata_dir reads that variable first.
        if (path_exists(exe.parent_path() / "tessdata")) {
            const std::string prefix = exe.parent_path().string();
            platform::set_env("TESSDATA_PREFIX", prefix);
        }
        return exe;
    }
    return std::nullopt;
}

// On Windows the Program Files folders use their usual paths when the variables are unset, while
// the per-user location is added only when LOCALAPPDATA exists.
std::vector<fs::path> fixed_tesseract_places() {
#ifdef _WIN32
    std::vector<fs::path> out;
    if (auto local = env("LOCALAPPDATA")) out.push_back(fs::path(*local) / "Programs" / "Tesseract-OCR" / "tesseract.exe");
    out.push_back(fs::path(env("PROGRAMFILES").value_or("C:\\Program Files")) / "Tesseract-OCR" / "tesseract.exe");
    out.push_back(fs::path(env("PROGRAMFILES(X86)").value_or("C:\\Program Files (x86)")) / "Tesseract-OCR" /
                  "tesseract.exe");
    return out;
#elif defined(__APPLE__)
    return {"/usr/local/bin/tesseract", "/opt/homebrew/bin/tesseract"};
#else
    return {"/usr/bin/tesseract", "/usr/local/bin/tesseract"};
#endif
}

// TESSERACT_CMD overrides everything, then PATH, then the bundled copy only when packaged, then
// the fixed places.
std::optional<fs::path> search_tesseract(const InstallFolders& folders) {
    if (auto p = trimmed_env_path("TESSERACT_CMD")) return p;
    if (auto p = which("tesseract")) return p;
    if (folders.packaged) {
        if (auto p = packaged_tesseract(folders)) return p;
    }
    for (const auto& p : fixed_tesseract_places()) {
        if (path_exists(p)) return p;
    }
    return std::nullopt;
}

bool holds_pdftoppm(const fs::path& dir) { return path_exists(dir / (std::string("pdftoppm") + EXE_SUFFIX)); }

std::optional<fs::path> search_poppler(const InstallFolders& folders) {
    // POPPLER_PATH is returned once it exists, without checking that it holds pdftoppm; a hit on
    // PATH yields the folder, not the executable.
    if (auto p = trimmed_env_path("POPPLER_PATH")) return p;
    if (auto p = which("pdftoppm")) return p->parent_path();
    if (folders.packaged && !folders.resource_folder.empty()) {
        const fs::path bundled = folders.resource_folder / "poppler" / "bin";
        if (path_exists(bundled)) return bundled;
    }
    // A packaged build searches beside the executable, one level up and at the application root;
    // otherwise only the root, each under the four relative layouts in the order listed.
    std::vector<fs::path> bases;
    if (folders.packaged) {
        bases = {folders.executable_folder, folders.executable_folder.parent_path(), folders.application_root};
    } else {
        bases = {folders.application_root};
    }
    for (const auto& base : bases) {
        if (base.empty()) continue;
        for (const fs::path& rel : {fs::path("tools/poppler/Library/bin"), fs::path("tools/poppler/bin"),
                                   fs::path("poppler/Library/bin"), fs::path("poppler/bin")}) {
            if (holds_pdftoppm(base / rel)) return base / rel;
        }
    }
#ifdef _WIN32
    const fs::path local{env("LOCALAPPDATA").value_or("")};
    const fs::path program_files{env("PROGRAMFILES").value_or("C:\\Program Files")};
    for (const fs::path& dir : {local / "Programs" / "poppler" / "bin", local / "Programs" / "poppler" / "Library" / "bin",
                                program_files / "poppler" / "bin", program_files / "poppler" / "Library" / "bin"}) {
        if (holds_pdftoppm(dir)) return dir;
    }
    // Folders named poppler-* are collected from each root, and Library/bin is tried across all of
    // them before bin; a root that cannot be listed sets ec and yields no versions.
    for (const fs::path& root : {fs::path("C:\\poppler"), local / "Programs" / "poppler", local / "Programs", program_files}) {
        if (!path_exists(root)) continue;
        std::vector<fs::path> versions;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root, ec)) {
            if (entry.path().filename().string().rfind("poppler-", 0) == 0) versions.push_back(entry.path());
        }
        for (const auto& v : versions) {
            if (holds_pdftoppm(v / "Library" / "bin")) return v / "Library" / "bin";
        }
        for (const auto& v : versions) {
            if (holds_pdftoppm(v / "bin")) return v / "bin";
        }
    }
#endif
    return std::nullopt;
}

// Results of _init_ocr_tools; in this file the two paths are read and written only while mutex is
// held.
struct ToolState {
    std::mutex mutex;
    bool initialised = false;
    std::optional<fs::path> tesseract;
    std::optional<fs::path> poppler;
};

// A function-local static, so the state is built on first use and that construction is
// thread-safe.
ToolState& tools() {
    static ToolState state;
    return state;
}

bool holds_por(const fs::path& dir) { return path_exists(dir / "por.traineddata"); }

}  // namespace

// packaged stays false and resource_folder empty, so searches with these folders skip every
// packaged-only branch; the current working directory is used when the platform reports no
// executable folder.
InstallFolders default_install_folders() {
    InstallFolders f;
    std::error_code ec;
    f.executable_folder = platform::executable_folder();
    if (f.executable_folder.empty()) f.executable_folder = fs::current_path(ec);
    f.application_root = f.executable_folder.parent_path();
    return f;
}

std::optional<fs::path> _find_tesseract(const InstallFolders& folders) {
    auto found = search_tesseract(folders);
    if (found) {
        std::cout << "[INFO] Tesseract OCR encontrado: " << found->string() << std::endl;
    } else {
        std::cout << "[WARNING] Tesseract nao encontrado. Defina TESSERACT_CMD ou adicione ao PATH." << std::endl;
    }
    return found;
}

std::optional<fs::path> _find_tesseract() { return _find_tesseract(default_install_folders()); }

std::optional<fs::path> _find_poppler(const InstallFolders& folders) {
    auto found = search_poppler(folders);
    if (found) {
        std::cout << "[INFO] Poppler encontrado: " << found->string() << std::endl;
    } else {
        std::cout << "[WARNING] Poppler nao encontrado. Defina POPPLER_PATH ou adicione ao PATH." << std::endl;
    }
    return found;
}

std::optional<fs::path> _find_poppler() { return _find_poppler(default_install_folders()); }

// Both searches, with their console lines and possible environment change, run before the lock, so
// the mutex is held only to publish the results; calling again replaces them.
void _init_ocr_tools(const InstallFolders& folders) {
    auto tesseract = _find_tesseract(folders);
    auto poppler = _find_poppler(folders);
    std::lock_guard lock(tools().mutex);
    tools().tesseract = std::move(tesseract);
    tools().poppler = std::move(poppler);
    tools().initialised = true;
}

std::optional<fs::path> _tesseract_cmd() {
    std::lock_guard lock(tools().mutex);
    return tools().tesseract;
}

std::optional<fs::path> _poppler_path_cached() {
    std::lock_guard lock(tools().mutex);
    return tools().poppler;
}

std::optional<fs::path> _tessdata_dir() {
    // TESSDATA_PREFIX wins only when it or its tessdata subfolder holds por.traineddata; otherwise
    // it is passed over without error.
    if (auto prefix = env("TESSDATA_PREFIX"); prefix && !prefix->empty()) {
        const fs::path p{*prefix};
        if (holds_por(p)) return p;
        if (holds_por(p / "tessdata")) return p / "tessdata";
    }
    std::optional<fs::path> exe = _tesseract_cmd();
    // With nothing cached a fresh silent search runs; default folders never reach the packaged
    // branch, so this search does not set TESSDATA_PREFIX.
    if (!exe) exe = search_tesseract(default_install_folders());
    if (exe) {
        const fs::path dir = exe->parent_path();
        // Looks beside the executable and in share layouts one level above it, e.g.
        // /usr/bin/tesseract tries /usr/bin/tessdata, then /usr/share/tesseract-ocr/5/tessdata.
        for (const fs::path& candidate :
             {dir / "tessdata", dir.parent_path() / "share" / "tesseract-ocr" / "5" / "tessdata",
              dir.parent_path() / "share" / "tesseract-ocr" / "4.00" / "tessdata", dir.parent_path() / "share" / "tessdata"}) {
            if (holds_por(candidate)) return candidate;
        }
    }
    // Fixed system folders, tried even when no executable was found.
    for (const char* candidate : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                                     "/usr/local/share/tessdata", "/opt/homebrew/share/tessdata", "/usr/share/tessdata"}) {
        if (holds_por(candidate)) return fs::path(candidate);
    }
    return std::nullopt;
}

}  // namespace kestrovan::postprocess
