// A fake machine for the discovery tests: environment variables in a map, an
// executable search path of chosen names, a registry in memory, and a home
// folder and fixed macOS locations inside a temporary folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "backend/automation/discovery_host.h"
#include "tests/support/test_support.h"

namespace kestrovan::test {

// Answers registry queries from in-memory sets and maps keyed by root and key path, plus value
// name for values. Setting unusable makes every override throw RegistryUnavailable before any
// lookup, so tests can reach the error path of the code under test.
class FakeRegistry final : public Registry {
public:
    bool unusable = false;
    // Only this set answers key_exists: a key that appears only in values is not reported as
    // existing.
    std::set<std::pair<RegistryRoot, std::string>> keys;
    std::map<std::tuple<RegistryRoot, std::string, std::string>, std::string> values;
    // Records each write_default_string by root and key. A later write to the same key replaces
    // the earlier one, and writes never show up in keys or values.
    std::map<std::pair<RegistryRoot, std::string>, std::string> written;

    bool key_exists(RegistryRoot root, std::string_view key) override {
        check();
        return keys.count({root, std::string(key)}) > 0;
    }
    std::optional<std::string> read_string(RegistryRoot root, std::string_view key,
                                           std::string_view value_name) override {
        check();
        const auto it = values.find({root, std::string(key), std::string(value_name)});
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool write_default_string(RegistryRoot root, std::string_view key, std::string_view value,
                              std::string*) override {
        check();
        written[{root, std::string(key)}] = std::string(value);
        // Always reports success and leaves the error-output pointer untouched.
        return true;
    }

private:
    void check() const {
        if (unusable) throw RegistryUnavailable("registry unavailable");
    }
};

// The closures returned by env capture this, so a machine must outlive every HostEnvironment it
// hands out and must not be moved or copied after env is called.
struct FakeMachine {
    TempDir tmp;
    std::map<std::string, std::string> vars;
    std::set<std::string> on_path;
    FakeRegistry registry;

    std::filesystem::path home() const { return tmp.path() / "home"; }

    // Each call builds a new HostEnvironment over the same shared state, so later changes to vars,
    // on_path or registry are still seen. Passing with_registry as false leaves registry null,
    // which stands for a machine without a registry.
    HostEnvironment env(Platform platform, bool with_registry = true) {
        HostEnvironment e;
        e.platform = platform;
        e.home = home();
        e.get_env = [this](std::string_view name) -> std::optional<std::string> {
            const auto it = vars.find(std::string(name));
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        e.set_env = [this](std::string_view name, const std::string& value) { vars[std::string(name)] = value; };
        // Example: with on_path holding "chrome.cmd", find_on_path("chrome") misses "chrome" and
        // "chrome.bat", then returns tmp/bin/chrome.cmd. Nothing is created on disk, and an empty
        // path means not found.
        e.find_on_path = [this](std::string_view name) {
            const std::string n(name);
            if (on_path.count(n)) return tmp.path() / "bin" / n;
            // A script under that name ("chrome.cmd"), as a Windows search finds it.
            for (const char* ext : {".bat", ".cmd"}) {
                if (on_path.count(n + ext)) return tmp.path() / "bin" / (n + ext);
            }
            return std::filesystem::path();
        };
        e.registry = with_registry ? &registry : nullptr;
        // These fixed locations point into the temporary folder, so tests never read the real
        // system folders.
        e.mac_applications = tmp.path() / "Applications";
        e.mac_system_library = tmp.path() / "Library";
        return e;
    }

    // Creates an empty file (and its folders).
    std::filesystem::path touch(const std::filesystem::path& p) const {
        write_file(p, "");
        return p;
    }
    // create_directories does nothing when the folder already exists. The path is returned so the
    // call can be used inside an expression.
    std::filesystem::path mkdir(const std::filesystem::path& p) const {
        std::filesystem::create_directories(p);
        return p;
    }
};

}  // namespace kestrovan::test
