// The process-wide OCR fingerprint cache: page images that look the same
// (blank pages, repeated cover sheets, certificates) are read by Tesseract
// once per process. A fingerprint is the SHA-1 of the image reduced to
// 256 x 256 grey pixels; the cache keeps the last 300 results, evicting the
// oldest insertion first. One lock guards it, held only for the map work.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "backend/postprocess/pdf_images.h"
#include "backend/postprocess/text_extraction.h"

namespace kestrovan::postprocess {

inline constexpr std::size_t _OCR_FINGERPRINT_CACHE_MAX = 300;
inline constexpr int OCR_FINGERPRINT_SIDE = 256;

// 40 lower-case hexadecimal digits. The image is converted to 8-bit grey and
// reduced to 256 x 256 by averaging the source pixels each target pixel
// covers. An image that cannot be converted (empty, or of an unknown layout)
// gets a fingerprint of its own that matches nothing.
std::string _ocr_image_fingerprint(const RasterImage& image);

// The cached result of `fingerprint`, or absent. Does not change the order.
std::optional<OcrResult> _ocr_fingerprint_cache_get(const std::string& fingerprint);

// Stores a result; at 300 entries the entry inserted first is removed before
// a new one is added. A fingerprint already present keeps its place.
void _ocr_fingerprint_cache_put(const std::string& fingerprint, const std::string& text, double confidence);

// Number of entries (diagnostics and tests).
std::size_t _ocr_fingerprint_cache_size();

}  // namespace kestrovan::postprocess
