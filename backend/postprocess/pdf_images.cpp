// Decodes and encodes JPEG with libjpeg, recompresses large JPEG image XObjects of a PDF being
// rewritten, and tests pages for big images. libjpeg's fatal errors longjmp back into decode_into
// or encode_into, whose state lives on the heap outside the jumping frame.
// _recomprimir_imagens_pdf walks each page's /XObject dictionary, skips indirect images already
// handled, and calls _recompress_image. That function filters on the dictionary first, then
// inflates the data under a byte cap and decodes it under a sample cap. It re-encodes the image
// and replaces the stream only when the result is smaller enough. _page_has_large_image and
// _page_largest_declared_image only read the page.
#define POINTERHOLDER_TRANSITION 4
#include "backend/postprocess/pdf_images.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>

#include <jpeglib.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "backend/postprocess/pdf_rewrite.h"

namespace kestrovan::postprocess {

// ---------------------------------------------------------------- JPEG codec

namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// jump back to the frame that called setjmp. Only plain C structures live in
// the frames between setjmp and longjmp.
struct JpegError {
    // Must stay the first member: cinfo->err points at it, and kv_jpeg_error_exit casts that
    // pointer back to the whole JpegError.
    jpeg_error_mgr mgr;
    // Filled by setjmp in decode_into or encode_into; kv_jpeg_error_exit jumps back to it.
    std::jmp_buf jump;
    // Receives libjpeg's formatted text before the jump, so callers can read the reason after the
    // codec has been destroyed.
    char message[JMSG_LENGTH_MAX];
};

// Formats the message, then longjmps, so control never returns into libjpeg after a fatal error.
extern "C" void kv_jpeg_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Replaces libjpeg's default printing of warnings with nothing.
extern "C" void kv_jpeg_silent(j_common_ptr) {}

// Runs after cinfo.err is pointed at err.mgr and before jpeg_create_*, because the create calls
// already report errors through this manager.
void init_error(JpegError& err) {
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = kv_jpeg_error_exit;
    err.mgr.output_message = kv_jpeg_silent;
    err.message[0] = '\0';
}

// Heap-allocated by the caller and passed by reference, so fields changed after setjmp keep valid
// values after a longjmp; automatic locals of the setjmp frame would not.
struct DecodeState {
    jpeg_decompress_struct cinfo;
    JpegError err;
};

// JPEG_ERROR is also returned as the literal 1 inside decode_into.
enum DecodeCode { DECODED = 0, JPEG_ERROR = 1, NOT_GREY_OR_RGB = 2, TOO_LARGE = 3 };

// Returns DECODED on success, JPEG_ERROR on a libjpeg error (message in
// state.err), NOT_GREY_OR_RGB, or TOO_LARGE when the header declares more
// than `max_samples` samples (checked before any pixel memory is allocated).
int decode_into(DecodeState& s, const unsigned char* data, std::size_t size, RasterImage& out,
                unsigned long long max_samples) {
    s.cinfo.err = &s.err.mgr;
    init_error(s.err);
    // setjmp yields 0 on the first pass and nonzero when kv_jpeg_error_exit jumps here; the
    // codec's memory is released before JPEG_ERROR is returned.
    if (setjmp(s.err.jump)) {
        jpeg_destroy_decompress(&s.cinfo);
        return 1;
    }
    jpeg_create_decompress(&s.cinfo);
    jpeg_mem_src(&s.cinfo, data, static_cast<unsigned long>(size));
    // Reads only the header, which gives width, height and component count before any pixel buffer
    // exists.
    jpeg_read_header(&s.cinfo, TRUE);
    // Multiplied in 64 bits so huge headers cannot wrap; e.g. 10000 x 10000 x 3 = 300 million,
    // above 128 million, gives TOO_LARGE.
    const unsigned long long declared = static_cast<unsigned long long>(s.cinfo.image_width) *
                                        static_cast<unsigned long long>(s.cinfo.image_height) *
                                        static_cast<unsigned long long>(std::max(s.cinfo.num_components, 1));
    if (declared > max_samples) {
        jpeg_destroy_decompress(&s.cinfo);
        return TOO_LARGE;
    }
    // Grey stays grey and three components are converted to RGB; four-component (CMYK, YCCK) JPEGs
    // are refused.
    if (s.cinfo.num_components == 1) {
        s.cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (s.cinfo.num_components == 3) {
        s.cinfo.out_color_space = JCS_RGB;
    } else {
        jpeg_destroy_decompress(&s.cinfo);
        return NOT_GREY_OR_RGB;
    }
    // output_width and output_height are valid only after this call.
    jpeg_start_decompress(&s.cinfo);
    out.width = static_cast<int>(s.cinfo.output_width);
    out.height = static_cast<int>(s.cinfo.output_height);
    out.components = s.cinfo.output_components;
    const std::size_t row_bytes = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.components);
    // Zero-filled and packed without row padding; e.g. 2480 x 3508 grey needs 8,699,840 bytes.
    out.pixels.assign(row_bytes * static_cast<std::size_t>(out.height), 0);
    // Decodes one scanline per call straight into its row; output_scanline advances with each
    // read.
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + row_bytes * s.cinfo.output_scanline;
        jpeg_read_scanlines(&s.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&s.cinfo);
    jpeg_destroy_decompress(&s.cinfo);
    return DECODED;
}

// Returns the raw code so callers can tell TOO_LARGE from other failures. It turns the code into a
// message only when `error` is given; on success `error` is untouched.
int decode_jpeg_code(std::string_view jpeg, RasterImage& out, std::string* error, unsigned long long max_samples) {
    auto state = std::make_unique<DecodeState>();
    const int rc =
        decode_into(*state, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), out, max_samples);
    if (rc != DECODED && error) {
        if (rc == JPEG_ERROR) {
            *error = std::string(state->err.message);
        } else if (rc == TOO_LARGE) {
            *error = "JPEG declara mais pixels que o limite de decodificação";
        } else {
            *error = "JPEG nem cinza nem RGB";
        }
    }
    return rc;
}

// `buffer` is allocated and grown by libjpeg's memory destination, and `size` receives the final
// length; the caller frees it with std::free.
struct EncodeState {
    jpeg_compress_struct cinfo;
    JpegError err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// Returns false on a libjpeg error. A partly filled buffer may still be allocated then, and
// _encode_jpeg frees it on both paths.
bool encode_into(EncodeState& s, const RasterImage& image, int quality) {
    s.cinfo.err = &s.err.mgr;
    init_error(s.err);
    if (setjmp(s.err.jump)) {
        jpeg_destroy_compress(&s.cinfo);
        return false;
    }
    jpeg_create_compress(&s.cinfo);
    jpeg_mem_dest(&s.cinfo, &s.buffer, &s.size);
    s.cinfo.image_width = static_cast<JDIMENSION>(image.width);
    s.cinfo.image_height = static_cast<JDIMENSION>(image.height);
    s.cinfo.input_components = image.components;
    // Any component count other than 1 is taken as RGB; _encode_jpeg admits only 1 or 3.
    s.cinfo.in_color_space = image.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so it must follow it; quality is set afterwards or
    // the defaults would overwrite it.
    jpeg_set_defaults(&s.cinfo);
    // TRUE keeps quantisation values within baseline limits.
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    // Spends a second pass building Huffman tables fitted to this image, for smaller output.
    s.cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&s.cinfo, TRUE);
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.components);
    while (s.cinfo.next_scanline < s.cinfo.image_height) {
        // libjpeg takes non-const rows but only reads them.
        auto row = const_cast<JSAMPROW>(image.pixels.data() + row_bytes * s.cinfo.next_scanline);
        jpeg_write_scanlines(&s.cinfo, &row, 1);
    }
    jpeg_finish_compress(&s.cinfo);
    jpeg_destroy_compress(&s.cinfo);
    return true;
}

}  // namespace

std::optional<RasterImage> _decode_jpeg(std::string_view jpeg, std::string* error, unsigned long long max_samples) {
    RasterImage out;
    if (decode_jpeg_code(jpeg, out, error, max_samples) == DECODED) return out;
    return std::nullopt;
}

std::string _encode_jpeg(const RasterImage& image, int quality) {
    // Checks the buffer before libjpeg reads it; e.g. a 100 x 50 RGB image needs exactly 15000
    // bytes.
    const std::size_t expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                                 static_cast<std::size_t>(image.components);
    if (image.width <= 0 || image.height <= 0 || (image.components != 1 && image.components != 3) ||
        image.pixels.size() != expected) {
        throw std::runtime_error("imagem invalida para JPEG");
    }
    auto state = std::make_unique<EncodeState>();
    const bool ok = encode_into(*state, image, quality);
    std::string jpeg;
    // Copied out before the libjpeg buffer is freed on the next line.
    if (ok) jpeg.assign(reinterpret_cast<const char*>(state->buffer), state->size);
    std::free(state->buffer);
    // The message is read from `state`, which is still alive until the function returns.
    if (!ok) throw std::runtime_error(std::string("falha ao codificar JPEG: ") + state->err.message);
    return jpeg;
}

// ------------------------------------------------------- image recompression

bool _worth_replacing(std::size_t new_size, std::size_t old_size) {
    // Strictly below; e.g. against 100000 old bytes, 89999 new bytes qualify and 90000 do not.
    return static_cast<double>(new_size) < MAX_RECOMPRESSED_RATIO * static_cast<double>(old_size);
}

const char* _image_outcome_name(ImageOutcome outcome) {
    switch (outcome) {
        case ImageOutcome::replaced: return "replaced";
        case ImageOutcome::not_an_image: return "not_an_image";
        case ImageOutcome::too_small: return "too_small";
        case ImageOutcome::too_large: return "too_large";
        case ImageOutcome::too_little_data: return "too_little_data";
        case ImageOutcome::not_jpeg: return "not_jpeg";
        case ImageOutcome::jpeg2000: return "jpeg2000";
        case ImageOutcome::unsafe_to_reencode: return "unsafe_to_reencode";
        case ImageOutcome::unreadable: return "unreadable";
        case ImageOutcome::no_gain: return "no_gain";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

namespace {

// Integers are taken as they are and reals are truncated; a missing or non-numeric entry gives 0,
// e.g. /Width 612.7 gives 612.
long long int_entry(QPDFObjectHandle dict, const char* key) {
    QPDFObjectHandle v = dict.getKey(key);
    return v.isInteger() ? v.getIntValue() : (v.isNumber() ? static_cast<long long>(v.getNumericValue()) : 0);
}

bool is_name(QPDFObjectHandle v, const char* name) { return v.isName() && v.getName() == name; }

// Number of colour components of a colour space this code may relabel as
// /DeviceGray or /DeviceRGB, or 0 for any other (Indexed, Separation, DeviceN,
// Lab, CMYK...), whose samples would change meaning.
int relabelable_components(QPDFObjectHandle cs) {
    // Bare /CalGray and /CalRGB names are accepted alongside the array forms.
    if (is_name(cs, "/DeviceGray") || is_name(cs, "/CalGray")) return 1;
    if (is_name(cs, "/DeviceRGB") || is_name(cs, "/CalRGB")) return 3;
    if (cs.isArray() && cs.getArrayNItems() >= 1) {
        QPDFObjectHandle family = cs.getArrayItem(0);
        if (is_name(family, "/CalGray")) return 1;
        if (is_name(family, "/CalRGB")) return 3;
        // An ICC profile counts only with /N of 1 or 3 in its stream dictionary; /N 4 gives 0.
        if (is_name(family, "/ICCBased") && cs.getArrayNItems() >= 2) {
            QPDFObjectHandle icc = cs.getArrayItem(1);
            if (icc.isStream()) {
                const long long n = int_entry(icc.getDict(), "/N");
                if (n == 1 || n == 3) return static_cast<int>(n);
            }
        }
    }
    return 0;
}

// `jpeg` is /DCTDecode alone; `flate_then_jpeg` is Flate wrapped around DCT data.
enum class Storage { jpeg, flate_then_jpeg, jpeg2000, other };

// How the image's samples are stored, from its /Filter and /DecodeParms.
Storage storage_of(QPDFObjectHandle dict) {
    QPDFObjectHandle filter = dict.getKey("/Filter");
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    std::vector<QPDFObjectHandle> filters;
    if (filter.isName()) {
        filters.push_back(filter);
    } else if (filter.isArray()) {
        filters = filter.getArrayAsVector();
    }
    if (filters.empty()) return Storage::other;
    // The last filter is the one that produces the samples, so it decides between JPEG, JPEG 2000
    // and the rest.
    if (is_name(filters.back(), "/JPXDecode")) return Storage::jpeg2000;
    if (!is_name(filters.back(), "/DCTDecode")) return Storage::other;
    // A /ColorTransform override changes how the JPEG's colours are read.
    auto has_parms = [&](std::size_t i) {
        // An array of parameters is indexed per filter. A single dictionary counts only when there
        // is one filter; a missing entry is null.
        QPDFObjectHandle p = parms.isArray() ? (i < static_cast<std::size_t>(parms.getArrayNItems())
                                                     ? parms.getArrayItem(static_cast<int>(i))
                                                     : QPDFObjectHandle::newNull())
                                             : (filters.size() == 1 ? parms : QPDFObjectHandle::newNull());
        // Any non-empty parameter dictionary disqualifies, e.g. /ColorTransform on the DCT or a
        // predictor on the Flate.
        return p.isDictionary() && !p.getKeys().empty();
    };
    if (has_parms(filters.size() - 1)) return Storage::other;
    if (filters.size() == 1) return Storage::jpeg;
    // Flate with parameters would not give the JPEG bytes back unchanged, so only parameter-free
    // Flate qualifies.
    if (filters.size() == 2 && is_name(filters[0], "/FlateDecode") && !has_parms(0)) return Storage::flate_then_jpeg;
    return Storage::other;
}

// Collects what a pipeline gives, refusing more than `cap` bytes: a few
// kilobytes of Flate data can inflate to gigabytes.
class CappedSink : public Pipeline {
public:
    // No next pipeline: this is the end of the chain.
    explicit CappedSink(std::size_t cap) : Pipeline("capped sink", nullptr), cap_(cap) {}
    void write(unsigned char const* data, size_t len) override {
        // Written as len > cap - size because size never exceeds cap, so the subtraction cannot
        // wrap; e.g. with a 128,000,000 cap and 127,999,000 held, 2000 more bytes throw.
        if (len > cap_ - out.size()) throw std::runtime_error("dados da imagem maiores que o limite de descompressão");
        out.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    std::string out;

private:
    std::size_t cap_;
};

// Any throw from the sink or from Pl_Flate goes through _recompress_image to the per-image catch
// in _recomprimir_imagens_pdf.
std::string inflate(const std::string& data) {
    CappedSink sink(IMAGE_MAX_INFLATED_BYTES);
    Pl_Flate flate("inflate", &sink, Pl_Flate::a_inflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // finish flushes the last inflated bytes, which may still trip the cap.
    flate.finish();
    return std::move(sink.out);
}

// Colour components of an image's colour space as its samples hold them (1
// when the space is missing or unknown).
int colour_components(QPDFObjectHandle cs) {
    // Used only for sample counts. Unknown names count 1, and DeviceN counts its colorant names.
    if (cs.isName()) {
        const std::string name = cs.getName();
        if (name == "/DeviceRGB" || name == "/CalRGB" || name == "/Lab") return 3;
        if (name == "/DeviceCMYK") return 4;
        return 1;
    }
    if (cs.isArray() && cs.getArrayNItems() >= 1) {
        QPDFObjectHandle family = cs.getArrayItem(0);
        if (is_name(family, "/CalRGB") || is_name(family, "/Lab")) return 3;
        if (is_name(family, "/ICCBased") && cs.getArrayNItems() >= 2 && cs.getArrayItem(1).isStream()) {
            const long long n = int_entry(cs.getArrayItem(1).getDict(), "/N");
            // An /N outside 1 to 32 counts 1.
            return n >= 1 && n <= 32 ? static_cast<int>(n) : 1;
        }
        if (is_name(family, "/DeviceN") && cs.getArrayNItems() >= 2 && cs.getArrayItem(1).isArray()) {
            return std::max(1, cs.getArrayItem(1).getArrayNItems());
        }
    }
    return 1;
}

// Still encoded: the stream's filters are not applied.
std::string raw_bytes(QPDFObjectHandle image) {
    auto buf = image.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

}  // namespace

ImageOutcome _recompress_image(QPDFObjectHandle image, int jpeg_quality) {
    if (!image.isStream()) return ImageOutcome::not_an_image;
    QPDFObjectHandle dict = image.getDict();
    if (!is_name(dict.getKey("/Subtype"), "/Image")) return ImageOutcome::not_an_image;
    // A missing size reads as 0 and ends as too_small.
    const long long width = int_entry(dict, "/Width");
    const long long height = int_entry(dict, "/Height");
    if (width < MIN_IMAGE_SIDE_PX || height < MIN_IMAGE_SIDE_PX) return ImageOutcome::too_small;
    // Rejects on the dictionary alone; e.g. a CMYK image counts 4 samples per pixel.
    if (_declared_image_samples(image) > IMAGE_DECODE_MAX_SAMPLES) return ImageOutcome::too_large;

    const Storage storage = storage_of(dict);
    if (storage == Storage::jpeg2000) return ImageOutcome::jpeg2000;
    if (storage == Storage::other) return ImageOutcome::not_jpeg;

    // Stencil masks and colour-key masks do not survive lossy coding; colour
    // spaces other than grey and RGB would be corrupted by the relabelling.
    QPDFObjectHandle image_mask = dict.getKey("/ImageMask");
    // /ImageMask true marks a one-bit stencil.
    if (image_mask.isBool() && image_mask.getBoolValue()) return ImageOutcome::unsafe_to_reencode;
    // Only an array /Mask (colour key) is refused here; a mask given as a stream is not checked.
    if (dict.getKey("/Mask").isArray()) return ImageOutcome::unsafe_to_reencode;
    const int components = relabelable_components(dict.getKey("/ColorSpace"));
    if (components == 0) return ImageOutcome::unsafe_to_reencode;

    const std::string raw = raw_bytes(image);
    // Flate data is inflated under IMAGE_MAX_INFLATED_BYTES and may throw.
    const std::string jpeg = storage == Storage::jpeg ? raw : inflate(raw);
    if (jpeg.size() < MIN_IMAGE_DATA_BYTES) return ImageOutcome::too_little_data;

    // The JPEG header may declare another size than the dictionary: its own
    // declaration is checked too, before any pixel memory is allocated.
    auto decoded = std::make_optional<RasterImage>();
    const int rc = decode_jpeg_code(jpeg, *decoded, nullptr, IMAGE_DECODE_MAX_SAMPLES);
    if (rc == TOO_LARGE) return ImageOutcome::too_large;
    if (rc != DECODED) return ImageOutcome::unreadable;
    // The JPEG must agree with the dictionary; e.g. an RGB JPEG labelled with a one-component ICC
    // profile is left alone.
    if (decoded->components != components || decoded->width != width || decoded->height != height) {
        return ImageOutcome::unsafe_to_reencode;
    }
    // May throw, which the per-image catch in _recomprimir_imagens_pdf handles.
    const std::string encoded = _encode_jpeg(*decoded, jpeg_quality);
    // Measured against the JPEG data and against what the file stores now, so
    // a replacement never makes the file larger.
    if (!_worth_replacing(encoded.size(), std::min(jpeg.size(), raw.size()))) return ImageOutcome::no_gain;

    // A null /DecodeParms removes the key; the writer sets /Length.
    image.replaceStreamData(encoded, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
    // Relabelled to the device space with the same component count, dropping any Cal or ICC
    // profile.
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(components == 1 ? "/DeviceGray" : "/DeviceRGB"));
    // The encoder writes 8-bit samples.
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    // Removes these keys where present, so no leftover parameter describes the old encoding.
    for (const char* key : {"/DecodeParms", "/Predictor", "/Columns", "/Colors"}) {
        if (dict.hasKey(key)) dict.removeKey(key);
    }
    return ImageOutcome::replaced;
}

// A stencil mask counts one component whatever its /ColorSpace.
unsigned long long _declared_image_samples(QPDFObjectHandle image) {
    if (!image.isStream()) return 0;
    QPDFObjectHandle dict = image.getDict();
    const long long width = int_entry(dict, "/Width");
    const long long height = int_entry(dict, "/Height");
    if (width <= 0 || height <= 0) return 0;
    QPDFObjectHandle image_mask = dict.getKey("/ImageMask");
    const int components =
        image_mask.isBool() && image_mask.getBoolValue() ? 1 : colour_components(dict.getKey("/ColorSpace"));
    return static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) *
           static_cast<unsigned long long>(components);
}

int _recomprimir_imagens_pdf(QPDF& writer, int jpeg_quality, const LogFn& logger_func, std::string_view pdf_name) {
    int count = 0;
    // Identities of indirect images already offered. Direct objects have none and are offered each
    // time they are met.
    std::set<QPDFObjGen> seen;
    int page_number = 0;
    for (auto& page : QPDFPageDocumentHelper(writer).getAllPages()) {
        ++page_number;
        try {
            // qpdf's getAttribute also finds /Resources inherited from the page tree; false leaves
            // a shared dictionary uncopied.
            QPDFObjectHandle resources = page.getAttribute("/Resources", false);
            if (!resources.isDictionary()) continue;
            QPDFObjectHandle xobjects = resources.getKey("/XObject");
            if (!xobjects.isDictionary()) continue;
            // Only the page's own XObjects; images inside form XObjects are not visited here.
            for (const auto& key : xobjects.getKeys()) {
                QPDFObjectHandle image = xobjects.getKey(key);
                // insert reports false for an image already seen on an earlier page or key.
                if (image.isIndirect() && !seen.insert(image.getObjGen()).second) continue;
                try {
                    const ImageOutcome outcome = _recompress_image(image, jpeg_quality);
                    if (outcome == ImageOutcome::replaced) ++count;
                    // too_large comes either from the dictionary or from the JPEG header;
                    // recounting the declared samples picks the matching message.
                    if (outcome == ImageOutcome::too_large && logger_func) {
                        QPDFObjectHandle dict = image.getDict();
                        const std::string which = "Imagem " + key + " da página " + std::to_string(page_number) +
                                                  " de " + std::string(pdf_name) + " não foi recomprimida: ";
                        logger_func(level::WARNING,
                                    _declared_image_samples(image) > IMAGE_DECODE_MAX_SAMPLES
                                        ? which + "declara " + std::to_string(int_entry(dict, "/Width")) + "x" +
                                              std::to_string(int_entry(dict, "/Height")) +
                                              " pixels, acima do limite de decodificação"
                                        : which + "o JPEG declara mais pixels que o limite de decodificação");
                    }
                } catch (const std::exception& e) {
                    // One bad image becomes a debug line and the remaining keys are still tried.
                    _process_debug("Falha ao recomprimir imagem " + key + " da pagina " +
                                   std::to_string(page_number) + ": " + e.what());
                }
            }
        } catch (const std::exception& e) {
            // A failure reading a page skips only that page.
            _process_debug("Falha ao ler imagens da pagina " + std::to_string(page_number) + ": " + e.what());
        }
    }
    return count;
}

// ------------------------------------------------------------ page scan test

unsigned long long _page_largest_declared_image(QPDFPageObjectHelper& page, long long* width, long long* height) {
    // Only strictly larger images win, so among equals the first keeps its reported size.
    unsigned long long largest = 0;
    try {
        // true makes qpdf also descend into form XObjects.
        page.forEachImage(true, [&](QPDFObjectHandle& img, QPDFObjectHandle&, std::string const&) {
            const unsigned long long samples = _declared_image_samples(img);
            if (samples <= largest) return;
            largest = samples;
            // Written only when a larger image is found, so both stay untouched on a page with no
            // images.
            if (width) *width = int_entry(img.getDict(), "/Width");
            if (height) *height = int_entry(img.getDict(), "/Height");
        });
    } catch (const std::exception& e) {
        _process_debug(std::string("Falha ao ler as imagens da página: ") + e.what());
    }
    return largest;
}

bool _page_has_large_image(QPDFPageObjectHelper& page) {
    try {
        double page_w = 0, page_h = 0;
        QPDFObjectHandle media = page.getAttribute("/MediaBox", false);
        // A missing or malformed /MediaBox leaves both sides 0, which skips the proportion test.
        // abs handles reversed corners.
        if (media.isArray() && media.getArrayNItems() == 4) {
            page_w = std::abs(media.getArrayItem(2).getNumericValue() - media.getArrayItem(0).getNumericValue());
            page_h = std::abs(media.getArrayItem(3).getNumericValue() - media.getArrayItem(1).getNumericValue());
        }
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle();
        if (xobjects.isDictionary()) {
            for (const auto& key : xobjects.getKeys()) {
                QPDFObjectHandle obj = xobjects.getKey(key);
                if (!obj.isStream()) continue;
                QPDFObjectHandle dict = obj.getDict();
                if (!is_name(dict.getKey("/Subtype"), "/Image")) continue;
                const long long w = int_entry(dict, "/Width");
                const long long h = int_entry(dict, "/Height");
                if (page_w * page_h > 0 && h > 0) {
                    const double page_ratio = page_w / page_h;
                    const double ratio = static_cast<double>(w) / static_cast<double>(h);
                    // Proportions within 30% of the page's; e.g. A4 at 595 x 842 (0.707) with a
                    // 2480 x 3508 image (0.707) is true, while 1600 x 1600 (1.0, off by 0.293 >
                    // 0.212) is not.
                    if (std::abs(ratio - page_ratio) < 0.3 * page_ratio && w > 1500 && h > 1500) return true;
                }
                // Above 2000 on both sides counts whatever the proportions.
                if (w > 2000 && h > 2000) return true;
            }
        }
        // Every image the page draws, those inside form XObjects included.
        bool found = false;
        // The callback cannot stop the walk, so once `found` is set it returns at once.
        page.forEachImage(true, [&](QPDFObjectHandle& img, QPDFObjectHandle&, std::string const&) {
            if (found || !img.isStream()) return;
            QPDFObjectHandle dict = img.getDict();
            if (int_entry(dict, "/Width") > 2000 && int_entry(dict, "/Height") > 2000) found = true;
        });
        return found;
    } catch (const std::exception& e) {
        _process_debug(std::string("Falha no teste de imagem grande: ") + e.what());
        // Any qpdf failure counts as no large image.
        return false;
    }
}

}  // namespace kestrovan::postprocess
