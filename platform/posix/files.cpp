/*
 * Gives the POSIX side of the file helpers. replace_file_atomic writes a hidden temporary file
 * beside the target, fsyncs and closes it, renames it over the target and flushes the folder; each
 * failure path unlinks the temporary file. rename_no_replace tries the system's one-step
 * no-replace rename and falls back to link and unlink where the file system lacks it. The
 * remaining functions wrap statvfs, getrlimit, mkdtemp, access and getpid.
 */
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kestrovan::platform {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

// Example: report.json becomes .report.json.4321.0.tmp. The pid separates processes and the atomic
// counter separates calls within one process.
fs::path temp_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                   std::to_string(counter++) + ".tmp");
}

}  // namespace

bool replace_file_atomic(const fs::path& target, std::string_view data, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    const fs::path tmp = temp_beside(target);
    // O_EXCL never opens an existing file, so a leftover of the same name makes this call fail;
    // O_CLOEXEC keeps the descriptor out of children.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail("não foi possível criar " + tmp.string() + ": " + errno_text());
    const char* p = data.data();
    std::size_t left = data.size();
    // write may take fewer bytes than asked; the loop advances by n until none are left, and
    // retries when a signal interrupted the call.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string why = errno_text();
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail("não foi possível gravar " + tmp.string() + ": " + why);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target name on
    // incomplete content.
    if (::fsync(fd) != 0) {
        const std::string why = errno_text();
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail("não foi possível descarregar " + tmp.string() + " no disco: " + why);
    }
    // close can report a delayed write error, so its result is checked as well.
    if (::close(fd) != 0) {
        const std::string why = errno_text();
        ::unlink(tmp.c_str());
        return fail("não foi possível fechar " + tmp.string() + ": " + why);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const std::string why = errno_text();
        ::unlink(tmp.c_str());
        return fail("não foi possível substituir " + target.string() + ": " + why);
    }
    // Best effort: the replacement has already happened, so a failed folder flush is not reported.
    flush_folder(target.parent_path());
    return true;
}

RenameResult rename_no_replace(const fs::path& from, const fs::path& to, std::string* error) {
    auto failed = [&](int code) {
        if (error) *error = std::strerror(code);
        return RenameResult::FAILED;
    };
    std::error_code ec;
    // symlink_status makes a dangling symlink count as present; the link itself is renamed, not
    // its target.
    if (!fs::exists(fs::symlink_status(from, ec))) return RenameResult::SOURCE_MISSING;
#if defined(__APPLE__)
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return RenameResult::RENAMED;
    const bool unsupported = errno == ENOTSUP || errno == EINVAL;
#else
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return RenameResult::RENAMED;
    const bool unsupported = errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
#endif
    if (errno == EEXIST) return RenameResult::TARGET_EXISTS;
    if (errno == ENOENT) return RenameResult::SOURCE_MISSING;
    // Only an unsupported-operation answer leads to the fallback; any other errno is reported as
    // FAILED with its text.
    if (!unsupported) return failed(errno);
    // A file system without the one-step form: a hard link never replaces
    // either; the old name is then removed. Folders cannot be linked.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return RenameResult::RENAMED;
    }
    if (errno == EEXIST) return RenameResult::TARGET_EXISTS;
    // When link failed for another reason, such as a folder, a taken or unverifiable target name
    // gives TARGET_EXISTS; otherwise a plain rename is tried.
    if (fs::exists(fs::symlink_status(to, ec)) || ec) return RenameResult::TARGET_EXISTS;
    if (::rename(from.c_str(), to.c_str()) != 0) return failed(errno);
    return RenameResult::RENAMED;
}

bool flush_file(const fs::path& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno_text();
        return false;
    }
    int rc = 0;
    // fsync is retried after a signal interrupts it, and errno is saved before close can change
    // it.
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int code = errno;
    ::close(fd);
    if (rc != 0) {
        if (error) *error = std::strerror(code);
        return false;
    }
    return true;
}

// Makes a rename durable: the folder's entry list is flushed too.
void flush_folder(const fs::path& folder) {
    // An empty folder means the current folder, the parent of a bare file name.
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    static_cast<void>(::fsync(fd));
    ::close(fd);
}

std::optional<std::uintmax_t> free_space(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts blocks free to unprivileged users in units of f_frsize; for example, 1000
    // blocks of 4096 bytes give 4096000.
    return static_cast<std::uintmax_t>(info.f_bavail) * static_cast<std::uintmax_t>(info.f_frsize);
}

std::optional<std::uintmax_t> file_size_limit() {
    struct rlimit limit {};
    // RLIM_INFINITY means there is no limit, reported as absent, the same as a failed getrlimit.
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uintmax_t>(limit.rlim_cur);
}

// POSIX needs no long-path prefix, so the path comes back unchanged.
fs::path long_path(const fs::path& path) { return path; }

fs::path make_unique_folder(std::string_view prefix, const fs::path& parent) {
    const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
    // mkdtemp replaces the six trailing X characters in place, so pattern names the created folder
    // afterwards.
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw fs::filesystem_error("não foi possível criar a pasta temporária", fs::path(pattern),
                                   std::error_code(errno, std::generic_category()));
    }
    return fs::path(pattern);
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    // access tests execute permission for the process's real user.
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

long process_id() { return static_cast<long>(::getpid()); }

}  // namespace kestrovan::platform
