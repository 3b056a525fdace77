#include "backend/postprocess/pdf_rewrite.h"

#include <system_error>

#include <spdlog/spdlog.h>

namespace kestrovan::postprocess {

namespace fs = std::filesystem;

std::string _utf8_name(const fs::path& path) {
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

std::string _library_path(const fs::path& path) {
#ifdef _WIN32
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
#else
    return path.string();
#endif
}

fs::path _temp_pdf_path(const fs::path& pdf_path) {
    fs::path temp = pdf_path;
    temp.replace_extension(".tmp.pdf");
    return temp;
}

void _replace_with_temp(const fs::path& temp, const fs::path& output) {
    std::error_code ec;
    fs::rename(temp, output, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("rename", temp, output, ec);
    // Different file systems: copy next to the output first, so the output is
    // still replaced by a single rename.
    fs::path beside = output;
    beside += ".tmp.pdf";
    try {
        fs::copy_file(temp, beside, fs::copy_options::overwrite_existing);
        fs::rename(beside, output);
    } catch (...) {
        _remove_quietly(beside);
        throw;
    }
    _remove_quietly(temp);
}

void _remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) _process_debug("Falha ao remover arquivo temporario " + path.string() + ": " + ec.message());
}

void _process_debug(std::string_view message) { spdlog::debug("{}", message); }

double _megabytes(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

}  // namespace kestrovan::postprocess
