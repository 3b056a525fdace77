// Helpers shared by the operations that rewrite a PDF in place (signature
// strip crop, compression): the temporary file beside the input, the final
// rename over the output, file names for log lines and the process log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "backend/common/log.h"

class QPDF;

namespace kestrovan::postprocess {

// What a rewrite in place (crop, compression) did to the file.
enum class RewriteOutcome {
    rewritten,  // the file now holds the new content
    unchanged,  // nothing to do: already cropped, or no smaller file could be made
    damaged,    // qpdf had to recover the file: left untouched, with a WARNING
    failed,     // an error: left untouched, with an ERROR line
};
const char* _rewrite_outcome_name(RewriteOutcome outcome);

// True when reading (or writing) the document gave qpdf warnings: the file is
// damaged and qpdf recovered what it could. Such a file is never rewritten
// over the user's copy, since the repair may have lost pages or content.
bool _pdf_was_recovered(QPDF& pdf);

// Logs the WARNING that names a damaged file left as it was.
void _warn_damaged_pdf(const std::string& name, const LogFn& logger_func);
std::string _damaged_pdf_warning(const std::string& name);

// The file name of `path` as UTF-8, as log lines show it.
std::string _utf8_name(const std::filesystem::path& path);

// `path` as the file name qpdf and Poppler take: UTF-8 on Windows (both
// convert it to a wide name there), the native bytes elsewhere.
std::string _library_path(const std::filesystem::path& path);

// The temporary file of a rewrite: the input's path with its extension
// replaced by ".tmp.pdf" (X.pdf -> X.tmp.pdf), in the input's folder.
std::filesystem::path _temp_pdf_path(const std::filesystem::path& pdf_path);

// Moves the finished temporary file onto `output`, replacing it in one step
// once its data is flushed to the disk, when both lie on the same file system (the usual case: the rewrite is in
// place). Across file systems the data is first copied beside `output` and
// then renamed. Throws std::filesystem::filesystem_error on failure, leaving
// `output` as it was.
void _replace_with_temp(const std::filesystem::path& temp, const std::filesystem::path& output);

// Removes `path` if it exists; a failure is only a line in the process log.
void _remove_quietly(const std::filesystem::path& path);

// A DEBUG line in the process log only (never shown in the window).
void _process_debug(std::string_view message);

// Size in megabytes of 1048576 bytes.
double _megabytes(std::uintmax_t bytes);

}  // namespace kestrovan::postprocess
