/*
 * Adapts the platform shell helpers to Qt strings. A folder goes through UTF-16 into a filesystem
 * path, and the program and arguments of the command come back as QString for the caller.
 */
#include "app/folder_opener.h"

#include "platform/shell.h"

namespace kestrovan::app {

namespace {
std::filesystem::path to_path(const QString& folder) { return std::filesystem::path(folder.toStdU16String()); }
}  // namespace

FileManagerCommand file_manager_command(const QString& folder) {
    const platform::FileManagerCommand command = platform::file_manager_command(to_path(folder));
    FileManagerCommand out;
    out.program = QString::fromStdU16String(command.program.u16string());
    for (const auto& a : command.arguments) out.arguments << QString::fromStdString(a);
    return out;
}

bool open_in_file_manager(const QString& folder) { return platform::open_in_file_manager(to_path(folder)); }

}  // namespace kestrovan::app
