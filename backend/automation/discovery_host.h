// What browser discovery asks of the machine, behind one value so the rules
// can be run against a fake machine in tests: the operating system, the home
// folder, environment variables (read and set), the executable search path,
// the Windows registry and the two fixed macOS locations.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "backend/automation/install_paths.h"

namespace kestrovan {

enum class RegistryRoot { LOCAL_MACHINE, CURRENT_USER };

// The registry cannot be used at all (not a missing key or value).
class RegistryUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The few registry operations the engine needs. Key paths use backslashes
// ("SOFTWARE\\Google\\Chrome\\BLBeacon"); texts are UTF-8.
class Registry {
public:
    virtual ~Registry() = default;
    // Whether the key can be opened for reading.
    virtual bool key_exists(RegistryRoot root, std::string_view key) = 0;
    // A string value of the key (an empty `value_name` is the default value);
    // absent when the key or value is missing, unreadable or not a string.
    virtual std::optional<std::string> read_string(RegistryRoot root, std::string_view key,
                                                   std::string_view value_name) = 0;
    // Creates or opens the key and sets its default value to `value`; false
    // with `error` filled on failure.
    virtual bool write_default_string(RegistryRoot root, std::string_view key, std::string_view value,
                                      std::string* error = nullptr) = 0;
};

// The machine's registry: Windows only; null on other systems.
Registry* system_registry();

struct HostEnvironment {
    Platform platform = Platform::OTHER;
    std::filesystem::path home;
    std::function<std::optional<std::string>(std::string_view name)> get_env;
    std::function<void(std::string_view name, const std::string& value)> set_env;
    // Full path of an executable named `name` on the search path, or empty.
    std::function<std::filesystem::path(std::string_view name)> find_on_path;
    Registry* registry = nullptr;  // null: no registry on this machine
    // The program runs with the superuser's rights (effective user id 0 on
    // POSIX systems; never on Windows). Chromium refuses to start as root on
    // Linux unless its sandbox is switched off.
    bool running_as_root = false;
    // "/Applications" (macOS applications) and "/Library" (system-wide
    // Chrome native messaging hosts), replaceable for tests.
    std::filesystem::path mac_applications = "/Applications";
    std::filesystem::path mac_system_library = "/Library";

    // The running machine.
    static HostEnvironment current();

    // get_env, with empty/unset distinguished (absent when unset).
    std::optional<std::string> env(std::string_view name) const;
};

// An executable named `name` in the folders of `search_path` (the PATH value):
// on Windows `name` + ".exe" (or one of PATHEXT's extensions), elsewhere a
// regular file the user may execute. Empty when none.
std::filesystem::path find_executable_in(std::string_view name, std::string_view search_path, Platform platform);

}  // namespace kestrovan
