#include "browser/detail/file_util.h"

#include <array>
#include <fstream>
#include <random>

#include "browser/errors.h"

namespace kestrovan::browser::detail {

namespace fs = std::filesystem;

std::string base64_decode(std::string_view text) {
    static const auto TABLE = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const std::string_view chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < chars.size(); ++i) t[static_cast<unsigned char>(chars[i])] = static_cast<int>(i);
        return t;
    }();
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned int acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = TABLE[static_cast<unsigned char>(c)];
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<unsigned int>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFFu));
        }
    }
    return out;
}

namespace {
fs::path _temp_beside(const fs::path& path) {
    std::random_device rd;
    return path.parent_path() / ("." + path.filename().string() + ".kv" + std::to_string(rd()) + ".tmp");
}
}  // namespace

void write_file_replacing(const fs::path& path, std::string_view data) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    const auto tmp = _temp_beside(path);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out) {
            fs::remove(tmp, ec);
            throw BrowserError("Cannot write " + path.string());
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw BrowserError("Cannot write " + path.string() + ": " + ec.message());
    }
}

void copy_file_replacing(const fs::path& from, const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    const auto tmp = _temp_beside(path);
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) throw BrowserError("Cannot copy the download to " + path.string() + ": " + ec.message());
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw BrowserError("Cannot save the download as " + path.string() + ": " + ec.message());
    }
}

}  // namespace kestrovan::browser::detail
