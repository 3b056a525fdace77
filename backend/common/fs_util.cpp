#include "backend/common/fs_util.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrovan {

std::filesystem::path temp_path_beside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    auto name = target.filename().string();
    name = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    return target.parent_path() / name;
}

bool write_file_atomic(const std::filesystem::path& target, std::string_view data, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    const auto tmp = temp_path_beside(target);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(std::string("cannot create ") + tmp.string() + ": " + std::strerror(errno));
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string why = std::strerror(errno);
            ::close(fd);
            std::remove(tmp.c_str());
            return fail("cannot write " + tmp.string() + ": " + why);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(tmp.c_str());
        return fail("cannot flush " + tmp.string() + ": " + why);
    }
    std::error_code ec;
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        std::remove(tmp.c_str());
        return fail("cannot rename over " + target.string() + ": " + ec.message());
    }
    return true;
}

namespace {

std::atomic<void (*)(const std::filesystem::path&)> g_flush_observer{nullptr};

}  // namespace

// The one place where the operating system is asked to put a finished file's
// data on the disk.
bool flush_file_to_disk(const std::filesystem::path& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "cannot flush " + path.string() + ": " + why;
        return false;
    };
#ifdef _WIN32
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail("error " + std::to_string(::GetLastError()));
    const bool flushed = ::FlushFileBuffers(file) != 0;
    const DWORD code = ::GetLastError();
    ::CloseHandle(file);
    if (!flushed) return fail("error " + std::to_string(code));
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    int rc = 0;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int code = errno;
    ::close(fd);
    if (rc != 0) return fail(std::strerror(code));
#endif
    if (auto observer = g_flush_observer.load()) observer(path);
    return true;
}

void flush_folder_entries(const std::filesystem::path& folder) {
#ifndef _WIN32
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    static_cast<void>(::fsync(fd));
    ::close(fd);
#else
    static_cast<void>(folder);
#endif
}

void set_flush_observer_for_tests(void (*observer)(const std::filesystem::path&)) { g_flush_observer = observer; }

}  // namespace kestrovan
