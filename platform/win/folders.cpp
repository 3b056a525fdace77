/*
 * Finds the user's home, roaming and local app-data folders and the program's own folder on
 * Windows, and reads and sets environment variables as UTF-8. The home lookup tries the
 * environment first, and the app-data lookups try the shell's known folders first. Each then falls
 * back to the other source and finally to a path built from the home folder. env_value is the
 * shared reader behind those fallbacks.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <vector>

#include "platform/win/wide.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace kestrovan::platform {

namespace fs = std::filesystem;

std::optional<std::string> env_value(const std::string& name) {
    const std::wstring wname = win::widen(name);
    // The error is cleared first so that a zero return is classified by its code: not-found gives
    // nullopt, and any other zero gives an empty string.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    // The sizing call's n counts the terminating null, while the second call returns the length
    // without it, so the resize drops the null. For example, a 5-character value gives n = 6, then
    // 5.
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return win::narrow(value);
}

bool set_env(const std::string& name, const std::string& value) {
    const std::wstring wname = win::widen(name);
    const std::wstring wvalue = win::widen(value);
    // The C runtime keeps its own copy for getenv; both are updated.
    const bool runtime = _wputenv_s(wname.c_str(), wvalue.c_str()) == 0;
    return SetEnvironmentVariableW(wname.c_str(), wvalue.c_str()) && runtime;
}

namespace {

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    fs::path out;
    // The path is freed whenever it was set, whether or not the call succeeded; an empty result
    // tells callers the folder is unknown.
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) out = fs::path(path);
    if (path) CoTaskMemFree(path);
    return out;
}

}  // namespace

fs::path home_folder() {
    // The order is USERPROFILE, the Profile known folder, HOMEDRIVE+HOMEPATH, then the current
    // directory, and an empty USERPROFILE counts as missing. For example, "C:" and "\Users\x" give
    // C:\Users\x, and a missing HOMEDRIVE leaves HOMEPATH alone.
    if (const auto profile = env_value("USERPROFILE"); profile && !profile->empty()) return fs::path(win::widen(*profile));
    if (fs::path p = known_folder(FOLDERID_Profile); !p.empty()) return p;
    const auto drive = env_value("HOMEDRIVE");
    const auto path = env_value("HOMEPATH");
    if (path) return fs::path(win::widen(drive.value_or("") + *path));
    std::error_code ec;
    // With an error code, current_path returns an empty path instead of throwing when it fails.
    return fs::current_path(ec);
}

fs::path roaming_app_data_folder() {
    if (fs::path p = known_folder(FOLDERID_RoamingAppData); !p.empty()) return p;
    if (const auto v = env_value("APPDATA"); v && !v->empty()) return fs::path(win::widen(*v));
    return home_folder() / "AppData" / "Roaming";
}

fs::path local_app_data_folder() {
    if (fs::path p = known_folder(FOLDERID_LocalAppData); !p.empty()) return p;
    if (const auto v = env_value("LOCALAPPDATA"); v && !v->empty()) return fs::path(win::widen(*v));
    return home_folder() / "AppData" / "Local";
}

fs::path executable_folder() {
    // 32768 wide characters covers the longest extended-length path; a result that fills the
    // buffer is treated as truncated and returns an empty path, as failure does.
    std::vector<wchar_t> buf(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return {};
    return fs::path(std::wstring(buf.data(), n)).parent_path();
}

// Windows has no root user, so this always reports false.
bool running_as_root() { return false; }

}  // namespace kestrovan::platform
