/*
 * Shows a folder in the file manager by starting open on macOS or xdg-open elsewhere, detached,
 * with the folder as the only argument.
 */
#include "platform/shell.h"

#include "platform/files.h"
#include "platform/process.h"

namespace kestrovan::platform {

FileManagerCommand file_manager_command(const std::filesystem::path& folder) {
#if defined(__APPLE__)
    return {"open", {to_utf8(folder)}};
#else
    return {"xdg-open", {to_utf8(folder)}};
#endif
}

bool open_in_file_manager(const std::filesystem::path& folder, std::string* error) {
    const FileManagerCommand command = file_manager_command(folder);
    // True once the program has started; whether it managed to show the folder is not checked.
    return start_detached(command.program, command.arguments, error);
}

}  // namespace kestrovan::platform
