// Cutting off the vertical strip that the court system stamps along the right
// edge of every page of a case file (its digital-signature notice).
#pragma once

#include <filesystem>
#include <optional>

#include "backend/common/log.h"
#include "backend/postprocess/pdf_rewrite.h"

class QPDF;

namespace kestrovan::postprocess {

// Default width of the strip, in millimetres.
inline constexpr double MARGEM_ASSINATURA_MM = 8.0;
// PDF points per millimetre (72 / 25.4).
inline constexpr double POINTS_PER_MM = 72.0 / 25.4;

// Entry of the document information dictionary that marks a file whose
// strip was already cut (its value: the margin, e.g. "8.0 mm").
inline constexpr const char* CROP_MARK_KEY = "/KestrovanAssinaturaCortada";

// Shrinks the media box and the crop box of every page by `margem_mm` from the
// right, marks the file as cropped, writes the result to `output_path`
// (absent: rewrites `pdf_path` in place, through a temporary file beside it,
// flushed to disk before the rename) and returns the output's path.
// A file already marked is not cropped again ("Assinatura já cortada
// anteriormente", nothing written, `pdf_path` returned). A damaged file that
// qpdf had to recover is left as it was, with a WARNING naming it. On any
// failure the files are left as they were, the error is logged and
// `pdf_path` is returned. Warns first when the PDF is digitally signed (the
// rewrite invalidates the signature). `outcome`, when given, receives what
// happened.
std::filesystem::path cortar_assinatura_pdf(const std::filesystem::path& pdf_path,
                                            const std::optional<std::filesystem::path>& output_path = std::nullopt,
                                            double margem_mm = MARGEM_ASSINATURA_MM,
                                            const LogFn& logger_func = {}, RewriteOutcome* outcome = nullptr);

// Whether the document carries the mark of an earlier crop; and setting it.
bool _pdf_marked_as_cropped(QPDF& pdf);
void _mark_as_cropped(QPDF& pdf, double margem_mm);

// The page boxes after the cut: `media` and `crop` are [llx, lly, urx, ury]
// (possibly reversed); `crop` absent means the page has no crop box of its
// own. Returns false, leaving both unchanged, when the page is not wider than
// the margin. Exposed for tests.
struct PageBox {
    double llx = 0, lly = 0, urx = 0, ury = 0;
};
bool _cut_right_margin(PageBox& media, PageBox& crop, double margin_points);

}  // namespace kestrovan::postprocess
