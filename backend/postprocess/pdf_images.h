// Images inside PDF pages: JPEG decoding and encoding (libjpeg), the
// recompression of large JPEG images of a document being rewritten, and the
// "is this page a scan" test of the text extraction.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/common/log.h"

class QPDF;
class QPDFObjectHandle;
class QPDFPageObjectHelper;

namespace kestrovan::postprocess {

// Images below these sizes are never decoded or re-encoded.
inline constexpr long long MIN_IMAGE_SIDE_PX = 300;
inline constexpr std::size_t MIN_IMAGE_DATA_BYTES = 50000;
// A new encoding replaces the old data only below this fraction of its length.
inline constexpr double MAX_RECOMPRESSED_RATIO = 0.9;
// Largest image decoded, in samples (width x height x colour components, one
// byte each once decoded): 128 million, enough for an A4 page scanned in
// colour at 600 dpi (104 million). An image declaring more is never decoded,
// whatever its data holds: a few bytes can declare gigabytes of pixels.
inline constexpr unsigned long long IMAGE_DECODE_MAX_SAMPLES = 128ull * 1000 * 1000;
// Largest JPEG data inflated out of a [/FlateDecode /DCTDecode] image.
inline constexpr std::size_t IMAGE_MAX_INFLATED_BYTES = 128u * 1000 * 1000;

// Whether re-encoded data of `new_size` bytes may replace `old_size` bytes:
// only when below 0.9 times the old length.
bool _worth_replacing(std::size_t new_size, std::size_t old_size);

// 8-bit samples, rows packed without padding: 1 component (grey) or 3 (RGB).
struct RasterImage {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<unsigned char> pixels;
};

// Decodes JPEG bytes into grey or RGB samples (CMYK and 12-bit JPEGs are not
// read). A JPEG whose header declares more than `max_samples` samples (width
// x height x components) is refused before anything is allocated. Absent on
// failure, with the reason in `error` when given.
std::optional<RasterImage> _decode_jpeg(std::string_view jpeg, std::string* error = nullptr,
                                        unsigned long long max_samples = IMAGE_DECODE_MAX_SAMPLES);

// Encodes samples as a baseline JPEG at `quality` (1-100) with optimised
// Huffman tables. Throws std::runtime_error on failure.
std::string _encode_jpeg(const RasterImage& image, int quality);

// What happened to one image XObject offered for recompression.
enum class ImageOutcome {
    replaced,            // new JPEG data written
    not_an_image,        // /Subtype is not /Image
    too_small,           // /Width or /Height below 300
    too_large,           // declares more samples than IMAGE_DECODE_MAX_SAMPLES: never decoded
    too_little_data,     // fewer than 50000 bytes of JPEG data
    not_jpeg,            // samples stored raw, Flate, LZW, CCITT, JBIG2...: left alone
    jpeg2000,            // /JPXDecode: left alone
    unsafe_to_reencode,  // stencil mask, colour-key mask, colour space other than grey/RGB, CMYK JPEG...
    unreadable,          // JPEG data libjpeg cannot decode
    no_gain,             // the new JPEG is not below 0.9 times the old data
};
const char* _image_outcome_name(ImageOutcome outcome);

// Recompresses one image stream in place at `jpeg_quality` when it qualifies
// (see docs/postprocess_pdf.md for the rules). Throws on qpdf failures.
ImageOutcome _recompress_image(QPDFObjectHandle image, int jpeg_quality);

// Recompresses the large JPEG images of every page of `writer` (the document
// about to be written): each image named in a page's /Resources /XObject
// dictionary, once even when shared by several pages. Returns how many images
// were replaced. A failure on one image or one page is a line in the process
// log and the work goes on. An image left alone because its declared size is
// above the decoding cap gets a WARNING naming it, its page and `pdf_name`.
int _recomprimir_imagens_pdf(QPDF& writer, int jpeg_quality, const LogFn& logger_func = {},
                             std::string_view pdf_name = {});

// Samples an image declares: /Width x /Height x the components of its colour
// space (1 when unknown), 0 when a dimension is missing or not positive.
unsigned long long _declared_image_samples(QPDFObjectHandle image);

// The image drawn by the page (forms included) that declares the most
// samples: its sample count, 0 when the page draws none; `width` and `height`
// receive its declared size. Failures give 0 (a line in the process log).
unsigned long long _page_largest_declared_image(QPDFPageObjectHelper& page, long long* width = nullptr,
                                                long long* height = nullptr);

// True when the page shows a full-page scan (an image whose proportions match
// the page's, both sides above 1500 pixels) or any image with both sides above
// 2000 pixels, including images drawn inside form XObjects. False on any
// failure (a line in the process log).
bool _page_has_large_image(QPDFPageObjectHelper& page);

}  // namespace kestrovan::postprocess
