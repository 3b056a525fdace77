// Finding the WebSigner extension: the stable per-user copy, the
// installation's copy, or a version installed in a Chrome profile.
#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "backend/automation/discovery.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// Sub-folders of `folder` whose name begins with `prefix`, by name.
std::vector<fs::path> subfolders_starting_with(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        if (it->path().filename().string().rfind(prefix, 0) == 0) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Replaces `stable` by a copy of `source` without its _metadata folder; throws
// on failure.
void copy_extension(const fs::path& source, const fs::path& stable) {
    if (fs::exists(stable)) fs::remove_all(stable);
    if (stable.has_parent_path()) fs::create_directories(stable.parent_path());
    fs::copy(source, stable, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path metadata = stable / "_metadata";
    if (fs::exists(fs::symlink_status(metadata))) fs::remove_all(metadata);
}

// Extension folders (named by the extension id) inside Chrome profiles, in the
// order they are tried.
std::vector<fs::path> profile_candidates(const HostEnvironment& env) {
    const std::string id(WEBSIGNER_EXTENSION_ID);
    std::vector<fs::path> out;
    if (env.platform == Platform::MACOS) {
        const fs::path support = env.home / "Library" / "Application Support";
        out.push_back(support / "Kestrovan-Chrome" / "Default" / "Extensions" / id);
        out.push_back(support / "Google" / "Chrome" / "Default" / "Extensions" / id);
        const fs::path chrome = support / "Google" / "Chrome";
        if (is_dir(chrome)) {
            for (const auto& profile : subfolders_starting_with(chrome, "Profile ")) {
                out.push_back(profile / "Extensions" / id);
            }
        }
        // Profiles of earlier automation versions.
        for (const auto& old : subfolders_starting_with(env.home, ".quillmar_profile_")) {
            out.push_back(old / "Default" / "Extensions" / id);
        }
    } else if (env.platform == Platform::WINDOWS) {
        const fs::path user_data = env.home / "AppData" / "Local" / "Google" / "Chrome" / "User Data";
        out.push_back(user_data / "Default" / "Extensions" / id);
        if (is_dir(user_data)) {
            for (const auto& profile : subfolders_starting_with(user_data, "Profile ")) {
                out.push_back(profile / "Extensions" / id);
            }
        }
    }
    return out;
}

// The installed version folder with the greatest name (plain text order).
std::optional<fs::path> newest_version(const fs::path& candidate) {
    std::vector<fs::path> versions;
    std::error_code ec;
    for (fs::directory_iterator it(candidate, ec), end; !ec && it != end; it.increment(ec)) {
        versions.push_back(it->path());
    }
    if (versions.empty()) return std::nullopt;
    return *std::max_element(versions.begin(), versions.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
}

std::optional<std::string> find_extension(const HostEnvironment& env, const InstallPaths& paths) {
    const fs::path stable = stable_websigner_folder(env.platform, env.home, env.env("LOCALAPPDATA"));
    if (is_usable_extension_folder(stable)) return stable.string();

    std::vector<fs::path> sources;
    if (paths.packaged && !paths.resource_folder.empty()) {
        sources.push_back(paths.resource_folder / "extensions" / "websigner");
    }
    sources.push_back(paths.application_root / "extensions" / "websigner");
    for (const auto& source : sources) {
        if (!is_usable_extension_folder(source)) continue;
        try {
            copy_extension(source, stable);
            return stable.string();
        } catch (const std::exception& e) {
            spdlog::warn("Falha ao copiar WebSigner para {}: {}", stable.string(), e.what());
            if (!paths.packaged) return source.string();
        }
    }

    for (const auto& candidate : profile_candidates(env)) {
        if (!is_dir(candidate)) continue;
        if (const auto version = newest_version(candidate)) return version->string();
    }
    return std::nullopt;
}

}  // namespace

bool is_usable_extension_folder(const fs::path& folder) {
    std::error_code ec;
    return is_dir(folder) && fs::exists(folder / "manifest.json", ec);
}

std::optional<std::string> get_websigner_extension_path(const HostEnvironment& env, const InstallPaths& paths) {
    // The application thread (environment check) and the worker (launches)
    // both call this; one at a time, so a copy is never seen half-made.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    try {
        return find_extension(env, paths);
    } catch (const std::exception& e) {
        spdlog::debug("Falha ao procurar a extensao WebSigner: {}", e.what());
        return std::nullopt;
    }
}

std::optional<std::string> get_websigner_extension_path() {
    return get_websigner_extension_path(HostEnvironment::current(), install_paths());
}

}  // namespace kestrovan
