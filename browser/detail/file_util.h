// Small file helpers of the layer: base64 decoding and whole-file writes that
// never leave half a file behind (temporary file in the same folder, then rename).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrovan::browser::detail {

std::string base64_decode(std::string_view text);
// Writes `data` to `path` through a temporary file; folders are created. Throws BrowserError.
void write_file_replacing(const std::filesystem::path& path, std::string_view data);
// Copies `from` over `path` the same way. Throws BrowserError.
void copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& path);

// Moves `from` onto `path`, replacing it: a rename when both are on one file
// system, else a copy through a temporary file and then the source removed.
// Throws BrowserError; the source is kept when the move failed.
void move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& path);
// Moves `from` to `to`, which must not exist yet (rename, or copy then remove).
bool move_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
// The folder where the user's browser saves downloads by default:
// XDG_DOWNLOAD_DIR, else Downloads in the home folder (USERPROFILE on Windows).
std::filesystem::path user_download_folder();
// The file in `folder` the browser saves a routed download under: the
// download's identifier, which comes from the browser and so must be a plain
// file name. Empty without a folder, or when the identifier would name
// anything but a file right inside it ("", ".", "..", a separator).
std::filesystem::path routed_download_file(const std::filesystem::path& folder, const std::string& guid);
// `name` (made a plain file name) in `folder`, or "name (2).ext", "name (3).ext"...
// when taken; the folder is created.
std::filesystem::path unused_name_in(const std::filesystem::path& folder, const std::string& name);

}  // namespace kestrovan::browser::detail
