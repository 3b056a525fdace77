/*
 * Computes the cache key of a page image and keeps the process-wide map from key to OCR result.
 * _ocr_image_fingerprint turns the image grey, averages it down to a fixed square and hashes that
 * square. Callers look the key up with _ocr_fingerprint_cache_get before running Tesseract and
 * store the reading with _ocr_fingerprint_cache_put afterwards. The map and its insertion queue
 * are state shared by all threads behind one mutex, and the queue decides which entry an insert at
 * the limit removes.
 */
#include "backend/postprocess/ocr_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "backend/common/sha1.h"

namespace kestrovan::postprocess {

namespace {

// The map and the queue hold the same keys, and put is the only writer, changing both under the
// mutex; so the queue's front is always the oldest key still in the map.
struct FingerprintCache {
    std::mutex mutex;
    std::unordered_map<std::string, OcrResult> entries;
    std::deque<std::string> order;  // insertion order, oldest first
};

FingerprintCache& cache() {
    static FingerprintCache c;
    return c;
}

// Makes each uncacheable image's key distinct, even when two such images share an address.
std::atomic<unsigned long long> g_unique_keys{0};

std::vector<unsigned char> to_grey(const RasterImage& image) {
    const std::size_t n = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    // Callers reach this only with 1 or 3 components: a grey image is returned as it is, and an
    // RGB image is read three bytes per pixel.
    if (image.components == 1) return image.pixels;
    std::vector<unsigned char> grey(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* p = &image.pixels[i * 3];
        // ITU-R 601-2 luma, as common imaging libraries convert RGB to grey.
        grey[i] = static_cast<unsigned char>((p[0] * 299u + p[1] * 587u + p[2] * 114u + 500u) / 1000u);
    }
    return grey;
}

}  // namespace

std::string _ocr_image_fingerprint(const RasterImage& image) {
    const std::size_t expected = static_cast<std::size_t>(image.width > 0 ? image.width : 0) *
                                 static_cast<std::size_t>(image.height > 0 ? image.height : 0) *
                                 static_cast<std::size_t>(image.components > 0 ? image.components : 0);
    if (image.width <= 0 || image.height <= 0 || (image.components != 1 && image.components != 3) ||
        image.pixels.size() != expected) {
        return Sha1::hex("uncacheable image #" + std::to_string(++g_unique_keys) + " at " +
                         std::to_string(reinterpret_cast<std::uintptr_t>(&image)));
    }
    const std::vector<unsigned char> grey = to_grey(image);
    const auto w = static_cast<std::size_t>(image.width);
    const auto h = static_cast<std::size_t>(image.height);
    constexpr auto side = static_cast<std::size_t>(OCR_FINGERPRINT_SIDE);
    std::string reduced(side * side, '\0');
    for (std::size_t ty = 0; ty < side; ++ty) {
        // Each target cell averages source rows [y0, y1) and columns [x0, x1). With w = 1000, cell
        // 0 takes columns 0 to 2 and cell 1 takes columns 3 to 6. When the image is narrower than
        // 256, the max keeps each cell at least one pixel wide, so with w = 100, cells 0 and 1
        // both read column 0.
        const std::size_t y0 = ty * h / side;
        const std::size_t y1 = std::max(y0 + 1, (ty + 1) * h / side);
        for (std::size_t tx = 0; tx < side; ++tx) {
            const std::size_t x0 = tx * w / side;
            const std::size_t x1 = std::max(x0 + 1, (tx + 1) * w / side);
            unsigned long long sum = 0;
            for (std::size_t y = y0; y < y1; ++y) {
                const unsigned char* row = grey.data() + y * w;
                for (std::size_t x = x0; x < x1; ++x) sum += row[x];
            }
            const unsigned long long count = (y1 - y0) * (x1 - x0);
            // Rounded mean of the cell: a sum of 5 over a count of 2 gives (5 + 1) / 2 = 3.
            reduced[ty * side + tx] = static_cast<char>((sum + count / 2) / count);
        }
    }
    return Sha1::hex(reduced);
}

std::optional<OcrResult> _ocr_fingerprint_cache_get(const std::string& fingerprint) {
    FingerprintCache& c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(fingerprint);
    if (it == c.entries.end()) return std::nullopt;
    return it->second;
}

void _ocr_fingerprint_cache_put(const std::string& fingerprint, const std::string& text, double confidence) {
    FingerprintCache& c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(fingerprint);
    if (it != c.entries.end()) {
        it->second = OcrResult{text, confidence};
        return;
    }
    if (c.entries.size() >= _OCR_FINGERPRINT_CACHE_MAX && !c.order.empty()) {
        c.entries.erase(c.order.front());
        c.order.pop_front();
    }
    c.entries.emplace(fingerprint, OcrResult{text, confidence});
    c.order.push_back(fingerprint);
}

std::size_t _ocr_fingerprint_cache_size() {
    FingerprintCache& c = cache();
    std::lock_guard lock(c.mutex);
    return c.entries.size();
}

}  // namespace kestrovan::postprocess
