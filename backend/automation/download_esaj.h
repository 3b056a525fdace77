// The case-file download of e-SAJ (modules autos_1g and autos_2g): search the
// case, open the case-file viewer ("Pasta Digital") in a new tab, select every
// document, ask for one PDF (or a ZIP of documents when the PDF option cannot
// be chosen or another format was asked for), drive the options and
// confirmation dialogs, press "Salvar documento" by several means and store the
// browser download under its fixed name in the module folder:
//
//   single PDF   {safe case number}_{address key}.pdf
//   anything else (the ZIP)   {safe case number}.zip
//
// A file already there and larger than 10240 bytes is not fetched again. With
// eproc active the work goes to the eproc flow (download_eproc.h).
#pragma once

#include <filesystem>
#include <string>

#include "backend/automation/download_context.h"
#include "backend/automation/portal_session.h"

namespace kestrovan {

// The module work of autos_1g / autos_2g, as the browser session calls it:
// true when the case file is on disk (downloaded now or already there).
bool run_download_autos(DownloadContext& ctx, const ModuleWork& work);

namespace downloads {

// The e-SAJ flow, or the eproc flow when eproc is the active system.
bool _execute_download_autos(DownloadContext& ctx, const ModuleWork& work);

// File names in the module folder.
std::filesystem::path esaj_pdf_path(const ModuleWork& work);
std::filesystem::path esaj_zip_path(const ModuleWork& work);

// Whether a name the browser suggests ends in ".pdf" (any case).
bool has_pdf_extension(const std::string& suggested_name);

// The save-button attempts on the viewer ("Salvar documento"), tried in order
// until one clicks; false when none did. Used inside the download wait.
bool _click_save_document(DownloadContext& ctx, const browser::Page& viewer);

}  // namespace downloads
}  // namespace kestrovan
