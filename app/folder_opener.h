// Opening a folder in the system's file manager without waiting for it.
#pragma once

#include <QString>
#include <QStringList>

namespace kestrovan::app {

struct FileManagerCommand {
    QString program;
    QStringList arguments;
};

// explorer on Windows, open on macOS, xdg-open elsewhere, with the folder as
// the only argument (no shell is involved).
FileManagerCommand file_manager_command(const QString& folder);

// Starts the file manager detached; false when it could not be started.
bool open_in_file_manager(const QString& folder);

}  // namespace kestrovan::app
