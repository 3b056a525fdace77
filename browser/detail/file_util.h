// Small file helpers of the layer: base64 decoding and whole-file writes that
// never leave half a file behind (temporary file in the same folder, then rename).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrovan::browser::detail {

std::string base64_decode(std::string_view text);
// Writes `data` to `path` through a temporary file; folders are created. Throws BrowserError.
void write_file_replacing(const std::filesystem::path& path, std::string_view data);
// Copies `from` over `path` the same way. Throws BrowserError.
void copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& path);

}  // namespace kestrovan::browser::detail
