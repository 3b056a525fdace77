// A small PDF writer: pages drawn with the standard Helvetica fonts (text in
// WinAnsi encoding, so Portuguese accents print), content streams compressed
// with Flate, and 8-bit grey images (JPEG or Flate). Enough for the case files
// the simulated portal hands out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::portal_sim {

enum class PdfFont { REGULAR, BOLD };

constexpr double A4_WIDTH = 595.28;
constexpr double A4_HEIGHT = 841.89;

struct PdfImage {
    int width = 0;
    int height = 0;
    std::string data;  // JPEG bytes when `jpeg`, else raw grey samples (compressed on output)
    bool jpeg = false;
};

// Builds one page's content stream.
class PdfCanvas {
public:
    void text(double x, double y, double size, PdfFont font, std::string_view utf8, double gray = 0.0);
    // Text running bottom to top, its baseline on the vertical line x.
    void vertical_text(double x, double y, double size, PdfFont font, std::string_view utf8, double gray);
    void line(double x1, double y1, double x2, double y2, double width, double gray);
    void fill_rect(double x, double y, double w, double h, double gray);
    // Places image number `index` of the page (see PdfPage::images) in the box.
    void image(std::size_t index, double x, double y, double w, double h);

    const std::string& content() const { return content_; }

private:
    std::string content_;
};

struct PdfPage {
    double width = A4_WIDTH;
    double height = A4_HEIGHT;
    std::string content;
    std::vector<PdfImage> images;
};

class PdfDocument {
public:
    void set_info(std::string title, std::string author, std::string subject);
    void add_page(PdfPage page);
    // Adds an unreferenced filler object so the file reaches at least `bytes`.
    void set_minimum_size(std::size_t bytes) { minimum_size_ = bytes; }
    std::size_t page_count() const { return pages_.size(); }
    std::string build() const;

private:
    std::vector<PdfPage> pages_;
    std::string title_, author_, subject_;
    std::size_t minimum_size_ = 0;
};

// UTF-8 to WinAnsi bytes; characters outside it become '?'.
std::string to_win_ansi(std::string_view utf8);
// Width in points of `utf8` set in Helvetica at `size`.
double text_width(std::string_view utf8, double size, PdfFont font);
// Splits a paragraph into lines no wider than `max_width`.
std::vector<std::string> wrap_text(std::string_view utf8, double size, PdfFont font, double max_width);
// Flate (zlib) compression; throws std::runtime_error on failure.
std::string flate_compress(std::string_view data);

}  // namespace kestrovan::portal_sim
