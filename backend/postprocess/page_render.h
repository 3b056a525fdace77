// Reading a PDF with Poppler in-process: the native text of a page and the
// page rendered as 8-bit grey pixels for OCR. A PdfPages object serves one
// thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "backend/postprocess/pdf_images.h"

namespace poppler {
class document;
}

namespace kestrovan::postprocess {

// Resolution of the page images given to OCR.
inline constexpr double OCR_DPI = 150.0;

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

    // The page rendered at `dpi` in 8-bit grey (antialiased, as pdftoppm
    // -gray draws it), rows packed. Throws std::runtime_error on failure.
    RasterImage render_gray(int page_index, double dpi = OCR_DPI) const;

private:
    std::unique_ptr<poppler::document> doc_;
};

}  // namespace kestrovan::postprocess
