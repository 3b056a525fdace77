/*
 * Saves a PNG of a browser page into a debug folder under the engine folder, named from the local
 * time, a prefix and a stage. Both name parts are reduced to letters, digits, '_' and '-'. Capture
 * errors are logged as warnings and reported as nullopt instead of being thrown.
 */
#include "backend/automation/debug_screenshot.h"

#include <exception>
#include <system_error>

#include "backend/automation/process_log.h"

namespace kestrovan::portal {

std::string sanitize_screenshot_part(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // One "-" per character: the continuation bytes of UTF-8 add nothing.
        if ((static_cast<unsigned char>(c) & 0xC0U) == 0x80U) continue;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        out.push_back(keep ? c : '-');
    }
    return out;
}

std::string debug_screenshot_name(std::string_view prefix, std::string_view stage, std::time_t when) {
    std::tm local{};
#if defined(_WIN32)
    // The reentrant localtime variants fill a caller-owned struct instead of a shared buffer.
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char stamp[32] = {};
    // "%Y%m%d_%H%M%S" yields 15 characters, which fit in the 32-byte buffer.
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return std::string(stamp) + "_" + sanitize_screenshot_part(prefix) + "_" + sanitize_screenshot_part(stage) + ".png";
}

std::optional<std::filesystem::path> _capture_debug_screenshot(const browser::Page& page, std::string_view prefix,
                                                               std::string_view stage,
                                                               const std::filesystem::path& engine_folder) {
    try {
        // A null or closed page returns nullopt before any folder is created.
        if (!page || page.is_closed()) return std::nullopt;
        const auto folder = engine_folder / std::string(DEBUG_SCREENSHOT_FOLDER);
        std::filesystem::create_directories(folder);
        const auto path = folder / debug_screenshot_name(prefix, stage, std::time(nullptr));
        browser::Page target = page;
        target.screenshot(path, true);
        process_log::info("Screenshot de debug salvo: " + path.string());
        return path;
    } catch (const std::exception& e) {
        process_log::warning(std::string("Erro ao capturar screenshot: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace kestrovan::portal
