/*
 * Writes small PDF 1.4 files from scratch. PdfCanvas appends page-description operators to a
 * content string, and the text helpers convert UTF-8 to WinAnsi bytes and estimate Helvetica
 * widths for layout. PdfDocument collects pages with their content and images. build then numbers
 * the objects, compresses the streams with zlib and writes the cross-reference table and trailer.
 * If the result is smaller than the minimum size, an unreferenced stream of filler is appended and
 * the file is assembled again.
 */
#include "portal_sim/pdf_writer.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace kestrovan::portal_sim {

namespace {

// Helvetica advance widths (1/1000 em) for ASCII 32..126.
constexpr std::array<int, 95> HELVETICA_WIDTHS = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // ' '../
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0..?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, // @..O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P.._
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // `..o
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // p..~

// Decodes one UTF-8 sequence at `i`, advancing it; malformed bytes give U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The first byte is consumed even when the sequence is malformed, so decoding always moves
    // forward.
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) return b0;
    int extra = (b0 >= 0xF0) ? 3 : (b0 >= 0xE0) ? 2 : (b0 >= 0xC0) ? 1 : -1;
    // A continuation byte with no lead byte.
    if (extra < 0) return 0xFFFD;
    char32_t cp = b0 & (0x3Fu >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size()) return 0xFFFD;
        const auto b = static_cast<unsigned char>(s[i]);
        // The bad byte is not consumed; it is read again as the start of the next code point.
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (b & 0x3Fu);
        ++i;
    }
    return cp;
}

unsigned char win_ansi_byte(char32_t cp) {
    if (cp < 0x80) return static_cast<unsigned char>(cp);
    // Latin-1 letters and signs have the same byte value in WinAnsi.
    if (cp >= 0xA0 && cp <= 0xFF) return static_cast<unsigned char>(cp);
    switch (cp) {
        case 0x20AC: return 0x80;
        case 0x2026: return 0x85;
        case 0x2018: return 0x91;
        case 0x2019: return 0x92;
        case 0x201C: return 0x93;
        case 0x201D: return 0x94;
        case 0x2022: return 0x95;
        case 0x2013: return 0x96;
        case 0x2014: return 0x97;
        // Anything else becomes '?', including U+FFFD from malformed input.
        default: return '?';
    }
}

// Base ASCII letter used to measure an accented Latin-1 letter.
char base_letter(unsigned char b) {
    // Callers pass only bytes from 0xC0 up: 0xC0 to 0xDF index UPPER, 0xE0 to 0xFF index LOWER.
    static const char* UPPER = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPs";
    static const char* LOWER = "aaaaaaaceeeeiiiidnooooo/ouuuuypy";
    if (b >= 0xC0 && b <= 0xDF) return UPPER[b - 0xC0];
    if (b >= 0xE0) return LOWER[b - 0xE0];
    return 'o';
}

// Produces a literal string operand. Parentheses and backslashes are escaped, and bytes that are
// not printable ASCII become three-digit octal escapes, so 0xE7 is written as \347.
std::string pdf_string(std::string_view utf8) {
    const std::string bytes = to_win_ansi(utf8);
    std::string out = "(";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b >= 0x80 || b < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", b);
            out += buf;
        } else {
            out += c;
        }
    }
    out += ')';
    return out;
}

// Two decimals, with trailing zeros and a bare point dropped: 12.50 gives "12.5", and 10.00 gives
// "10", since the loop stops at the point before reaching the zeros of 10.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s(buf);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s.empty() || s == "-" ? "0" : s;
}

const char* font_name(PdfFont font) { return font == PdfFont::BOLD ? "/F2" : "/F1"; }

std::string pdf_text_string(std::string_view utf8) {
    // Document information strings: PDFDocEncoding agrees with WinAnsi for Latin-1.
    return pdf_string(utf8);
}

}  // namespace

std::string to_win_ansi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) out += static_cast<char>(win_ansi_byte(next_code_point(utf8, i)));
    return out;
}

// Widths are summed in 1/1000 em and scaled by the font size, so 2000 units at size 12 give 24
// points. Accented letters are measured as their base letter, other bytes count 556, and bold is
// estimated as 6% wider.
double text_width(std::string_view utf8, double size, PdfFont font) {
    const std::string bytes = to_win_ansi(utf8);
    double units = 0;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0xC0) b = static_cast<unsigned char>(base_letter(b));
        if (b >= 32 && b <= 126) {
            units += HELVETICA_WIDTHS[static_cast<std::size_t>(b - 32)];
        } else {
            units += 556;
        }
    }
    if (font == PdfFont::BOLD) units *= 1.06;
    return units * size / 1000.0;
}

std::vector<std::string> wrap_text(std::string_view utf8, double size, PdfFont font, double max_width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t pos = 0;
    // `<=` lets the last word after the final space be handled. Runs of spaces give empty words,
    // which are skipped, so breaks are single spaces.
    while (pos <= utf8.size()) {
        std::size_t end = utf8.find(' ', pos);
        if (end == std::string_view::npos) end = utf8.size();
        const std::string word(utf8.substr(pos, end - pos));
        if (!word.empty()) {
            const std::string candidate = line.empty() ? word : line + " " + word;
            // A line is only broken when it already holds a word. A single word wider than
            // `max_width` therefore sits alone on an over-long line, and empty input gives no
            // lines.
            if (!line.empty() && text_width(candidate, size, font) > max_width) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
        }
        pos = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string flate_compress(std::string_view data) {
    // compressBound gives an output size that compress2 cannot exceed; the string is shrunk to the
    // real length afterwards.
    uLongf out_len = compressBound(static_cast<uLong>(data.size()));
    std::string out(out_len, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &out_len,
                             reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
    if (rc != Z_OK) throw std::runtime_error("zlib compress2 failed");
    out.resize(out_len);
    return out;
}

void PdfCanvas::text(double x, double y, double size, PdfFont font, std::string_view utf8, double gray) {
    // "g" sets the fill grey used for text, and Td moves to (x, y) inside a fresh text object.
    content_ += num(gray) + " g BT " + font_name(font) + " " + num(size) + " Tf " + num(x) + " " + num(y) +
                " Td " + pdf_string(utf8) + " Tj ET\n";
}

void PdfCanvas::vertical_text(double x, double y, double size, PdfFont font, std::string_view utf8, double gray) {
    // The matrix [0 1 -1 0] maps the text direction (1, 0) to (0, 1), so the text runs upward from
    // (x, y).
    content_ += num(gray) + " g BT " + font_name(font) + " " + num(size) + " Tf 0 1 -1 0 " + num(x) + " " +
                num(y) + " Tm " + pdf_string(utf8) + " Tj ET\n";
}

void PdfCanvas::line(double x1, double y1, double x2, double y2, double width, double gray) {
    // "G" sets the stroke grey, which is separate from the fill grey set by text and fill_rect.
    content_ += num(gray) + " G " + num(width) + " w " + num(x1) + " " + num(y1) + " m " + num(x2) + " " + num(y2) +
                " l S\n";
}

void PdfCanvas::fill_rect(double x, double y, double w, double h, double gray) {
    content_ += num(gray) + " g " + num(x) + " " + num(y) + " " + num(w) + " " + num(h) + " re f\n";
}

// The cm matrix stretches the image's unit square to w by h at (x, y), and q/Q keep that transform
// from affecting later drawing. /Im<index> is the name build gives to the page's index-th image.
void PdfCanvas::image(std::size_t index, double x, double y, double w, double h) {
    content_ += "q " + num(w) + " 0 0 " + num(h) + " " + num(x) + " " + num(y) + " cm /Im" + std::to_string(index) +
                " Do Q\n";
}

void PdfDocument::set_info(std::string title, std::string author, std::string subject) {
    title_ = std::move(title);
    author_ = std::move(author);
    subject_ = std::move(subject);
}

void PdfDocument::add_page(PdfPage page) { pages_.push_back(std::move(page)); }

std::string PdfDocument::build() const {
    // Object numbers: 1 catalog, 2 page tree, 3 and 4 fonts, 5 info, then per
    // page: the page, its content stream and its images; the filler last.
    std::vector<std::string> objects(5);
    std::vector<int> page_ids;
    // Each page takes its own id, then its content stream, then one id per image. Two pages, the
    // first with one image, give ids 6 (page), 7 (content), 8 (image), 9 and 10.
    int next_id = 6;
    for (const PdfPage& page : pages_) {
        page_ids.push_back(next_id);
        next_id += 2 + static_cast<int>(page.images.size());
    }
    std::string kids;
    for (int id : page_ids) kids += std::to_string(id) + " 0 R ";
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages_.size()) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>";
    objects[4] = "<< /Title " + pdf_text_string(title_) + " /Author " + pdf_text_string(author_) + " /Subject " +
                 pdf_text_string(subject_) + " /Producer (Kestrovan portal simulado) >>";

    for (std::size_t p = 0; p < pages_.size(); ++p) {
        const PdfPage& page = pages_[p];
        const int id = page_ids[p];
        std::string xobjects;
        for (std::size_t k = 0; k < page.images.size(); ++k) {
            // The same id layout as above: the image after the page's content stream.
            xobjects += "/Im" + std::to_string(k) + " " + std::to_string(id + 2 + static_cast<int>(k)) + " 0 R ";
        }
        std::string resources = "<< /Font << /F1 3 0 R /F2 4 0 R >>";
        if (!xobjects.empty()) resources += " /XObject << " + xobjects + ">>";
        resources += " >>";
        // Objects are pushed in the id order computed above. Object n sits at index n - 1, and
        // assemble numbers them from their position, so the two orders must agree.
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(page.width) + " " + num(page.height) +
                          "] /Resources " + resources + " /Contents " + std::to_string(id + 1) + " 0 R >>");
        const std::string packed = flate_compress(page.content);
        objects.push_back("<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" +
                          packed + "\nendstream");
        for (const PdfImage& img : page.images) {
            // JPEG data is embedded as is under DCTDecode; raw grey samples are compressed with
            // Flate.
            const std::string data = img.jpeg ? img.data : flate_compress(img.data);
            objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(img.width) + " /Height " +
                              std::to_string(img.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter " +
                              (img.jpeg ? "/DCTDecode" : "/FlateDecode") + " /Length " + std::to_string(data.size()) +
                              " >>\nstream\n" + data + "\nendstream");
        }
    }

    auto assemble = [&](const std::vector<std::string>& objs) {
        std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < objs.size(); ++i) {
            // Each offset is taken just before the object's header, as the cross-reference table
            // needs.
            offsets.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
        }
        const std::size_t xref = out.size();
        // Entry 0 is the free-list head, which is why the count and /Size are one more than the
        // number of objects.
        out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
        for (std::size_t off : offsets) {
            char buf[24];
            // The format makes every entry exactly 20 bytes, the fixed width of a cross-reference
            // line.
            std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
            out += buf;
        }
        // A stable file identifier derived from the content.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
        char id[40];
        std::snprintf(id, sizeof id, "%08lX%08lX%08lX%08lX", crc, crc ^ 0x5A5A5A5AUL, static_cast<unsigned long>(objs.size() * 2654435761UL % 0xFFFFFFFFUL),
                      static_cast<unsigned long>(xref));
        out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R /Info 5 0 R /ID [<" + id + "> <" +
               id + ">] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return out;
    };

    std::string out = assemble(objects);
    if (out.size() < minimum_size_) {
        // Filler bytes that do not compress: a small linear congruential sequence.
        const std::size_t want = minimum_size_ - out.size() + 64;
        std::string filler(want, '\0');
        std::uint32_t state = 0x12345678u;
        for (char& c : filler) {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        // The filler object is referenced by no other object, and it takes the last id.
        objects.push_back("<< /Length " + std::to_string(filler.size()) + " >>\nstream\n" + filler + "\nendstream");
        out = assemble(objects);
    }
    return out;
}

}  // namespace kestrovan::portal_sim
