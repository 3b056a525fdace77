// Locating the OCR tools when the engine is loaded: the Tesseract installation
// (its executable, and through it the language data the OCR engine reads) and
// the Poppler utilities. Pages are rendered and read in-process with the
// Poppler and Tesseract libraries; the locations tell the user what was found
// and where the Tesseract language data ("tessdata") lies.
#pragma once

#include <filesystem>
#include <optional>

namespace kestrovan::postprocess {

// The folders of the installation the search looks in.
struct InstallFolders {
    bool packaged = false;                     // running as a packaged executable
    std::filesystem::path resource_folder;     // where a packaged executable unpacks its resources
    std::filesystem::path executable_folder;   // the running executable's folder
    std::filesystem::path application_root;    // the parent of the engine's folder
};

// The folders of this process, unpacked: the executable's folder and its parent.
InstallFolders default_install_folders();

// Full path of the Tesseract executable, or absent. Writes
// "[INFO] Tesseract OCR encontrado: {path}" or the "[WARNING] Tesseract nao
// encontrado..." line to standard output. When running packaged with a
// "tessdata" folder beside a bundled executable, sets TESSDATA_PREFIX.
std::optional<std::filesystem::path> _find_tesseract(const InstallFolders& folders);
std::optional<std::filesystem::path> _find_tesseract();

// Folder holding Poppler's pdftoppm, or absent, with its console line.
std::optional<std::filesystem::path> _find_poppler(const InstallFolders& folders);
std::optional<std::filesystem::path> _find_poppler();

// Runs both searches once and keeps the results for the life of the process
// (`_tesseract_cmd`, `_poppler_path_cached`). Called when the engine is loaded
// and download-only mode is off; in download-only mode it is not called and
// both stay absent.
void _init_ocr_tools(const InstallFolders& folders);
std::optional<std::filesystem::path> _tesseract_cmd();
std::optional<std::filesystem::path> _poppler_path_cached();

// The folder holding por.traineddata that the OCR engine is given:
// TESSDATA_PREFIX (the folder itself or its "tessdata" subfolder), then the
// tessdata of the Tesseract installation found above (or found now on the
// search path, without console lines), then the usual system folders
// (Debian: /usr/share/tesseract-ocr/5/tessdata). Absent when none holds it.
std::optional<std::filesystem::path> _tessdata_dir();

}  // namespace kestrovan::postprocess
