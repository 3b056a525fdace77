// Constants of the desktop application, fixed when the program starts: the
// version shown in the title, header, first log line and dialogs; the window's
// own reading of download-only mode; the program folder that holds
// backend/config.ini and the window icon.
#pragma once

#include <filesystem>
#include <string_view>

#include "backend/common/version.h"

namespace kestrovan::app {

inline constexpr std::string_view APP_VERSION = PROGRAM_VERSION;
inline constexpr std::string_view PRODUCT_NAME = "Kestrovan Rovozaruz";

// KESTROVAN_DOWNLOAD_ONLY_MODE as the window reads it (unset counts as on; off
// only for 0, false or no). Read once; a change needs a restart.
extern const bool DOWNLOAD_ONLY_MODE;

// The folder of the application's own files (the resource folder of a packaged
// installation, else the executable's folder).
std::filesystem::path program_folder();

// The configuration file inside a program folder: backend/config.ini.
std::filesystem::path config_file_in(const std::filesystem::path& folder);

// The window icon inside a program folder: logo.ico.
std::filesystem::path icon_file_in(const std::filesystem::path& folder);

}  // namespace kestrovan::app
