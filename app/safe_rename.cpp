/*
 * Wraps the platform's no-replace rename, turning each outcome into a bool and a Portuguese
 * message in `error`.
 */
#include "app/safe_rename.h"

#include <system_error>

#include "platform/files.h"

namespace kestrovan::app {

namespace fs = std::filesystem;

bool rename_no_replace(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    // Same file under the same final name: nothing to do. A same-file rename that changes only the
    // name's case still goes to the platform. An error from equivalent falls through to the
    // rename.
    if (fs::equivalent(from, to, ec) && !ec && from.filename() == to.filename()) return true;
    std::string reason;
    switch (platform::rename_no_replace(from, to, &reason)) {
        case platform::RenameResult::RENAMED:
            return true;
        case platform::RenameResult::TARGET_EXISTS:
            error = "ja existe um arquivo com o nome " + to.filename().string();
            return false;
        case platform::RenameResult::SOURCE_MISSING:
            error = "arquivo nao encontrado: " + from.filename().string();
            return false;
        case platform::RenameResult::FAILED:
            break;
    }
    // FAILED passes on the platform's own reason text.
    error = reason;
    return false;
}

}  // namespace kestrovan::app
