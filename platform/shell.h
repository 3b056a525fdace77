// Showing a folder to the user in the system's file manager.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrovan::platform {

struct FileManagerCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// explorer on Windows, open on macOS, xdg-open elsewhere, with the folder in
// the system's own spelling as the only argument.
FileManagerCommand file_manager_command(const std::filesystem::path& folder);

// Starts the file manager on `folder` without waiting; false when it could
// not be started.
bool open_in_file_manager(const std::filesystem::path& folder, std::string* error = nullptr);

}  // namespace kestrovan::platform
