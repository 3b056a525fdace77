/*
 * Converts between paths and UTF-8 text through u8string, copying the char8_t bytes unchanged into
 * char and back.
 */
#include "platform/files.h"

namespace kestrovan::platform {

std::string to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace kestrovan::platform
