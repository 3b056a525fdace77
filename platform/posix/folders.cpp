/*
 * Locates per-user folders and the running executable on POSIX systems. Each lookup reads the
 * environment first, then falls back to the password database or a fixed default. home_folder
 * underlies the XDG lookups, which accept a variable only when it holds an absolute path and
 * otherwise append a fixed folder to home. On macOS both app-data folders resolve to the same
 * Library/Application Support path.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace kestrovan::platform {

namespace fs = std::filesystem;

// Absent only when the variable is unset; a variable set to an empty value gives an empty string.
std::optional<std::string> env_value(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

bool set_env(const std::string& name, const std::string& value) {
    // The 1 overwrites an existing value; false when setenv fails, for example for a name
    // containing '='.
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

fs::path home_folder() {
    // An empty HOME counts as unset. The next source is the password entry of the real user id,
    // then "/", so the result is never empty.
    if (const auto home = env_value("HOME"); home && !home->empty()) return fs::path(*home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

namespace {
fs::path xdg_folder(const char* variable, const char* fallback) {
    // The XDG rules accept only absolute paths in these variables.
    if (const auto v = env_value(variable); v && fs::path(*v).is_absolute()) return fs::path(*v);
    // For example, XDG_DATA_HOME=data is relative, so it is ignored and the result is
    // home/.local/share.
    return home_folder() / fallback;
}
}  // namespace

fs::path roaming_app_data_folder() {
#if defined(__APPLE__)
    return home_folder() / "Library" / "Application Support";
#else
    return xdg_folder("XDG_CONFIG_HOME", ".config");
#endif
}

fs::path local_app_data_folder() {
#if defined(__APPLE__)
    return home_folder() / "Library" / "Application Support";
#else
    return xdg_folder("XDG_DATA_HOME", ".local/share");
#endif
}

fs::path executable_folder() {
    std::error_code ec;
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) == 0) {
        buf.resize(std::char_traits<char>::length(buf.c_str()));
        const auto canonical = fs::weakly_canonical(fs::path(buf), ec);
        return (ec ? fs::path(buf) : canonical).parent_path();
    }
    return {};
#else
    // /proc/self/exe is a link to the running binary; an empty path when it cannot be read.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
#endif
}

bool running_as_root() { return ::geteuid() == 0; }

}  // namespace kestrovan::platform
