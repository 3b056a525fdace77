#include "backend/automation/housekeeping.h"

#include <array>
#include <chrono>
#include <exception>
#include <system_error>

#include "backend/automation/process_log.h"
#include "backend/common/formats.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> PARTIAL_EXTENSIONS = {".tmp", ".part", ".partial", ".download",
                                                                ".crdownload"};
constexpr std::array<std::string_view, 4> TEMP_NAME_WORDS = {"download", "tmp", "temp", "partial"};
constexpr double STALE_STUB_SECONDS = 3600.0;
constexpr std::size_t STUB_NAME_MIN_LENGTH = 15;  // a stub's name is longer than this
constexpr double BYTES_PER_MB = 1048576.0;

std::string _extension_lower(std::string_view file_name) {
    return formats::to_lower_ascii(fs::path(std::string(file_name)).extension().string());
}

template <std::size_t N>
bool _contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
    for (auto w : words) {
        if (text.find(w) != std::string_view::npos) return true;
    }
    return false;
}

double _age_seconds(fs::file_time_type modified) {
    const auto age = fs::file_time_type::clock::now() - modified;
    return std::chrono::duration<double>(age).count();
}

// Length in characters (code points) of a UTF-8 name.
std::size_t _char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace

TempFileVerdict judge_temp_file(std::string_view file_name, std::uintmax_t size, double age_seconds) {
    const std::string ext = _extension_lower(file_name);
    for (auto partial : PARTIAL_EXTENSIONS) {
        if (ext == partial) return {true, "download incompleto"};
    }
    if (size == 0) {
        if (_contains_any(formats::to_lower_ascii(file_name), TEMP_NAME_WORDS)) return {true, "temporário vazio"};
        if (ext == ".pdf" || ext == ".zip") return {true, "arquivo vazio"};
        return {false, {}};
    }
    if (file_name.substr(0, 8) == "download" && _char_count(file_name) > STUB_NAME_MIN_LENGTH &&
        age_seconds > STALE_STUB_SECONDS) {
        return {true, "download abandonado"};
    }
    return {false, {}};
}

int cleanup_temp_downloads_in(const fs::path& folder, const LogFn& log) {
    int removed = 0;
    std::uintmax_t removed_bytes = 0;
    try {
        std::error_code ec;
        if (!fs::exists(folder, ec) || ec) return 0;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied);
        for (const fs::recursive_directory_iterator end; it != end; ++it) {
            const auto& entry = *it;
            std::error_code entry_ec;
            if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
            const auto size = entry.file_size(entry_ec);
            if (entry_ec) continue;
            const auto modified = entry.last_write_time(entry_ec);
            if (entry_ec) continue;
            const std::string name = entry.path().filename().string();
            const auto verdict = judge_temp_file(name, size, _age_seconds(modified));
            if (!verdict.remove) continue;
            std::error_code rm_ec;
            if (fs::remove(entry.path(), rm_ec) && !rm_ec) {
                ++removed;
                removed_bytes += size;
                process_log::debug("Removido: " + name + " (" + std::string(verdict.reason) + ")");
            } else {
                process_log::debug("Não foi possível remover " + name + ": " + rm_ec.message());
            }
        }
        if (removed > 0 && log) {
            log("INFO", "Limpeza: " + std::to_string(removed) + " arquivo(s) temporário(s) removido(s) (" +
                            formats::two_decimals(static_cast<double>(removed_bytes) / BYTES_PER_MB) + " MB)");
        }
    } catch (const std::exception& e) {
        if (log) log("DEBUG", std::string("Erro durante limpeza de temporários: ") + e.what());
    }
    return removed;
}

}  // namespace kestrovan
