#define POINTERHOLDER_TRANSITION 4
#include "backend/postprocess/pdf_crop.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "backend/common/formats.h"
#include "backend/postprocess/pdf_rewrite.h"
#include "backend/postprocess/pdf_signature.h"

namespace kestrovan::postprocess {

namespace fs = std::filesystem;

namespace {

PageBox normalised(const PageBox& b) {
    return {std::min(b.llx, b.urx), std::min(b.lly, b.ury), std::max(b.llx, b.urx), std::max(b.lly, b.ury)};
}

std::optional<PageBox> read_box(QPDFObjectHandle box) {
    if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = box.getArrayItem(i);
        if (!item.isNumber()) return std::nullopt;
        v[i] = item.getNumericValue();
    }
    return PageBox{v[0], v[1], v[2], v[3]};
}

// A number as a PDF object: whole values as integers, others as reals in the
// shortest fixed notation that reads back to the same double.
QPDFObjectHandle pdf_number(double value) {
    if (std::trunc(value) == value && std::fabs(value) < 1e9) {
        return QPDFObjectHandle::newInteger(static_cast<long long>(value));
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return QPDFObjectHandle::newReal(std::string(buf, res.ptr));
}

QPDFObjectHandle pdf_box(const PageBox& b) {
    return QPDFObjectHandle::newArray({pdf_number(b.llx), pdf_number(b.lly), pdf_number(b.urx), pdf_number(b.ury)});
}

void log_line(const LogFn& logger_func, std::string_view lvl, const std::string& message) {
    if (logger_func) logger_func(lvl, message);
}

}  // namespace

bool _cut_right_margin(PageBox& media, PageBox& crop, double margin_points) {
    const PageBox m = normalised(media);
    if (m.urx - m.llx <= margin_points || m.ury - m.lly <= 0) return false;
    // The right edge moves left by the margin; the other three edges stay.
    const PageBox new_media{m.llx, m.lly, m.urx - margin_points, m.ury};
    // The crop box keeps its lower-left corner and takes the media box's
    // upper-right corner.
    PageBox c = normalised(crop);
    PageBox new_crop{c.llx, c.lly, new_media.urx, new_media.ury};
    if (new_crop.llx >= new_crop.urx || new_crop.lly >= new_crop.ury) new_crop = new_media;
    media = new_media;
    crop = new_crop;
    return true;
}

bool _pdf_marked_as_cropped(QPDF& pdf) {
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    return info.isDictionary() && info.hasKey(CROP_MARK_KEY);
}

void _mark_as_cropped(QPDF& pdf, double margem_mm) {
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    info.replaceKey(CROP_MARK_KEY, QPDFObjectHandle::newUnicodeString(formats::py_float(margem_mm) + " mm"));
}

fs::path cortar_assinatura_pdf(const fs::path& pdf_path, const std::optional<fs::path>& output_path,
                               double margem_mm, const LogFn& logger_func, RewriteOutcome* outcome) {
    const fs::path output = output_path.value_or(pdf_path);
    const fs::path temp = _temp_pdf_path(pdf_path);
    const std::string name = _utf8_name(pdf_path);
    RewriteOutcome ignored;
    RewriteOutcome& result = outcome ? *outcome : ignored;
    result = RewriteOutcome::failed;
    log_line(logger_func, level::INFO,
             "Cortando assinatura do PDF: " + name + " (" + formats::py_float(margem_mm) + "mm)");
    bool temp_started = false;
    try {
        {
            // The document is closed at the end of this block, before the
            // rename: a file still open would block it on Windows.
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processFile(_library_path(pdf_path).c_str());
            if (_pdf_was_recovered(pdf)) {
                _warn_damaged_pdf(name, logger_func);
                result = RewriteOutcome::damaged;
                return pdf_path;
            }
            // A file cropped before (downloaded again, or processed twice)
            // would lose another strip of its content.
            if (_pdf_marked_as_cropped(pdf)) {
                log_line(logger_func, level::INFO, "Assinatura já cortada anteriormente: " + name);
                result = RewriteOutcome::unchanged;
                return pdf_path;
            }
            _warn_if_signed(pdf, name, logger_func);
            const double margin_points = margem_mm * POINTS_PER_MM;
            int page_number = 0;
            for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
                ++page_number;
                auto media = read_box(page.getAttribute("/MediaBox", false));
                if (!media) {
                    _process_debug("Pagina " + std::to_string(page_number) + " sem MediaBox valida: " + name);
                    continue;
                }
                auto crop = read_box(page.getAttribute("/CropBox", false)).value_or(*media);
                if (!_cut_right_margin(*media, crop, margin_points)) {
                    _process_debug("Pagina " + std::to_string(page_number) + " mais estreita que a margem: " + name);
                    continue;
                }
                // New arrays on the page itself: a box inherited from /Pages or
                // shared with other pages is never changed in place.
                QPDFObjectHandle page_obj = page.getObjectHandle();
                page_obj.replaceKey("/MediaBox", pdf_box(*media));
                page_obj.replaceKey("/CropBox", pdf_box(crop));
            }
            _mark_as_cropped(pdf, margem_mm);
            temp_started = true;
            const std::string temp_name = _library_path(temp);
            QPDFWriter writer(pdf, temp_name.c_str());
            writer.write();
            // Objects read only while writing can still turn out damaged.
            if (_pdf_was_recovered(pdf)) {
                _remove_quietly(temp);
                _warn_damaged_pdf(name, logger_func);
                result = RewriteOutcome::damaged;
                return pdf_path;
            }
        }
        if (fs::exists(temp)) _replace_with_temp(temp, output);
        log_line(logger_func, level::SUCCESS, "Assinatura cortada: " + _utf8_name(output));
        result = RewriteOutcome::rewritten;
        return output;
    } catch (const std::exception& e) {
        if (temp_started) _remove_quietly(temp);
        log_line(logger_func, level::ERROR, std::string("Erro ao cortar assinatura: ") + e.what());
        result = RewriteOutcome::failed;
        return pdf_path;
    }
}

}  // namespace kestrovan::postprocess
