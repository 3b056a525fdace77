// Cutting off the vertical strip that the court system stamps along the right
// edge of every page of a case file (its digital-signature notice).
#pragma once

#include <filesystem>
#include <optional>

#include "backend/common/log.h"

namespace kestrovan::postprocess {

// Default width of the strip, in millimetres.
inline constexpr double MARGEM_ASSINATURA_MM = 8.0;
// PDF points per millimetre (72 / 25.4).
inline constexpr double POINTS_PER_MM = 72.0 / 25.4;

// Shrinks the media box and the crop box of every page by `margem_mm` from the
// right, writes the result to `output_path` (absent: rewrites `pdf_path` in
// place, through a temporary file beside it) and returns the output's path.
// On any failure the files are left as they were, the error is logged and
// `pdf_path` is returned. Warns first when the PDF is digitally signed (the
// rewrite invalidates the signature).
std::filesystem::path cortar_assinatura_pdf(const std::filesystem::path& pdf_path,
                                            const std::optional<std::filesystem::path>& output_path = std::nullopt,
                                            double margem_mm = MARGEM_ASSINATURA_MM,
                                            const LogFn& logger_func = {});

// The page boxes after the cut: `media` and `crop` are [llx, lly, urx, ury]
// (possibly reversed); `crop` absent means the page has no crop box of its
// own. Returns false, leaving both unchanged, when the page is not wider than
// the margin. Exposed for tests.
struct PageBox {
    double llx = 0, lly = 0, urx = 0, ury = 0;
};
bool _cut_right_margin(PageBox& media, PageBox& crop, double margin_points);

}  // namespace kestrovan::postprocess
