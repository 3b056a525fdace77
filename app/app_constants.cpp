/*
 * Defines the constants the header declares; download-only mode is computed once while globals are
 * initialised, and the folder and file paths are built from the install paths.
 */
#include "app/app_constants.h"

#include "backend/automation/env_settings.h"
#include "backend/automation/install_paths.h"

namespace kestrovan::app {

const bool DOWNLOAD_ONLY_MODE = app_download_only_mode();

std::filesystem::path program_folder() { return install_paths().program_folder; }

std::filesystem::path config_file_in(const std::filesystem::path& folder) { return folder / "backend" / "config.ini"; }

std::filesystem::path icon_file_in(const std::filesystem::path& folder) { return folder / "logo.ico"; }

}  // namespace kestrovan::app
