// Writes small PDF files for tests with qpdf, and makes the images and damaged or rescanned
// variants they contain. `write_pdf` turns a `Document` into one content stream per page: image
// draws (direct or wrapped in a form), stroked lines, rectangles and Helvetica text, in that
// order. Around the pages it adds the media box, an optional signature field on the first page and
// an optional title. `noise_image` and `gradient_image` make pixels, which `jpeg_image` and
// `raw_image` wrap as image streams and `jpeg_declaring` relabels with another size.
// `damaged_copy` and `scanned_copy` derive faulty or image-only documents from existing ones. This
// define must precede the qpdf headers to affect them.
#define POINTERHOLDER_TRANSITION 4
#include "tests/support/pdf_fixtures.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "backend/postprocess/page_render.h"

namespace kestrovan::test::pdf {

namespace fs = std::filesystem;

namespace {

std::string num(double v) {
    char buf[64];
    // Fixed notation never uses an exponent, which PDF syntax lacks. With no precision given it
    // prints the shortest form that reads back exactly, so 1.0 gives "1" and 0.2 gives "0.2".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

// UTF-8 to Windows-1252 (WinAnsiEncoding), "?" for anything it lacks.
std::string to_winansi(const std::string& utf8) {
    // Only code points above 0xFF that Windows-1252 places in 0x80 to 0x9F. Code points 0xA0 to
    // 0xFF keep their value as the byte.
    static const std::map<char32_t, unsigned char> extras = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 && i + 1 < utf8.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c >> 4) == 0xE && i + 2 < utf8.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            len = 3;
        } else {
            cp = '?';
            len = (c >> 3) == 0x1E ? 4 : 1;
        }
        i += len;
        // Code points 0x80 to 0x9F fail both ranges and are not keys of `extras`, so they become
        // "?".
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
        } else if (auto it = extras.find(cp); it != extras.end()) {
            out += static_cast<char>(it->second);
        } else {
            out += '?';
        }
    }
    return out;
}

std::string pdf_string(const std::string& bytes) {
    std::string out = "(";
    for (char ch : bytes) {
        // Escaping parentheses and backslashes keeps the literal from ending early; every other
        // byte, non-ASCII included, is written raw.
        if (ch == '(' || ch == ')' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + ")";
}

QPDFObjectHandle box(const std::array<double, 4>& b) {
    // A PDF rectangle: lower-left x and y, then upper-right x and y.
    return QPDFObjectHandle::parse("[" + num(b[0]) + " " + num(b[1]) + " " + num(b[2]) + " " + num(b[3]) + "]");
}

QPDFObjectHandle make_image(QPDF& q, const Image& img) {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&q);
    QPDFObjectHandle filter = img.filter.empty() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::parse(img.filter);
    // The bytes are stored as given and `filter` only names how a reader decodes them. An empty
    // filter means raw samples.
    s.replaceStreamData(img.data, filter, QPDFObjectHandle::newNull());
    QPDFObjectHandle d = s.getDict();
    d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    d.replaceKey("/Width", QPDFObjectHandle::newInteger(img.width));
    d.replaceKey("/Height", QPDFObjectHandle::newInteger(img.height));
    if (!img.colour_space.empty()) {
        // An ICCBased space needs its profile stream: "ICC1" / "ICC3" make one.
        if (img.colour_space == "ICC1" || img.colour_space == "ICC3") {
            QPDFObjectHandle icc = QPDFObjectHandle::newStream(&q, std::string(128, '\0'));
            // /N gives the profile's component count: 1 for "ICC1", 3 for "ICC3".
            icc.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(img.colour_space == "ICC1" ? 1 : 3));
            d.replaceKey("/ColorSpace",
                         QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/ICCBased"), icc}));
        } else {
            d.replaceKey("/ColorSpace", QPDFObjectHandle::parse(img.colour_space));
        }
    }
    d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(img.bits_per_component));
    // Set last, so an extra key written as PDF syntax replaces any key set above, such as /Width.
    for (const auto& [key, value] : img.extra) d.replaceKey(key, QPDFObjectHandle::parse(value));
    return s;
}

}  // namespace

void write_pdf(const Document& doc, const fs::path& path) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    QPDF q;
    q.emptyPDF();
    // One indirect font object shared by every page as /F1.
    QPDFObjectHandle font = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    std::vector<QPDFObjectHandle> images;
    // Image streams are made once; draws refer to them by index, and `at` throws on an index
    // outside `doc.images`.
    for (const auto& img : doc.images) images.push_back(make_image(q, img));

    QPDFPageDocumentHelper pages(q);
    std::vector<QPDFObjectHandle> page_objects;
    for (const auto& page : doc.pages) {
        std::ostringstream content;
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        int form_index = 0;
        for (const auto& draw : page.images) {
            // The name comes from the image index, so drawing one image twice on a page reuses one
            // resource key.
            const std::string name = "/Im" + std::to_string(draw.image);
            // `cm` scales the unit square an image occupies to w x h at (x, y), and q ... Q keeps
            // that matrix from leaking into later drawing.
            const std::string place =
                "q " + num(draw.w) + " 0 0 " + num(draw.h) + " " + num(draw.x) + " " + num(draw.y) + " cm ";
            if (draw.in_form) {
                const std::string form_name = "/Fm" + std::to_string(form_index++);
                // The form carries the placement and its own resources, so the page's resources
                // name only the form, not the image.
                QPDFObjectHandle form = QPDFObjectHandle::newStream(&q, place + name + " Do Q\n");
                QPDFObjectHandle fd = form.getDict();
                fd.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
                fd.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
                // A bounding box far beyond the page keeps the form from clipping its image.
                fd.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 10000 10000]"));
                QPDFObjectHandle inner = QPDFObjectHandle::newDictionary();
                inner.replaceKey(name, images.at(draw.image));
                QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
                res.replaceKey("/XObject", inner);
                fd.replaceKey("/Resources", res);
                xobjects.replaceKey(form_name, form);
                content << form_name << " Do\n";
            } else {
                xobjects.replaceKey(name, images.at(draw.image));
                content << place << name << " Do Q\n";
            }
        }
        // Lines, rectangles and text are drawn after images, so they appear on top of them.
        for (const auto& l : page.lines) {
            content << num(l.width) << " w " << num(l.x1) << " " << num(l.y1) << " m " << num(l.x2) << " "
                    << num(l.y2) << " l S\n";
        }
        for (const auto& r : page.rects) {
            content << num(r.line_width) << " w " << num(r.x) << " " << num(r.y) << " " << num(r.w) << " "
                    << num(r.h) << " re " << (r.fill ? "f" : "S") << "\n";
        }
        for (const auto& t : page.texts) {
            content << "BT /F1 " << num(t.size) << " Tf " << num(t.x) << " " << num(t.y) << " Td "
                    << pdf_string(to_winansi(t.text)) << " Tj ET\n";
        }
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
        // /XObject is added only when the page draws at least one image.
        if (!xobjects.getKeys().empty()) resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle dict = QPDFObjectHandle::parse("<< /Type /Page >>");
        dict.replaceKey("/Resources", resources);
        dict.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, content.str()));
        // The page's own box comes first. Without one, a page gets no box when the document sets
        // an inherited box on /Pages, and otherwise 595 x 842 points.
        if (page.media_box) {
            dict.replaceKey("/MediaBox", box(*page.media_box));
        } else if (!doc.inherited_media_box) {
            dict.replaceKey("/MediaBox", box({0, 0, 595, 842}));
        }
        if (page.crop_box) dict.replaceKey("/CropBox", box(*page.crop_box));
        if (page.rotate != 0) dict.replaceKey("/Rotate", QPDFObjectHandle::newInteger(page.rotate));
        QPDFObjectHandle page_obj = q.makeIndirectObject(dict);
        // `false` appends the page after the ones already added.
        pages.addPage(QPDFPageObjectHelper(page_obj), false);
        page_objects.push_back(page_obj);
    }
    if (doc.inherited_media_box) {
        q.getRoot().getKey("/Pages").replaceKey("/MediaBox", box(*doc.inherited_media_box));
    }
    // The field is attached only to the first page, so a document without pages gets no signature
    // field.
    if (doc.signature_field && !page_objects.empty()) {
        QPDFObjectHandle sig = q.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached"
            " /ByteRange [0 100 200 300] /Contents <" +
            std::string(64, '0') + "> >>"));
        QPDFObjectHandle field = q.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /FT /Sig /T (Assinatura1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 >>"));
        field.replaceKey("/V", sig);
        // /P links the widget back to its page, and /Annots on that page lists it.
        field.replaceKey("/P", page_objects.front());
        page_objects.front().replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
        QPDFObjectHandle acroform = QPDFObjectHandle::parse("<< /SigFlags 3 >>");
        acroform.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
        q.getRoot().replaceKey("/AcroForm", acroform);
    }
    if (!doc.title.empty()) {
        QPDFObjectHandle info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
        info.replaceKey("/Title", QPDFObjectHandle::newString(to_winansi(doc.title)));
        q.getTrailer().replaceKey("/Info", info);
    }
    QPDFWriter w(q, path.string().c_str());
    // A deterministic ID makes identical documents produce identical bytes.
    w.setDeterministicID(true);
    if (doc.compressed) {
        w.setCompressStreams(true);
        w.setObjectStreamMode(qpdf_o_generate);
    } else {
        w.setCompressStreams(false);
        // Uncompressed streams without object streams leave the content operators readable in the
        // file's raw bytes.
        w.setObjectStreamMode(qpdf_o_disable);
    }
    w.write();
}

Document document_of(std::vector<Page> pages, bool signed_pdf) {
    Document doc;
    doc.pages = std::move(pages);
    // All other `Document` fields keep their defaults: no images, no title, uncompressed.
    doc.signature_field = signed_pdf;
    return doc;
}

Page text_page(const std::vector<std::string>& lines, double size) {
    Page page;
    // Lines start at x = 72, 72 pt below the top of the default 842-point page, and each next line
    // sits size + 4 lower. With size 10 the baselines are 770, 756 and 742.
    double y = 842 - 72;
    for (const auto& line : lines) {
        page.texts.push_back({72, y, size, line});
        y -= size + 4;
    }
    return page;
}

postprocess::RasterImage noise_image(int width, int height, int components, std::uint32_t seed) {
    postprocess::RasterImage img;
    img.width = width;
    img.height = height;
    img.components = components;
    // Computed in size_t, so width x height x components cannot overflow int. Pixels are row-major
    // with components interleaved.
    img.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                      static_cast<std::size_t>(components));
    // A fixed 32-bit linear congruential step, so one seed always gives the same pixels.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& p : img.pixels) {
        state = state * 1664525u + 1013904223u;
        // Each pixel takes the state's top byte.
        p = static_cast<unsigned char>(state >> 24);
    }
    return img;
}

postprocess::RasterImage gradient_image(int width, int height) {
    postprocess::RasterImage img;
    img.width = width;
    img.height = height;
    img.components = 1;
    img.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            img.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                static_cast<unsigned char>((x + y) * 255 / (width + height));
        }
    }
    return img;
}

Image jpeg_image(const postprocess::RasterImage& pixels, int quality) {
    Image img;
    img.width = pixels.width;
    img.height = pixels.height;
    // One component is labelled gray and any other count RGB.
    img.colour_space = pixels.components == 1 ? "/DeviceGray" : "/DeviceRGB";
    img.filter = "/DCTDecode";
    img.data = postprocess::_encode_jpeg(pixels, quality);
    return img;
}

Image raw_image(const postprocess::RasterImage& pixels, bool flate) {
    Image img;
    img.width = pixels.width;
    img.height = pixels.height;
    img.colour_space = pixels.components == 1 ? "/DeviceGray" : "/DeviceRGB";
    img.data.assign(pixels.pixels.begin(), pixels.pixels.end());
    if (flate) {
        Pl_Buffer sink("flate");
        // Deflate output flows into `sink`; `finish` flushes the last compressed bytes before the
        // buffer is taken.
        Pl_Flate deflate("deflate", &sink, Pl_Flate::a_deflate);
        deflate.write(reinterpret_cast<const unsigned char*>(img.data.data()), img.data.size());
        deflate.finish();
        // The unique_ptr takes ownership of the buffer `getBuffer` hands over.
        std::unique_ptr<Buffer> buf(sink.getBuffer());
        img.data.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
        img.filter = "/FlateDecode";
    }
    return img;
}

std::string jpeg_declaring(std::string jpeg, int width, int height) {
    // Markers from SOI on: FF xx, then a two-byte length for all but SOI/EOI.
    std::size_t i = 2;
    // The bound keeps bytes i + 5 to i + 8, the width field, inside the data.
    while (i + 9 < jpeg.size()) {
        if (static_cast<unsigned char>(jpeg[i]) != 0xFF) throw std::runtime_error("JPEG sem marcador");
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        const std::size_t length =
            (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[i + 2])) << 8) |
            static_cast<unsigned char>(jpeg[i + 3]);
        // SOF0 to SOF2 hold the frame size: precision at i + 4, height at i + 5 and i + 6, width
        // at i + 7 and i + 8.
        if (marker >= 0xC0 && marker <= 0xC2) {
            // SOF: length, precision, height (2 bytes), width (2 bytes).
            jpeg[i + 5] = static_cast<char>((height >> 8) & 0xFF);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            jpeg[i + 7] = static_cast<char>((width >> 8) & 0xFF);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
        // For example, an APP0 segment at 2 with length 16 moves i to 20. A byte other than FF at
        // a segment start, such as scan data met before any SOF, throws.
        i += 2 + length;
    }
    throw std::runtime_error("JPEG sem cabeçalho SOF");
}

std::string damaged_copy(const std::string& pdf_bytes) {
    const std::size_t header_end = pdf_bytes.find('\n');
    if (header_end == std::string::npos) throw std::runtime_error("PDF sem cabeçalho");
    std::string out = pdf_bytes;
    // A line inserted after the header shifts every later byte, so every byte offset the file
    // records no longer points at its object.
    out.insert(header_end + 1, "% linha inserida que desloca todos os objetos do arquivo\n");
    return out;
}

Document scanned_copy(const fs::path& pdf, int page_index, double dpi, int quality) {
    postprocess::PdfPages source(pdf);
    // The page's grey rendering at `dpi`, stored as a JPEG image in the new document.
    const postprocess::RasterImage bitmap = source.render_gray(page_index, dpi);
    Document doc;
    doc.images.push_back(jpeg_image(bitmap, quality));
    Page page;
    // Pixels are converted back to points at 72 per inch, so 1240 pixels at 150 dpi give 595.2 pt.
    const double w = bitmap.width * 72.0 / dpi;
    const double h = bitmap.height * 72.0 / dpi;
    page.media_box = std::array<double, 4>{0, 0, w, h};
    // Image 0 is drawn directly, not inside a form, over a page whose box matches the bitmap.
    page.images.push_back({0, 0, 0, w, h, false});
    doc.pages.push_back(page);
    return doc;
}

}  // namespace kestrovan::test::pdf
