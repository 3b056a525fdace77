/*
 * Checks whether the WebPKI native host is installed and mirrors the macOS system manifests into a
 * profile, turning filesystem and registry probe failures into false or a log line rather than an
 * error. Both public operations take a HostEnvironment so platform, home, system library and
 * registry can be supplied; the overloads without it use HostEnvironment::current().
 * native_host_name reads a manifest's top-level name and reports why it could not.
 */
#include "backend/automation/native_messaging.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

// Errors while probing, such as a denied permission, count as absent.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

bool check_webpki_native(const HostEnvironment& env) {
    const std::string manifest = std::string(WEBPKI_HOST_NAME) + ".json";
    switch (env.platform) {
        case Platform::MACOS:
            return path_exists(env.home / "Library" / "Application Support" / "Google" / "Chrome" /
                          "NativeMessagingHosts" / manifest) ||
                   path_exists(env.mac_system_library / "Google" / "Chrome" / "NativeMessagingHosts" / manifest);
        // A missing registry is thrown and caught below, so it is logged like any registry failure
        // and gives false.
        case Platform::WINDOWS: {
            const std::string key = std::string(NATIVE_HOSTS_REGISTRY_KEY) + std::string(WEBPKI_HOST_NAME);
            try {
                if (env.registry == nullptr) throw RegistryUnavailable("registro indisponivel");
                return env.registry->key_exists(RegistryRoot::CURRENT_USER, key) ||
                       env.registry->key_exists(RegistryRoot::LOCAL_MACHINE, key);
            } catch (const std::exception& e) {
                spdlog::debug("Erro ao verificar WebSigner no registro: {}", e.what());
                return false;
            }
        }
        case Platform::OTHER:
            break;
    }
    // Reached for Platform::OTHER and for any value outside the listed ones.
    return false;
}

bool check_webpki_native() { return check_webpki_native(HostEnvironment::current()); }

void setup_native_messaging_hosts(const fs::path& user_data_dir, const LogFn& logger_func,
                                  const HostEnvironment& env) {
    if (env.platform != Platform::MACOS) return;
    const auto log = [&logger_func](std::string_view level, const std::string& message) {
        if (logger_func) logger_func(level, message);
    };
    try {
        const fs::path target = user_data_dir / "NativeMessagingHosts";
        // The profile folder is created even when the system folder turns out to be missing; a
        // failure here is caught at the end and goes only to spdlog, not to the given log
        // function.
        fs::create_directories(target);
        const fs::path system_hosts = env.mac_system_library / "Google" / "Chrome" / "NativeMessagingHosts";
        if (!path_exists(system_hosts)) return;

        std::vector<fs::path> manifests;
        for (const auto& entry : fs::directory_iterator(system_hosts)) {
            if (entry.path().extension() == ".json") manifests.push_back(entry.path());
        }
        // Sorted so the copies and their log lines follow file-name order.
        std::sort(manifests.begin(), manifests.end());
        for (const auto& manifest : manifests) {
            const std::string name = manifest.filename().string();
            const fs::path destination = target / name;
            std::error_code status_ec;
            // Anything already at the destination, a dangling symbolic link included, makes the
            // manifest be skipped without a log line.
            if (fs::symlink_status(destination, status_ec).type() != fs::file_type::not_found) continue;
            try {
                // skip_existing: a file that appeared meanwhile is never replaced.
                fs::copy_file(manifest, destination, fs::copy_options::skip_existing);
                log(level::INFO, "Native host configurado: " + name);
            } catch (const std::exception& e) {
                log(level::WARNING, "Falha ao copiar " + name + ": " + e.what());
            }
        }
    } catch (const std::exception& e) {
        spdlog::debug("Falha ao preparar NativeMessagingHosts em {}: {}", user_data_dir.string(), e.what());
    }
}

void setup_native_messaging_hosts(const fs::path& user_data_dir, const LogFn& logger_func) {
    setup_native_messaging_hosts(user_data_dir, logger_func, HostEnvironment::current());
}

std::optional<std::string> native_host_name(const fs::path& manifest, std::string* error) {
    try {
        std::ifstream in(manifest, std::ios::binary);
        if (!in) throw std::runtime_error("nao foi possivel abrir " + manifest.string());
        // Parse errors throw and land in the catch below, which records the message.
        const auto doc = nlohmann::json::parse(in);
        if (!doc.is_object()) throw std::runtime_error("manifesto nao e um objeto JSON");
        const auto name = doc.find("name");
        // A missing or non-text name gives nullopt without filling error; only exceptions set it.
        if (name == doc.end() || !name->is_string()) return std::nullopt;
        return name->get<std::string>();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

}  // namespace kestrovan
