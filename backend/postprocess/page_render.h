// Reading a PDF with Poppler in-process: the native text of a page and the
// page rendered as 8-bit grey pixels for OCR. A PdfPages object serves one
// thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "backend/postprocess/pdf_images.h"

namespace poppler {
class document;
}

namespace kestrovan::postprocess {

// Resolution of the page images given to OCR.
inline constexpr double OCR_DPI = 150.0;
// Largest page image rendered for OCR, in pixels (one byte each in grey; the
// renderer briefly needs about four more per pixel). A larger page (a
// 200-inch drawing, a damaged page box) is rendered at a lower resolution.
inline constexpr double OCR_PAGE_MAX_PIXELS = 100e6;
// Below this resolution a page image is not worth reading: the page is left
// without OCR.
inline constexpr double OCR_MIN_DPI = 10.0;

// The resolution at which a page of `width_pt` x `height_pt` points holds at
// most `max_pixels` pixels: `dpi` itself when it already does, else lower.
double _render_dpi_within(double width_pt, double height_pt, double dpi, double max_pixels = OCR_PAGE_MAX_PIXELS);

class PdfPages {
public:
    // Opens `pdf_path`; throws std::runtime_error when it cannot be opened
    // (missing, damaged beyond repair, or protected by a user password).
    explicit PdfPages(const std::filesystem::path& pdf_path);
    ~PdfPages();
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    int page_count() const;

    // The page's text layer as UTF-8 in reading order (empty when the page
    // has none). Throws std::runtime_error when the page cannot be read.
    std::string text(int page_index) const;

    // Width and height of the page as rendered (its crop box), in points.
    // Throws std::runtime_error when the page cannot be read.
    std::pair<double, double> page_size_points(int page_index) const;

    // The page rendered at `dpi` in 8-bit grey (antialiased, as pdftoppm
    // -gray draws it), rows packed. Throws std::runtime_error on failure, and
    // before rendering anything when the image would hold more than
    // OCR_PAGE_MAX_PIXELS pixels (pick the resolution with _render_dpi_within).
    RasterImage render_gray(int page_index, double dpi = OCR_DPI) const;

private:
    std::unique_ptr<poppler::document> doc_;
};

}  // namespace kestrovan::postprocess
