// Chrome native messaging hosts: whether the WebPKI host is installed, and
// the manifests copied into a browser profile. The engine never writes or
// edits a manifest: it copies manifest files byte for byte (with their
// permissions) and reads only their top-level "name".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/automation/discovery_host.h"
#include "backend/common/log.h"

namespace kestrovan {

// Name of the WebPKI native messaging host.
inline constexpr std::string_view WEBPKI_HOST_NAME = "br.com.softplan.webpki";
// Registry key (under the current user or the local machine) that registers a
// host for Chrome: this prefix followed by the host's name; its default value
// is the full path of the manifest file.
inline constexpr std::string_view NATIVE_HOSTS_REGISTRY_KEY = "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\";

// True when the WebPKI host is registered for Chrome on this machine: on macOS
// its manifest in the user's or the system's Chrome NativeMessagingHosts
// folder; on Windows its registry key under the current user or the local
// machine; elsewhere never.
bool check_webpki_native(const HostEnvironment& env);
bool check_webpki_native();

// macOS only: creates <user_data_dir>/NativeMessagingHosts and copies into it
// every *.json manifest of /Library/Google/Chrome/NativeMessagingHosts that is
// not there yet, logging each copy ("Native host configurado: {name}", INFO)
// or failure ("Falha ao copiar {name}: {e}", WARNING) when a log function is
// given. Files already present are never overwritten. Does nothing elsewhere.
void setup_native_messaging_hosts(const std::filesystem::path& user_data_dir, const LogFn& logger_func,
                                  const HostEnvironment& env);
void setup_native_messaging_hosts(const std::filesystem::path& user_data_dir, const LogFn& logger_func = {});

// The top-level "name" of a manifest file; absent when it cannot be read, is
// not a JSON object or has no text name. `error` receives the reason.
std::optional<std::string> native_host_name(const std::filesystem::path& manifest, std::string* error = nullptr);

}  // namespace kestrovan
