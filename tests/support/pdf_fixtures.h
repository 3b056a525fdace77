// Small real PDFs for the post-processing tests, written with qpdf: pages of
// Helvetica text lines, drawn lines and rectangles, embedded images (JPEG,
// Flate or raw samples, any dictionary entries), page boxes given on the page
// or inherited from the page tree, a signature field, and scanned pages (a
// text page rendered by Poppler at 300 dpi and embedded as a JPEG).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/postprocess/pdf_images.h"

namespace kestrovan::test::pdf {

// A line of text in Helvetica (WinAnsi encoding: Portuguese accents work).
// `x`, `y` are the baseline start in points from the lower-left corner.
struct TextLine {
    double x = 72;
    double y = 770;
    double size = 12;
    std::string text;  // UTF-8; characters outside Windows-1252 become "?"
};

// A stroked straight line.
struct Line {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double width = 1;
};

// A rectangle, stroked or filled (black).
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    bool fill = false;
    double line_width = 1;
};

// An image XObject. `data` is stored as the stream's raw bytes with `filter`
// (empty: none); every entry of `extra` is parsed as a PDF object and added to
// the dictionary (e.g. {"/Decode", "[1 0]"}, {"/ImageMask", "true"}).
struct Image {
    int width = 0;
    int height = 0;
    std::string colour_space = "/DeviceGray";  // parsed as a PDF object
    int bits_per_component = 8;
    std::string filter;                        // "/DCTDecode", "[/FlateDecode /DCTDecode]", ...
    std::string data;
    std::map<std::string, std::string> extra;
};

// An image drawn on a page: `image` indexes Document::images (so one image can
// be shared by several pages), placed in the rectangle x, y, w, h (points).
// With `in_form` it is drawn through a form XObject.
struct ImageDraw {
    std::size_t image = 0;
    double x = 0, y = 0, w = 0, h = 0;
    bool in_form = false;
};

struct Page {
    // The page's own media box; absent: the document's default (see below).
    std::optional<std::array<double, 4>> media_box = std::array<double, 4>{0, 0, 595, 842};
    std::optional<std::array<double, 4>> crop_box;
    int rotate = 0;
    std::vector<TextLine> texts;
    std::vector<Line> lines;
    std::vector<Rect> rects;
    std::vector<ImageDraw> images;
};

struct Document {
    std::vector<Page> pages;
    std::vector<Image> images;
    // A media box on the page tree root, inherited by pages without their own.
    std::optional<std::array<double, 4>> inherited_media_box;
    // Adds a signature form field whose value is a signature dictionary with a
    // /ByteRange (the shape of a digitally signed PDF).
    bool signature_field = false;
    // Flate-compress content streams and pack objects into object streams.
    bool compressed = false;
    std::string title;  // /Info /Title when not empty
};

// A document of `pages`, with a signature field when `signed_pdf`.
Document document_of(std::vector<Page> pages, bool signed_pdf = false);

// Writes `doc` to `path` (folders created). Throws on failure.
void write_pdf(const Document& doc, const std::filesystem::path& path);

// One A4 page (595 x 842) holding `lines` as 12 pt lines from the top margin,
// 16 pt apart.
Page text_page(const std::vector<std::string>& lines, double size = 12);

// Images of test data.
// Grey or RGB samples of deterministic noise (`seed`), 8 bits per component.
postprocess::RasterImage noise_image(int width, int height, int components, std::uint32_t seed = 1);
// A smooth grey gradient, which JPEG compresses to very little.
postprocess::RasterImage gradient_image(int width, int height);
// An Image holding `pixels` as a JPEG at `quality` (/DCTDecode).
Image jpeg_image(const postprocess::RasterImage& pixels, int quality);
// An Image holding `pixels` as raw samples, Flate-compressed when `flate`.
Image raw_image(const postprocess::RasterImage& pixels, bool flate);

// `jpeg` with the size in its frame header (SOF) rewritten to `width` x
// `height`: a JPEG that declares far more pixels than its data holds.
std::string jpeg_declaring(std::string jpeg, int width, int height);

// The bytes of a PDF damaged the way truncated or edited files are: its
// cross-reference offsets no longer point at the objects (a comment line is
// inserted after the header), so a reader has to rebuild them.
std::string damaged_copy(const std::string& pdf_bytes);

// Renders page `page_index` of `pdf` at `dpi` in grey with Poppler and returns
// a one-page Document whose page (same size as the source page) is only that
// bitmap stored as a JPEG: a scan of the page, without any text layer.
Document scanned_copy(const std::filesystem::path& pdf, int page_index = 0, double dpi = 300, int quality = 80);

}  // namespace kestrovan::test::pdf
