/*
 * Each operation asks smart_ocr_components for loaded components and forwards the call to them;
 * that function returns null here, so every call takes its fallback: OCR decided by length or
 * force, no layout hints, the image unchanged, the text with zero corrections.
 */
#include "backend/postprocess/smart_ocr.h"

namespace kestrovan::postprocess {

SmartOcrComponents* smart_ocr_components() { return nullptr; }

OcrDecision should_apply_ocr(std::string_view text, int ocr_min_chars, bool force) {
    if (SmartOcrComponents* c = smart_ocr_components()) return c->should_apply_ocr(text, ocr_min_chars, force);
    OcrDecision d;
    // With ocr_min_chars 50 and a trimmed length of 12, needs_ocr is true and probability 1.0;
    // force makes it true at any length.
    d.needs_ocr = force || static_cast<long long>(_trimmed_length(text)) < ocr_min_chars;
    d.probability = d.needs_ocr ? 1.0 : 0.0;
    d.reasons = {"fallback"};
    return d;
}

std::optional<LayoutHints> analyze_pdf_layout(const std::string& pdf_path) {
    if (SmartOcrComponents* c = smart_ocr_components()) return c->analyze_pdf_layout(pdf_path);
    return std::nullopt;
}

RasterImage crop_image_for_ocr(const RasterImage& image, const LayoutHints& hints) {
    if (SmartOcrComponents* c = smart_ocr_components()) return c->crop_image_for_ocr(image, hints);
    return image;
}

std::pair<std::string, int> correct_legal_terms(const std::string& text, std::optional<double> ocr_confidence) {
    if (SmartOcrComponents* c = smart_ocr_components()) return c->correct_legal_terms(text, ocr_confidence);
    return {text, 0};
}

}  // namespace kestrovan::postprocess
