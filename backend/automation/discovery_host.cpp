/*
 * Backs HostEnvironment::current with the running machine. Variables are read through env_value
 * and written through platform::set_env. The search-path lookup rereads PATH at every call and
 * uses find_executable_in. The registry is an adapter over the platform layer's registry calls,
 * present only where that layer reports a registry.
 */
#include "backend/automation/discovery_host.h"

#include <array>
#include <system_error>

#include "backend/automation/env_settings.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/registry.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    // Unlike the discovery helpers, this does not reject an empty path first; an error counts as
    // "not a file".
    return fs::is_regular_file(p, ec);
}

platform::RegistryHive hive(RegistryRoot root) {
    // Any root other than LOCAL_MACHINE maps to CURRENT_USER.
    return root == RegistryRoot::LOCAL_MACHINE ? platform::RegistryHive::LOCAL_MACHINE
                                               : platform::RegistryHive::CURRENT_USER;
}

// The engine's registry interface over the platform layer's registry calls.
class SystemRegistry final : public Registry {
public:
    bool key_exists(RegistryRoot root, std::string_view key) override {
        return platform::registry_key_exists(hive(root), key);
    }

    std::optional<std::string> read_string(RegistryRoot root, std::string_view key,
                                           std::string_view value_name) override {
        return platform::registry_read_string(hive(root), key, value_name);
    }

    bool write_default_string(RegistryRoot root, std::string_view key, std::string_view value,
                              std::string* error) override {
        return platform::registry_write_default_string(hive(root), key, value, error);
    }
};

}  // namespace

Registry* system_registry() {
    // When the platform reports no registry, callers get null and take their no-registry paths.
    // Otherwise there is one static adapter, created on first use and shared by all callers.
    if (!platform::registry_available()) return nullptr;
    static SystemRegistry registry;
    return &registry;
}

fs::path find_executable_in(std::string_view name, std::string_view search_path, Platform platform) {
    if (name.empty()) return {};
    const bool windows = platform == Platform::WINDOWS;
    const char separator = windows ? ';' : ':';
    // A fixed list, tried in this order inside each folder: in one folder chrome.exe beats
    // chrome.bat, and an earlier folder beats a later one.
    static constexpr std::array<std::string_view, 4> WINDOWS_EXTENSIONS = {".exe", ".com", ".bat", ".cmd"};
    std::size_t start = 0;
    // Using <= makes an empty trailing entry still run once. With ':' the value "/usr/bin::/bin"
    // gives "/usr/bin", "" (skipped) and "/bin".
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
                if (platform::is_executable_file(candidate)) return candidate;
            }
        }
        // No separator left means the last entry was just handled.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

std::optional<std::string> HostEnvironment::env(std::string_view name) const {
    // A host without a getter reports every variable as unset.
    if (!get_env) return std::nullopt;
    return get_env(name);
}

HostEnvironment HostEnvironment::current() {
    HostEnvironment env;
    env.platform = current_platform();
    env.home = home_folder();
    // Copies into a std::string first, because c_str needs a null-terminated buffer and a
    // string_view does not guarantee one.
    env.get_env = [](std::string_view name) { return env_value(std::string(name).c_str()); };
    env.set_env = [](std::string_view name, const std::string& value) { platform::set_env(std::string(name), value); };
    const Platform platform = env.platform;
    // The platform is captured by value, but PATH is read at each call, so later changes to PATH
    // are seen.
    env.find_on_path = [platform](std::string_view name) {
        const auto path = env_value("PATH");
        return find_executable_in(name, path.value_or(std::string()), platform);
    };
    env.registry = system_registry();
    env.running_as_root = platform::running_as_root();
    return env;
}

}  // namespace kestrovan
