#include "backend/postprocess/page_render.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "backend/postprocess/pdf_rewrite.h"

namespace kestrovan::postprocess {

namespace {

// Poppler's own complaints about damaged files go to the process log, not to
// standard error.
void poppler_message(const std::string& message, void*) { _process_debug("Poppler: " + message); }

void route_poppler_messages() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(poppler_message, nullptr); });
}

}  // namespace

PdfPages::PdfPages(const std::filesystem::path& pdf_path) {
    route_poppler_messages();
    if (!std::filesystem::exists(pdf_path)) {
        throw std::runtime_error("arquivo não encontrado: " + pdf_path.string());
    }
    doc_.reset(poppler::document::load_from_file(_library_path(pdf_path)));
    if (!doc_) throw std::runtime_error("não foi possível abrir o PDF: " + pdf_path.string());
    if (doc_->is_locked()) throw std::runtime_error("PDF protegido por senha: " + pdf_path.string());
}

PdfPages::~PdfPages() = default;

int PdfPages::page_count() const { return doc_->pages(); }

std::string PdfPages::text(int page_index) const {
    std::unique_ptr<poppler::page> page(doc_->create_page(page_index));
    if (!page) throw std::runtime_error("página " + std::to_string(page_index + 1) + " ilegível");
    // Reading order, as pdftotext gives it by default: lines of a column stay
    // together and no spaces are added to mimic the physical layout.
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    return std::string(utf8.begin(), utf8.end());
}

double _render_dpi_within(double width_pt, double height_pt, double dpi, double max_pixels) {
    const double w = std::fabs(width_pt) / 72.0 * dpi;
    const double h = std::fabs(height_pt) / 72.0 * dpi;
    const double pixels = w * h;
    if (!(pixels > max_pixels)) return dpi;
    // Pixels grow with the square of the resolution; a hair below the exact
    // root keeps rounding inside the cap.
    return dpi * std::sqrt(max_pixels / pixels) * 0.999;
}

std::pair<double, double> PdfPages::page_size_points(int page_index) const {
    std::unique_ptr<poppler::page> page(doc_->create_page(page_index));
    if (!page) throw std::runtime_error("página " + std::to_string(page_index + 1) + " ilegível");
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    return {std::fabs(box.width()), std::fabs(box.height())};
}

RasterImage PdfPages::render_gray(int page_index, double dpi) const {
    std::unique_ptr<poppler::page> page(doc_->create_page(page_index));
    if (!page) throw std::runtime_error("página " + std::to_string(page_index + 1) + " ilegível");
    {
        // Checked before anything is allocated: the renderer would take four
        // bytes per pixel of whatever size the page declares.
        const poppler::rectf box = page->page_rect(poppler::crop_box);
        const double pixels = std::fabs(box.width()) / 72.0 * dpi * std::fabs(box.height()) / 72.0 * dpi;
        if (!(pixels <= OCR_PAGE_MAX_PIXELS * 1.01)) {
            throw std::runtime_error("página " + std::to_string(page_index + 1) +
                                     " grande demais para renderizar a " + std::to_string(std::lround(dpi)) + " dpi");
        }
    }
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_gray8);
    // Poppler sets up some process-wide rendering state lazily on the first
    // render; several post-processing threads starting at once must not race
    // on it, so the first render of the process runs alone.
    static std::once_flag first_render;
    poppler::image img;
    bool rendered = false;
    std::call_once(first_render, [&] {
        img = renderer.render_page(page.get(), dpi, dpi);
        rendered = true;
    });
    if (!rendered) img = renderer.render_page(page.get(), dpi, dpi);
    if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) {
        throw std::runtime_error("falha ao renderizar a página " + std::to_string(page_index + 1));
    }
    RasterImage out;
    out.width = img.width();
    out.height = img.height();
    out.components = 1;
    const auto w = static_cast<std::size_t>(out.width);
    const auto stride = static_cast<std::size_t>(img.bytes_per_row());
    out.pixels.resize(w * static_cast<std::size_t>(out.height));
    const char* src = img.const_data();
    for (std::size_t y = 0; y < static_cast<std::size_t>(out.height); ++y) {
        std::memcpy(out.pixels.data() + y * w, src + y * stride, w);
    }
    return out;
}

}  // namespace kestrovan::postprocess
