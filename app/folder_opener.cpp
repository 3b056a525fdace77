#include "app/folder_opener.h"

#include <QDir>
#include <QProcess>

namespace kestrovan::app {

FileManagerCommand file_manager_command(const QString& folder) {
    const QString native = QDir::toNativeSeparators(folder);
#if defined(_WIN32)
    return {QStringLiteral("explorer"), {native}};
#elif defined(__APPLE__)
    return {QStringLiteral("open"), {native}};
#else
    return {QStringLiteral("xdg-open"), {native}};
#endif
}

bool open_in_file_manager(const QString& folder) {
    const FileManagerCommand command = file_manager_command(folder);
    return QProcess::startDetached(command.program, command.arguments);
}

}  // namespace kestrovan::app
