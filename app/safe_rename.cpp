#include "app/safe_rename.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <stdio.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace kestrovan::app {

namespace fs = std::filesystem;

namespace {

std::string exists_message(const fs::path& to) {
    return "ja existe um arquivo com o nome " + to.filename().string();
}

}  // namespace

bool rename_no_replace(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    if (fs::equivalent(from, to, ec) && !ec && from.filename() == to.filename()) return true;
    if (!fs::exists(from, ec)) {
        error = "arquivo nao encontrado: " + from.filename().string();
        return false;
    }
#if defined(_WIN32)
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
        error = exists_message(to);
    } else {
        error = std::error_code(static_cast<int>(code), std::system_category()).message();
    }
    return false;
#else
#if defined(__APPLE__)
    if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
    const bool unsupported = errno == ENOTSUP || errno == EINVAL;
#else
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    const bool unsupported = errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
#endif
    if (errno == EEXIST) {
        error = exists_message(to);
        return false;
    }
    if (!unsupported) {
        error = std::error_code(errno, std::generic_category()).message();
        return false;
    }
    // A file system without the one-step form: a hard link never replaces
    // either; the old name is then removed.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) {
        error = exists_message(to);
        return false;
    }
    if (fs::exists(to, ec) || ec) {
        error = exists_message(to);
        return false;
    }
    fs::rename(from, to, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
#endif
}

}  // namespace kestrovan::app
