// Grey images for the "scanned" pages of simulated case files: text drawn
// with FreeType from a TrueType font, a little scanner noise, JPEG encoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::portal_sim {

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row-major, 0 black .. 255 white

    GrayImage() = default;
    GrayImage(int w, int h, std::uint8_t background);
    std::uint8_t& at(int x, int y) {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

// Draws UTF-8 text with one TrueType font. Not shared between threads.
class TextRasterizer {
public:
    // Opens the font; ok() tells whether that worked.
    explicit TextRasterizer(const std::filesystem::path& font_file);
    ~TextRasterizer();
    TextRasterizer(const TextRasterizer&) = delete;
    TextRasterizer& operator=(const TextRasterizer&) = delete;

    bool ok() const;
    // Advance width in pixels of `utf8` at `pixel_size`.
    int measure(std::string_view utf8, int pixel_size);
    // Draws `utf8` with its baseline at (x, baseline), darkening the image.
    void draw(GrayImage& image, int x, int baseline, int pixel_size, std::string_view utf8);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The first DejaVu Sans found in the usual font folders; empty when none.
std::filesystem::path find_default_font();

// Speckles and a faint uneven background, as a scanner leaves them.
void add_scan_noise(GrayImage& image, std::uint32_t seed);

// Baseline JPEG of a grey image; throws std::runtime_error on failure.
std::string encode_jpeg(const GrayImage& image, int quality);

}  // namespace kestrovan::portal_sim
