// The start-up check of what the browser session and the certificate login
// need: the browser the engine drives, a Chrome outside the search path, the
// WebSigner extension, the WebPKI native component, the PJe Office signer and
// a Chrome already listening for remote debugging on port 9223. It only
// reports, as log lines; each finding is asked of an EnvironmentProbe so the
// rules can run against a made-up machine.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/common/log.h"

namespace kestrovan::app {

inline constexpr int CDP_DEBUG_PORT = 9223;
inline constexpr std::chrono::milliseconds CDP_PROBE_LIMIT{500};

struct EnvironmentProbe {
    // The browser channel decided when the engine was loaded: "chrome",
    // "msedge" or absent.
    std::function<std::optional<std::string>()> browser_channel;
    // An environment variable; absent when unset.
    std::function<std::optional<std::string>(std::string_view name)> get_env;
    std::function<bool(const std::filesystem::path&)> file_exists;
    // Whether an executable of that name is on the search path.
    std::function<bool(std::string_view name)> on_search_path;
    std::function<std::optional<std::string>()> websigner_extension_path;
    std::function<bool()> webpki_native;
    // Whether a TCP connection to 127.0.0.1:port opens within the limit.
    std::function<bool(int port, std::chrono::milliseconds limit)> port_open;
    std::string webpki_install_url;
    std::string pjeoffice_info_url;

    // The running machine, through the engine's discovery.
    static EnvironmentProbe machine();
};

// Writes the findings, in order, through `log`.
void run_environment_check(const EnvironmentProbe& probe, const std::filesystem::path& program_folder,
                           const LogFn& log);

// Connects to 127.0.0.1:port and closes again; true when it connected within `limit`.
bool local_port_open(int port, std::chrono::milliseconds limit);

}  // namespace kestrovan::app
