// The user's folders, the program's own folder, environment variables and
// who the program runs as.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrovan::platform {

// An environment variable's value (UTF-8); absent when unset.
std::optional<std::string> env_value(const std::string& name);
// Sets an environment variable for this process and its future children.
bool set_env(const std::string& name, const std::string& value);

// The user's home folder: USERPROFILE (then HOMEDRIVE+HOMEPATH) on Windows,
// HOME (then the password database) elsewhere.
std::filesystem::path home_folder();

// Where a program keeps per-user data that follows the user
// (Windows: %APPDATA%, macOS: ~/Library/Application Support, else
// $XDG_CONFIG_HOME or ~/.config).
std::filesystem::path roaming_app_data_folder();
// Per-user data of this machine only (Windows: %LOCALAPPDATA%, macOS:
// ~/Library/Application Support, else $XDG_DATA_HOME or ~/.local/share).
std::filesystem::path local_app_data_folder();

// The folder of the running executable; empty when the system cannot say.
std::filesystem::path executable_folder();

// True when the program runs as the superuser (POSIX); always false on
// Windows, where the browser's sandbox does not depend on it.
bool running_as_root();

}  // namespace kestrovan::platform
