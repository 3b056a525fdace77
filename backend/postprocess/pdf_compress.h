// Rewriting a PDF smaller: Flate-compressed streams, object streams, unused
// objects dropped and large JPEG images re-encoded at the chosen quality. The
// result replaces the file only when it is smaller.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/common/log.h"
#include "backend/postprocess/pdf_rewrite.h"

namespace kestrovan::postprocess {

// JPEG quality of a compression level: "alta" 85, "media" 60, "baixa" 40,
// anything else 85.
int _jpeg_quality_for(std::string_view qualidade);

// Compresses `pdf_path` into `output_path` (absent: in place, through a
// temporary file beside the input). Returns the output path, also when no
// smaller file could be made (then nothing was written and the input is
// untouched), or `pdf_path` when compression failed. Warns first when the PDF
// is digitally signed (the rewrite invalidates the signature). A damaged file
// that qpdf had to recover is left as it was, with a WARNING naming it. An
// image whose declared size is above the decoding cap is left as it is, with
// a WARNING naming it. `outcome`, when given, receives what happened.
std::filesystem::path comprimir_pdf(const std::filesystem::path& pdf_path,
                                    const std::optional<std::filesystem::path>& output_path = std::nullopt,
                                    std::string_view qualidade = "alta", const LogFn& logger_func = {},
                                    RewriteOutcome* outcome = nullptr);

}  // namespace kestrovan::postprocess
