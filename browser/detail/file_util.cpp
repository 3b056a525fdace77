/*
 * Decodes base64 text and writes, copies or moves whole files so that the destination is replaced
 * by a single rename. New bytes first go to a hidden temporary file beside the target, which keeps
 * the rename on one file system, and the temporary file is removed when a later step fails. Moves
 * try a plain rename first and fall back to copying. The file also picks download locations: the
 * default download folder, a file named by a download identifier, and a free name that leaves
 * existing files alone.
 */
#include "browser/detail/file_util.h"

#include <cstdlib>

#include <array>
#include <fstream>
#include <random>

#include "browser/errors.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace kestrovan::browser::detail {

namespace fs = std::filesystem;

// Characters outside the standard alphabet, '=' padding included, are skipped. Each kept character
// adds 6 bits to acc, and a byte is emitted whenever 8 or more bits are pending. So 4 characters
// (24 bits) give 3 bytes, and 2 characters (12 bits) give 1 byte, with the last 4 bits dropped.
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
// Builds a hidden, randomly numbered name in the target's own folder, e.g. "a.txt" gives
// ".a.txt.kv<number>.tmp", so the later rename stays on one file system.
fs::path _temp_beside(const fs::path& path) {
    std::random_device rd;
    return path.parent_path() / ("." + path.filename().string() + ".kv" + std::to_string(rd()) + ".tmp");
}
}  // namespace

void write_file_replacing(const fs::path& path, std::string_view data) {
    std::error_code ec;
    // An error here is ignored; a missing folder then shows up as the write below failing.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    const auto tmp = _temp_beside(path);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Checking the stream after flush catches a failed open as well as a failed write.
        out.flush();
        if (!out) {
            fs::remove(tmp, ec);
            throw BrowserError("Cannot write " + path.string());
        }
    }
    // std::filesystem::rename replaces a file already at path.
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
    // Uses the same temporary-then-rename scheme as write_file_replacing, so a failed copy never
    // leaves a partial file at path.
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) throw BrowserError("Cannot copy the download to " + path.string() + ": " + ec.message());
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw BrowserError("Cannot save the download as " + path.string() + ": " + ec.message());
    }
}

void move_file_replacing(const fs::path& from, const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    fs::rename(from, path, ec);
    if (!ec) return;
    // Another file system (or a rename refused): copy, then drop the source.
    copy_file_replacing(from, path);
    // The source is removed only after copy_file_replacing returned; if that throws, the source
    // stays. A failed removal is ignored.
    std::error_code ignored;
    fs::remove(from, ignored);
}

bool move_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    // An existing target is refused with file_exists instead of being replaced.
    if (fs::exists(to, ec)) {
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    fs::rename(from, to, ec);
    if (!ec) return true;
    ec.clear();
    // copy_options::none makes the copy fail too if the target appeared after the check.
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) return false;
    std::error_code ignored;
    fs::remove(from, ignored);
    return true;
}

fs::path user_download_folder() {
    // A variable that is set but empty counts as unset.
    if (const auto xdg = platform::env_value("XDG_DOWNLOAD_DIR"); xdg && !xdg->empty()) {
        return platform::from_utf8(*xdg);
    }
    return platform::home_folder() / "Downloads";
}

fs::path routed_download_file(const fs::path& folder, const std::string& guid) {
    // Rejects any identifier that would not name one file directly inside folder; callers get an
    // empty path to test for.
    if (folder.empty() || guid.empty() || guid == "." || guid == ".." || guid.find_first_of("/\\") != std::string::npos) {
        return {};
    }
    return folder / guid;
}

fs::path unused_name_in(const fs::path& folder, const std::string& name) {
    std::string clean;
    // Separators and NUL become '_', so "a/b" becomes "a_b" and stays inside folder.
    for (char c : name) clean += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    if (clean.empty() || clean == "." || clean == "..") clean = "download";
    const fs::path base(clean);
    const auto stem = base.stem().string();
    const auto ext = base.extension().string();
    std::error_code ec;
    fs::path candidate = folder / base;
    // If "report.pdf" is taken, this tries "report (2).pdf", then "report (3).pdf" and so on.
    // After "name (9999).ext" the loop stops and returns that name unchecked. An error from exists
    // counts as free.
    for (int i = 2; fs::exists(candidate, ec) && i < 10000; ++i) {
        candidate = folder / (stem + " (" + std::to_string(i) + ")" + ext);
    }
    return candidate;
}

}  // namespace kestrovan::browser::detail
