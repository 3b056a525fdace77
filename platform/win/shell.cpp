/*
 * Builds and runs the command that opens a folder in Explorer, converting the folder to backslash
 * form and naming explorer.exe under WINDIR when that variable is set.
 */
#include "platform/shell.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace kestrovan::platform {

FileManagerCommand file_manager_command(const std::filesystem::path& folder) {
    std::filesystem::path native = folder;
    native.make_preferred();
    // explorer.exe from the Windows folder, not whatever the search path finds first.
    std::filesystem::path explorer = "explorer.exe";
    if (const auto windir = env_value("WINDIR"); windir && !windir->empty()) {
        explorer = from_utf8(*windir) / "explorer.exe";
    }
    return {explorer, {to_utf8(native)}};
}

bool open_in_file_manager(const std::filesystem::path& folder, std::string* error) {
    const FileManagerCommand command = file_manager_command(folder);
    // Explorer is started detached, so the result reports only whether it launched.
    return start_detached(command.program, command.arguments, error);
}

}  // namespace kestrovan::platform
