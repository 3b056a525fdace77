/*
 * Builds grey page images: a row-major pixel buffer, a FreeType-backed rasterizer that darkens
 * pixels where glyphs fall, a deterministic noise pass and a libjpeg encoder that writes to
 * memory. A page is made by constructing a GrayImage with a light background, then calling draw
 * for each line of text (measure gives widths for layout), then add_scan_noise, and last
 * encode_jpeg. The rasterizer holds one FreeType library and face, and measure and draw each reset
 * that face's pixel size. So calls on one instance must not overlap.
 */
#include "portal_sim/gray_image.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <stdexcept>

namespace kestrovan::portal_sim {

// The pixel count is computed in std::size_t, so a large page such as 3000 by 4000 does not
// overflow int on the way to the vector size.
GrayImage::GrayImage(int w, int h, std::uint8_t background)
    : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), background) {}

// Keeps the FreeType handles out of the header; either may stay null when initialisation or font
// loading fails.
struct TextRasterizer::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

// Never throws on a bad font. If FreeType cannot start, both handles stay null. If the path is
// empty or the face fails to load, only the face is null, and ok() then reports false.
TextRasterizer::TextRasterizer(const std::filesystem::path& font_file) : impl_(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&impl_->library) != 0) {
        impl_->library = nullptr;
        return;
    }
    if (font_file.empty() || FT_New_Face(impl_->library, font_file.string().c_str(), 0, &impl_->face) != 0) {
        impl_->face = nullptr;
    }
}

// The face is released before the library that owns it.
TextRasterizer::~TextRasterizer() {
    if (impl_->face != nullptr) FT_Done_Face(impl_->face);
    if (impl_->library != nullptr) FT_Done_FreeType(impl_->library);
}

bool TextRasterizer::ok() const { return impl_->face != nullptr; }

namespace {

// Reads one code point and advances `i` past it, with the byte count taken from the lead byte
// only. For example, "é" as C3 A9 gives extra 1 and cp = 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 =
// 0xE9. A stray continuation byte takes extra 0 and is returned masked to its low six bits.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) return b0;
    const int extra = (b0 >= 0xF0) ? 3 : (b0 >= 0xE0) ? 2 : (b0 >= 0xC0) ? 1 : 0;
    char32_t cp = b0 & (0x3Fu >> extra);
    for (int k = 0; k < extra && i < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3Fu);
    return cp;
}

}  // namespace

// Sums the horizontal advances of the glyphs, which FreeType gives in 26.6 fixed point, so `>> 6`
// keeps whole pixels. Code points whose glyph fails to load add nothing, and an unusable font
// measures 0.
int TextRasterizer::measure(std::string_view utf8, int pixel_size) {
    if (!ok()) return 0;
    FT_Set_Pixel_Sizes(impl_->face, 0, static_cast<FT_UInt>(pixel_size));
    long advance = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = decode_utf8(utf8, i);
        if (FT_Load_Char(impl_->face, cp, FT_LOAD_DEFAULT) == 0) advance += impl_->face->glyph->advance.x >> 6;
    }
    return static_cast<int>(advance);
}

// Glyphs are placed from a pen that starts at `x`. Each bitmap row sits `bitmap_top` pixels above
// the baseline, and columns are shifted by `bitmap_left`. Parts outside the image are clipped
// pixel by pixel.
void TextRasterizer::draw(GrayImage& image, int x, int baseline, int pixel_size, std::string_view utf8) {
    if (!ok()) return;
    FT_Set_Pixel_Sizes(impl_->face, 0, static_cast<FT_UInt>(pixel_size));
    long pen = x;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = decode_utf8(utf8, i);
        if (FT_Load_Char(impl_->face, cp, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = impl_->face->glyph;
        const FT_Bitmap& bmp = g->bitmap;
        for (unsigned row = 0; row < bmp.rows; ++row) {
            const long y = baseline - g->bitmap_top + static_cast<long>(row);
            if (y < 0 || y >= image.height) continue;
            for (unsigned col = 0; col < bmp.width; ++col) {
                const long px = pen + g->bitmap_left + static_cast<long>(col);
                if (px < 0 || px >= image.width) continue;
                // Rows are `pitch` bytes apart in the FreeType buffer, which can be wider than the
                // bitmap.
                const std::uint8_t coverage = bmp.buffer[static_cast<long>(row) * bmp.pitch + static_cast<long>(col)];
                std::uint8_t& dst = image.at(static_cast<int>(px), static_cast<int>(y));
                // Full coverage 255 gives ink 0 (black). Keeping the darker of the two values lets
                // overlapping glyphs and text already drawn stay dark.
                const int ink = 255 - coverage;
                if (ink < dst) dst = static_cast<std::uint8_t>(ink);
            }
        }
        // Glyphs that failed to load were skipped above without moving the pen.
        pen += g->advance.x >> 6;
    }
}

// Uses the error_code overload of exists, so a folder that cannot be inspected counts as a miss
// instead of throwing.
std::filesystem::path find_default_font() {
    const char* candidates[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/TTF/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu/DejaVuSans.ttf",
        "/usr/local/share/fonts/DejaVuSans.ttf",
        "/Library/Fonts/DejaVuSans.ttf",
        "C:\\Windows\\Fonts\\DejaVuSans.ttf",
    };
    for (const char* c : candidates) {
        std::error_code ec;
        if (std::filesystem::exists(c, ec)) return c;
    }
    return {};
}

// A xorshift generator seeded from `seed`, so the same seed always gives the same noise. Or-ing in
// 1 keeps the state nonzero, since xorshift would stay at zero forever.
void add_scan_noise(GrayImage& image, std::uint32_t seed) {
    std::uint32_t state = seed | 1u;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // A faint gradient, as paper under a scanner lamp.
    for (int y = 0; y < image.height; ++y) {
        // Ranges from 0 at the top to 7 at the bottom. With height 1000, row 500 gets 8 * 500 /
        // 1000 = 4.
        const int shade = 8 * y / (image.height > 0 ? image.height : 1);
        for (int x = 0; x < image.width; ++x) {
            std::uint8_t& p = image.at(x, y);
            // Only light pixels are shaded, so ink and anti-aliased edges keep their values.
            if (p > 200) p = static_cast<std::uint8_t>(p - shade);
        }
    }
    // Dust: isolated dark specks.
    const std::size_t specks = image.pixels.size() / 4000;
    for (std::size_t k = 0; k < specks; ++k) {
        const int x = static_cast<int>(next() % static_cast<std::uint32_t>(image.width));
        const int y = static_cast<int>(next() % static_cast<std::uint32_t>(image.height));
        // Speck values fall between 60 and 139.
        image.at(x, y) = static_cast<std::uint8_t>(60 + next() % 80);
    }
}

namespace {

// `mgr` must remain the first member: libjpeg only holds a pointer to it, and jpeg_error_exit
// casts that pointer back to the whole trap.
struct JpegErrorTrap {
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg's default handler exits the process; jump back to the caller instead.
void jpeg_error_exit(j_common_ptr info) {
    // The cast recovers the trap because `mgr` sits at its start.
    auto* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
    (*info->err->format_message)(info, trap->message);
    std::longjmp(trap->jump, 1);
}

}  // namespace

// setjmp is armed before any libjpeg call that can fail. An error then unwinds here, frees the
// compressor and any memory buffer, and rethrows as std::runtime_error with libjpeg's message.
std::string encode_jpeg(const GrayImage& image, int quality) {
    jpeg_compress_struct cinfo{};
    JpegErrorTrap trap;
    cinfo.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = jpeg_error_exit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw std::runtime_error(std::string("jpeg: ") + trap.message);
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates and grows `buffer` itself, which is why it is released with std::free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    // The TRUE argument limits the quantisation tables to baseline-compatible values.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is non-const, but the row is only read.
        JSAMPROW row = const_cast<JSAMPROW>(
            &image.pixels[static_cast<std::size_t>(cinfo.next_scanline) * static_cast<std::size_t>(image.width)]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The bytes are copied out before the compressor and the buffer are released.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

}  // namespace kestrovan::portal_sim
