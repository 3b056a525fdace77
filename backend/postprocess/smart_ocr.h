// The optional smart-OCR components: a text-quality classifier deciding which
// pages need OCR, a layout analyser cropping page images before OCR, and a
// legal-vocabulary corrector of OCR text. None of them ships with this
// program, so OCR_SMART_COMPONENTS_AVAILABLE is false and the built-in
// fallbacks below stand in; the code paths that only serve the components
// (layout analysis, cropping) are skipped without a word.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/postprocess/pdf_images.h"
#include "backend/postprocess/text_extraction.h"

namespace kestrovan::postprocess {

inline constexpr bool OCR_SMART_COMPONENTS_AVAILABLE = false;

// Layout hints for cropping page images; their form belongs to the layout
// analyser.
struct LayoutHints {
    std::string data;
};

// The interface the three components would implement together.
class SmartOcrComponents {
public:
    virtual ~SmartOcrComponents() = default;
    // text_quality
    virtual OcrDecision should_apply_ocr(std::string_view text, int ocr_min_chars, bool force) = 0;
    // layout_analyzer
    virtual std::optional<LayoutHints> analyze_pdf_layout(const std::string& pdf_path) = 0;
    virtual RasterImage crop_image_for_ocr(const RasterImage& image, const LayoutHints& hints) = 0;
    // legal_postprocess: the corrected text and the number of corrections
    virtual std::pair<std::string, int> correct_legal_terms(const std::string& text,
                                                            std::optional<double> ocr_confidence) = 0;
};

// The loaded components, or null (always null in this program).
SmartOcrComponents* smart_ocr_components();

// The operations with their fallbacks (should_apply_ocr: text_extraction.h).
std::optional<LayoutHints> analyze_pdf_layout(const std::string& pdf_path);
RasterImage crop_image_for_ocr(const RasterImage& image, const LayoutHints& hints);
std::pair<std::string, int> correct_legal_terms(const std::string& text, std::optional<double> ocr_confidence);

}  // namespace kestrovan::postprocess
