// Diagnostic screenshots of debug mode: a full-page PNG in the folder
// "debug_screenshots" of the engine folder, named
// "{timestamp}_{prefix}_{stage}.png" (timestamp YYYYmmdd_HHMMSS, local time).
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/automation/env_settings.h"
#include "browser/page.h"

namespace kestrovan::portal {

inline constexpr std::string_view DEBUG_SCREENSHOT_FOLDER = "debug_screenshots";

// Every character other than an ASCII letter, a digit, "_" or "-" becomes "-"
// (one "-" per character of UTF-8 text).
std::string sanitize_screenshot_part(std::string_view text);

// "{YYYYmmdd_HHMMSS}_{prefix}_{stage}.png" for the local time `when`.
std::string debug_screenshot_name(std::string_view prefix, std::string_view stage, std::time_t when);

// Saves a full-page screenshot of `page` into `engine_folder`/debug_screenshots
// and gives the file's path; nothing when the page is absent or closed or the
// picture could not be taken. Process log only.
std::optional<std::filesystem::path> _capture_debug_screenshot(const browser::Page& page, std::string_view prefix,
                                                               std::string_view stage,
                                                               const std::filesystem::path& engine_folder =
                                                                   engine_settings().SCRIPT_DIR);

}  // namespace kestrovan::portal
