/*
 * Runs the engine's start-up sequence. It picks the folder holding the browser layer's own
 * Chromium builds and publishes it through the browsers variable. It then loads the layer through
 * the hooks and decides the browser channel from the search path, the Windows files and registry,
 * the macOS application or a ready local build. run_engine_startup resets and fills a
 * DiscoveryState. load_engine runs it once on the running machine against one function-local
 * static state, and discovery_state, _browser_channel and browser_channel_label read that same
 * state. The browsers folder must be set through env.set_env before channel detection, because
 * _local_chromium_is_ready reads it back through env.env.
 */
#include "backend/automation/discovery.h"

#include <cctype>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <ostream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/files.h"

#include "backend/automation/court_hosts.h"
#include "backend/automation/env_settings.h"
#include "backend/common/formats.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

// Uses the error_code overload, so an unreadable path counts as "not a folder" instead of
// throwing; an empty path is rejected before any file system call.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// A function-local static gives the process one state, built on first use; load_engine fills it,
// and the public readers return this same object.
DiscoveryState& mutable_state() {
    static DiscoveryState state;
    return state;
}

// The variable is written only when the host can set variables. _local_chromium_is_ready reads the
// folder back through env.env, so a host without set_env only sees a value that was set outside
// the process.
void set_browsers_path(const HostEnvironment& env, DiscoveryState& state, const fs::path& folder) {
    if (env.set_env) env.set_env(BROWSERS_PATH_ENV, platform::to_utf8(folder));
    state.browsers_path = folder;
}

// A command script, which the system runs through its shell: never a browser.
bool is_script(const fs::path& file) {
    // Compares case-insensitively: each byte goes through unsigned char before tolower, so
    // "CHROME.BAT" or "chrome.Cmd" found on the search path is also rejected.
    std::string ext = file.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".bat" || ext == ".cmd";
}

// The Chrome candidates of the Windows step: registry entries first (the last
// one found at the front), then the five installation files.

std::vector<fs::path> windows_chrome_candidates(const HostEnvironment& env) {
    // Unset variables fall back to the usual folders, but LOCALAPPDATA has no fallback; without it
    // the list holds only three installation files.
    const auto program_files = env.env("PROGRAMFILES").value_or("C:\\Program Files");
    const auto program_files_x86 = env.env("PROGRAMFILES(X86)").value_or("C:\\Program Files (x86)");
    const auto local_app_data = env.env("LOCALAPPDATA").value_or("");

    const auto chrome_under = [](const std::string& base) {
        return fs::path(base) / "Google" / "Chrome" / "Application" / "chrome.exe";
    };
    const auto chromium_under = [](const std::string& base) {
        return fs::path(base) / "Chromium" / "Application" / "chrome.exe";
    };
    std::vector<fs::path> candidates;
    candidates.push_back(chrome_under(program_files));
    candidates.push_back(chrome_under(program_files_x86));
    if (!local_app_data.empty()) candidates.push_back(chrome_under(local_app_data));
    candidates.push_back(chromium_under(program_files));
    if (!local_app_data.empty()) candidates.push_back(chromium_under(local_app_data));

    // With no registry, only the installation files are offered; they are not checked here, and
    // the caller tests each one with path_exists.
    if (env.registry == nullptr) return candidates;
    try {
        // Each registry hit goes to the front, and registry hits are kept only when the file
        // exists. With all four present, the order ends as CURRENT_USER beacon, CURRENT_USER App
        // Paths, LOCAL_MACHINE beacon, LOCAL_MACHINE App Paths, then the files.
        for (const RegistryRoot root : {RegistryRoot::LOCAL_MACHINE, RegistryRoot::CURRENT_USER}) {
            try {
                const auto app_path = env.registry->read_string(
                    root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe", "");
                if (app_path && !app_path->empty() && is_file(fs::path(*app_path))) {
                    candidates.insert(candidates.begin(), fs::path(*app_path));
                }
            } catch (const std::exception&) {
                // A key or value that cannot be read is passed over.
            }
            try {
                // The "path" value is treated as a folder that must hold chrome.exe.
                const auto beacon = env.registry->read_string(root, "SOFTWARE\\Google\\Chrome\\BLBeacon", "path");
                if (beacon && !beacon->empty() && is_dir(fs::path(*beacon)) &&
                    is_file(fs::path(*beacon) / "chrome.exe")) {
                    candidates.insert(candidates.begin(), fs::path(*beacon) / "chrome.exe");
                }
            } catch (const std::exception&) {
            }
        }
    } catch (...) {
        // The registry cannot be used: the installation files alone are tried.
    }
    return candidates;
}

// Offers the same two or three base folders as Chrome, with no registry lookup.
std::vector<fs::path> windows_edge_candidates(const HostEnvironment& env) {
    const auto program_files = env.env("PROGRAMFILES").value_or("C:\\Program Files");
    const auto program_files_x86 = env.env("PROGRAMFILES(X86)").value_or("C:\\Program Files (x86)");
    const auto local_app_data = env.env("LOCALAPPDATA").value_or("");
    const auto edge_under = [](const std::string& base) {
        return fs::path(base) / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    };
    std::vector<fs::path> candidates{edge_under(program_files), edge_under(program_files_x86)};
    if (!local_app_data.empty()) candidates.push_back(edge_under(local_app_data));
    return candidates;
}

}  // namespace

// ----- Chromium builds -------------------------------------------------------

std::optional<std::string> _expected_chromium_revision(const fs::path& driver_folder) {
    const fs::path manifest = driver_folder / std::string(BROWSERS_MANIFEST);
    try {
        std::ifstream in(manifest, std::ios::binary);
        if (!in) {
            spdlog::debug("Manifesto de navegadores indisponivel: {}", manifest.string());
            return std::nullopt;
        }
        // A missing "browsers" member makes at() throw; the catch below turns that into absent
        // with a debug line.
        const auto doc = nlohmann::json::parse(in);
        for (const auto& entry : doc.at("browsers")) {
            // The first object named "chromium" decides. If its revision trims to empty, the
            // result is absent, and later entries are not looked at.
            if (!entry.is_object() || entry.value("name", std::string()) != "chromium") continue;
            const auto& revision = entry.at("revision");
            // A numeric revision is taken as its JSON text: 1140 becomes "1140".
            std::string text = revision.is_string() ? revision.get<std::string>() : revision.dump();
            text = std::string(formats::trim(text));
            if (text.empty()) return std::nullopt;
            return text;
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        spdlog::debug("Falha ao ler a revisao esperada do Chromium em {}: {}", manifest.string(), e.what());
        return std::nullopt;
    }
}

std::optional<std::string> _expected_chromium_revision() { return _expected_chromium_revision(executable_folder()); }

LocalBuildStatus _local_chromium_is_ready(const HostEnvironment& env,
                                          const std::optional<std::string>& expected_revision) {
    const std::string variable(BROWSERS_PATH_ENV);
    const auto value = env.env(variable);
    const std::string folder_text = value ? std::string(formats::trim(*value)) : std::string();
    // Unset and blank values share one reason, "<variable> vazio".
    if (folder_text.empty()) return {false, variable + " vazio"};
    const fs::path folder(folder_text);
    if (!path_exists(folder)) return {false, variable + " inexistente"};

    // With a known revision only that exact folder counts: revision "1140" needs
    // <folder>/chromium-1140. Only existence is checked, not its contents.
    if (expected_revision) {
        const std::string name = "chromium-" + *expected_revision;
        if (path_exists(folder / name)) return {true, name};
        return {false, name + " ausente"};
    }
    std::vector<std::string> builds;
    std::error_code ec;
    // An iteration error simply ends the scan, leaving whatever was collected so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("chromium-", 0) == 0) builds.push_back(it->path().string());
    }
    if (builds.empty()) return {false, "nenhum chromium-* encontrado"};
    // Sorting is plain text order, not numeric: chromium-1140 beats chromium-1099, but
    // chromium-999 sorts after chromium-1140.
    std::sort(builds.begin(), builds.end());
    return {true, fs::path(builds.back()).filename().string()};
}

LocalBuildStatus _local_chromium_is_ready() {
    return _local_chromium_is_ready(HostEnvironment::current(), _expected_chromium_revision());
}

// ----- Browser channel -------------------------------------------------------

std::optional<std::string> _detect_browser_channel(const HostEnvironment& env, bool browser_builds_flag,
                                                   const std::optional<std::string>& expected_revision,
                                                   std::ostream& out, fs::path* executable) {
    // Writes the chosen file only when the caller gave a place for it. The call right below clears
    // it first, so every result without a file leaves it empty.
    const auto found = [executable](const fs::path& file) {
        if (executable) *executable = file;
    };
    found({});
    LocalBuildStatus local{false, ""};
    // The local build is checked only with the flag set. On macOS a ready build wins before
    // anything else; elsewhere it is only the last resort below.
    if (browser_builds_flag) {
        local = _local_chromium_is_ready(env, expected_revision);
        if (local.first && env.platform == Platform::MACOS) {
            out << "[INFO] Canal do navegador: Chromium local (" << local.second << ")\n";
            return std::nullopt;
        }
    }

    if (env.find_on_path) {
        // Names are tried in this order, and a script hit moves on to the next name. Every name
        // but "msedge" gives channel "chrome".
        for (const char* name : {"chrome", "google-chrome", "chromium", "msedge"}) {
            const fs::path hit = env.find_on_path(name);
            if (hit.empty() || is_script(hit)) continue;
            out << "[INFO] Canal do navegador: " << name << " encontrado no PATH\n";
            found(hit);
            return std::string(name) == "msedge" ? "msedge" : "chrome";
        }
    }

    // Any existing Chrome candidate (registry entries first) beats every Edge candidate.
    if (env.platform == Platform::WINDOWS) {
        for (const auto& p : windows_chrome_candidates(env)) {
            if (!path_exists(p)) continue;
            out << "[INFO] Canal do navegador: Google Chrome (" << p.string() << ")\n";
            found(p);
            return "chrome";
        }
        for (const auto& p : windows_edge_candidates(env)) {
            if (!path_exists(p)) continue;
            out << "[INFO] Canal do navegador: Microsoft Edge (" << p.string() << ")\n";
            found(p);
            return "msedge";
        }
    }

    if (env.platform == Platform::MACOS && path_exists(env.mac_applications / "Google Chrome.app")) {
        out << "[INFO] Canal do navegador: Google Chrome do sistema\n";
        // The channel is decided by the bundle, but the file recorded is the executable inside it.
        found(env.mac_applications / "Google Chrome.app" / "Contents" / "MacOS" / "Google Chrome");
        return "chrome";
    }

    // Returns the same absent value as "nothing found"; only the console lines tell the two apart.
    if (local.first) {
        out << "[INFO] Canal do navegador: Chromium local (" << local.second << ")\n";
        return std::nullopt;
    }

    out << "[ERRO] Nenhum navegador compatível encontrado!\n"
        << "[ERRO] Instale o Google Chrome ou Microsoft Edge para usar o Kestrovan.\n"
        << "[INFO] Download Chrome: " << court_hosts().chrome_download_url << "\n";
    return std::nullopt;
}

// ----- Start-up sequence -----------------------------------------------------

std::optional<int> run_engine_startup(const HostEnvironment& env, const InstallPaths& paths,
                                      const EngineStartupHooks& hooks, std::ostream& out, DiscoveryState& state,
                                      bool change_directory) {
    // Resetting first means a repeated run keeps nothing from an earlier one, and loaded stays
    // false unless the end is reached.
    state = DiscoveryState{};

    if (paths.packaged) {
        // A failing patch only leaves a debug line; the sequence goes on.
        if (hooks.load_layer_patch) {
            try {
                hooks.load_layer_patch();
            } catch (const std::exception& e) {
                spdlog::debug("Patch da camada de automacao ignorado: {}", e.what());
            }
        }
        // The packaged builds folder takes priority; the per-user cache is used only when it is
        // absent. Either one sets the flag.
        const fs::path packaged_builds = paths.resource_folder / std::string(PACKAGED_BROWSER_BUILDS_FOLDER);
        if (is_dir(packaged_builds)) {
            set_browsers_path(env, state, packaged_builds);
            state.browser_builds_flag = true;
            out << "[INFO] Navegadores empacotados: " << packaged_builds.string() << "\n";
        } else {
            const fs::path cache = browser_builds_cache_folder(env.platform, env.home);
            if (is_dir(cache)) {
                set_browsers_path(env, state, cache);
                state.browser_builds_flag = true;
                out << "[INFO] Navegadores encontrados no cache do sistema: " << cache.string() << "\n";
            }
        }
    }

    if (hooks.locate_ocr_tools) hooks.locate_ocr_tools();

    if (hooks.load_browser_layer) {
        std::string error;
        bool loaded = false;
        try {
            loaded = hooks.load_browser_layer(error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // A false result or an exception (whose message becomes the reason) prints the error lines
        // and gives exit status 1. The state stays reset with loaded false.
        if (!loaded) {
            out << "[ERRO] Biblioteca de automação do navegador não encontrada"
                << (error.empty() ? std::string() : ": " + error) << "\n"
                << "[INFO] Reinstale o Kestrovan para restaurar a biblioteca de automação do navegador.\n"
                << "Nota: O app usa o Chrome instalado no sistema (channel='chrome').\n";
            out.flush();
            return 1;
        }
    }

    // Builds in the engine folder set the variable but not the flag. So the revision is not read,
    // and detection never considers a local build for them.
    const fs::path local_builds = paths.SCRIPT_DIR / std::string(BROWSER_BUILDS_CACHE_FOLDER);
    if (!state.browser_builds_flag && is_dir(local_builds)) {
        set_browsers_path(env, state, local_builds);
        out << "[INFO] Navegadores locais: " << local_builds.string() << "\n";
    }

    if (change_directory) {
        std::error_code ec;
        fs::current_path(paths.SCRIPT_DIR, ec);
        // A failed directory change only leaves a debug line; start-up continues in the old
        // working directory.
        if (ec) spdlog::debug("Nao foi possivel mudar para {}: {}", paths.SCRIPT_DIR.string(), ec.message());
    }

    // The revision matters only when the build folder is asked (the flag).
    const auto revision =
        state.browser_builds_flag ? _expected_chromium_revision(paths.SCRIPT_DIR) : std::optional<std::string>();
    // The file that decided the channel lands in the shared state for the launches.
    state._browser_channel =
        _detect_browser_channel(env, state.browser_builds_flag, revision, out, &state.browser_executable);
    state.loaded = true;
    out.flush();
    return std::nullopt;
}

void load_engine(const EngineStartupHooks& hooks) {
    // call_once makes concurrent first callers wait for one run. Hooks passed to any later call
    // are ignored.
    static std::once_flag once;
    std::call_once(once, [&hooks] {
        (void)engine_settings();
        (void)court_hosts();
        const auto status =
            run_engine_startup(HostEnvironment::current(), install_paths(), hooks, std::cout, mutable_state());
        if (status) {
            std::cout.flush();
            // The stream is flushed before exiting so the "[ERRO]" lines are not lost.
            std::exit(*status);
        }
    });
}

// Before load_engine this is a default-constructed state: loaded false, no channel.
const DiscoveryState& discovery_state() { return mutable_state(); }

const std::optional<std::string>& _browser_channel() { return mutable_state()._browser_channel; }

std::string browser_channel_label() {
    const auto& channel = _browser_channel();
    // An absent channel covers both the layer's own build and "nothing found"; both show as
    // "chromium bundled".
    return channel ? *channel : std::string("chromium bundled");
}

}  // namespace kestrovan
