#include "backend/automation/discovery_host.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include "backend/automation/env_settings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

#ifdef _WIN32
std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

HKEY hive(RegistryRoot root) { return root == RegistryRoot::LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

class WindowsRegistry final : public Registry {
public:
    bool key_exists(RegistryRoot root, std::string_view key) override {
        HKEY handle = nullptr;
        const LONG rc = RegOpenKeyExW(hive(root), widen(key).c_str(), 0, KEY_READ, &handle);
        if (rc != ERROR_SUCCESS) return false;
        RegCloseKey(handle);
        return true;
    }

    std::optional<std::string> read_string(RegistryRoot root, std::string_view key,
                                           std::string_view value_name) override {
        const std::wstring wkey = widen(key);
        const std::wstring wname = widen(value_name);
        DWORD bytes = 0;
        const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
        LONG rc = RegGetValueW(hive(root), wkey.c_str(), wname.empty() ? nullptr : wname.c_str(), flags, nullptr,
                               nullptr, &bytes);
        if (rc != ERROR_SUCCESS || bytes == 0) return std::nullopt;
        std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
        rc = RegGetValueW(hive(root), wkey.c_str(), wname.empty() ? nullptr : wname.c_str(), flags, nullptr,
                          buf.data(), &bytes);
        if (rc != ERROR_SUCCESS) return std::nullopt;
        buf.resize(wcsnlen(buf.c_str(), buf.size()));
        return narrow(buf);
    }

    bool write_default_string(RegistryRoot root, std::string_view key, std::string_view value,
                              std::string* error) override {
        HKEY handle = nullptr;
        LONG rc = RegCreateKeyExW(hive(root), widen(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                                  nullptr);
        if (rc == ERROR_SUCCESS) {
            const std::wstring wvalue = widen(value);
            rc = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(wvalue.c_str()),
                                static_cast<DWORD>((wvalue.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(handle);
        }
        if (rc != ERROR_SUCCESS && error) *error = std::system_category().message(static_cast<int>(rc));
        return rc == ERROR_SUCCESS;
    }
};
#endif

}  // namespace

Registry* system_registry() {
#ifdef _WIN32
    static WindowsRegistry registry;
    return &registry;
#else
    return nullptr;
#endif
}

fs::path find_executable_in(std::string_view name, std::string_view search_path, Platform platform) {
    if (name.empty()) return {};
    const bool windows = platform == Platform::WINDOWS;
    const char separator = windows ? ';' : ':';
    static constexpr std::array<std::string_view, 4> WINDOWS_EXTENSIONS = {".exe", ".com", ".bat", ".cmd"};
    std::size_t start = 0;
    while (start <= search_path.size()) {
        const std::size_t end = search_path.find(separator, start);
        const std::string_view dir =
            search_path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty entry would mean the working folder; it is never searched.
        if (!dir.empty()) {
            if (windows) {
                for (const auto ext : WINDOWS_EXTENSIONS) {
                    const fs::path candidate = fs::path(dir) / (std::string(name) + std::string(ext));
                    if (is_file(candidate)) return candidate;
                }
            } else {
                const fs::path candidate = fs::path(dir) / std::string(name);
#ifdef _WIN32
                if (is_file(candidate)) return candidate;
#else
                if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
#endif
            }
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

std::optional<std::string> HostEnvironment::env(std::string_view name) const {
    if (!get_env) return std::nullopt;
    return get_env(name);
}

HostEnvironment HostEnvironment::current() {
    HostEnvironment env;
    env.platform = current_platform();
    env.home = home_folder();
    env.get_env = [](std::string_view name) { return env_value(std::string(name).c_str()); };
    env.set_env = [](std::string_view name, const std::string& value) {
        const std::string key(name);
#ifdef _WIN32
        _putenv_s(key.c_str(), value.c_str());
#else
        ::setenv(key.c_str(), value.c_str(), 1);
#endif
    };
    const Platform platform = env.platform;
    env.find_on_path = [platform](std::string_view name) {
        const auto path = env_value("PATH");
        return find_executable_in(name, path.value_or(std::string()), platform);
    };
    env.registry = system_registry();
#ifndef _WIN32
    env.running_as_root = ::geteuid() == 0;
#endif
    return env;
}

}  // namespace kestrovan
