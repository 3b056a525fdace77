/*
 * Windows file operations on the wide-character API, with paths passed through long_path so
 * lengths beyond MAX_PATH work. replace_file_atomic writes and flushes a uniquely named temporary
 * file beside the target. It then moves that file over the target, retrying while another program
 * holds it. rename_no_replace maps a non-replacing move's outcome to a RenameResult; the rest
 * flush files, report space, create unique folders and answer small questions.
 */
#include "platform/files.h"

#include <atomic>
#include <random>
#include <system_error>
#include <thread>

#include "platform/win/wide.h"

namespace kestrovan::platform {

namespace fs = std::filesystem;

namespace {

// The temporary file sits in the target's folder so the final move stays on one volume. The
// process id and a process-wide counter keep writers apart: report.pdf in process 412 first gives
// .report.pdf.412.0.tmp.
fs::path temp_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    return target.parent_path() / (L"." + target.filename().wstring() + L"." +
                                   std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(counter++) +
                                   L".tmp");
}

// Codes meaning another program has the file open, locked or mapped, which a later retry may
// outlast.
bool in_use(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED ||
           code == ERROR_USER_MAPPED_FILE;
}

}  // namespace

// Relative paths are made absolute first; if that fails, the path is returned unchanged. C:\a\..\b
// becomes \\?\C:\b, \\srv\share\x becomes \\?\UNC\srv\share\x, and an already prefixed path is
// kept.
fs::path long_path(const fs::path& path) {
    std::error_code ec;
    fs::path full = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec) return path;
    std::wstring text = full.lexically_normal().make_preferred().native();
    if (text.rfind(L"\\\\?\\", 0) == 0) return fs::path(text);
    if (text.rfind(L"\\\\", 0) == 0) return fs::path(L"\\\\?\\UNC\\" + text.substr(2));  // \\server\share
    return fs::path(L"\\\\?\\" + text);
}

bool replace_file_atomic(const fs::path& target, std::string_view data, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    const fs::path tmp = temp_beside(target);
    const std::wstring tmp_long = long_path(tmp).native();
    // CREATE_NEW fails on an existing name instead of overwriting it; share mode 0 excludes other
    // openers while writing.
    const HANDLE file = CreateFileW(tmp_long.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail("não foi possível criar " + to_utf8(tmp) + ": " + win::error_text(GetLastError()));
    }
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // WriteFile takes a DWORD length, so data goes out in chunks of at most 1 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr)) {
            const DWORD code = GetLastError();
            CloseHandle(file);
            DeleteFileW(tmp_long.c_str());
            return fail("não foi possível gravar " + to_utf8(tmp) + ": " + win::error_text(code));
        }
        p += written;
        left -= written;
    }
    // Flushed before the move, so the target is never replaced by data not yet on disk.
    if (!FlushFileBuffers(file)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        DeleteFileW(tmp_long.c_str());
        return fail("não foi possível descarregar " + to_utf8(tmp) + " no disco: " + win::error_text(code));
    }
    CloseHandle(file);
    const std::wstring target_long = long_path(target).native();
    // An antivirus or indexer may hold the target for a moment; a program that
    // keeps it open (a PDF viewer) makes every attempt fail.
    DWORD code = ERROR_SUCCESS;
    // Up to five attempts 100 ms apart; any error not meaning "in use" ends the loop at once.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (MoveFileExW(tmp_long.c_str(), target_long.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        code = GetLastError();
        if (!in_use(code)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The temporary file is deleted on every failure path, so none is left beside the target.
    DeleteFileW(tmp_long.c_str());
    if (in_use(code)) {
        return fail("não foi possível substituir " + to_utf8(target) +
                    ": o arquivo está aberto em outro programa; feche-o e tente de novo (" + win::error_text(code) +
                    ")");
    }
    return fail("não foi possível substituir " + to_utf8(target) + ": " + win::error_text(code));
}

RenameResult rename_no_replace(const fs::path& from, const fs::path& to, std::string* error) {
    // Flags 0 make the move fail rather than replace an existing target.
    if (MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), 0)) return RenameResult::RENAMED;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return RenameResult::TARGET_EXISTS;
    if (code == ERROR_FILE_NOT_FOUND) return RenameResult::SOURCE_MISSING;
    // This code can concern either side. When the source still exists, the missing part is the
    // destination's folder, which is reported as FAILED.
    if (code == ERROR_PATH_NOT_FOUND) {
        std::error_code ec;
        if (!fs::exists(from, ec)) return RenameResult::SOURCE_MISSING;
    }
    if (error) *error = win::error_text(code);
    return RenameResult::FAILED;
}

bool flush_file(const fs::path& path, std::string* error) {
    HANDLE file = ::CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error) *error = "error " + std::to_string(::GetLastError());
        return false;
    }
    const bool flushed = ::FlushFileBuffers(file) != 0;
    // Read before CloseHandle, which may change the last error.
    const DWORD code = ::GetLastError();
    ::CloseHandle(file);
    if (!flushed && error) *error = "error " + std::to_string(code);
    return flushed;
}

void flush_folder(const fs::path&) {
    // NTFS commits the rename itself (MoveFileExW with WRITE_THROUGH).
}

std::optional<std::uintmax_t> free_space(const fs::path& path) {
    ULARGE_INTEGER available{};
    // Bytes available to the calling user, which quotas can make smaller than the volume's free
    // space.
    if (!GetDiskFreeSpaceExW(long_path(path).c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return static_cast<std::uintmax_t>(available.QuadPart);
}

// No per-file size limit is reported on this system.
std::optional<std::uintmax_t> file_size_limit() { return std::nullopt; }

fs::path make_unique_folder(std::string_view prefix, const fs::path& parent) {
    const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
    std::random_device seed;
    std::mt19937_64 random(seed());
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Eight characters from 36 give about 2.8e12 names, so all 100 attempts collide only if the
    // names keep being taken. Any error other than ERROR_ALREADY_EXISTS throws at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        // sizeof counts the terminating null, so the -1 keeps it out of the names.
        for (int i = 0; i < 8; ++i) name.push_back(LETTERS[random() % (sizeof(LETTERS) - 1)]);
        const fs::path candidate = base / win::widen(name);
        if (CreateDirectoryW(long_path(candidate).c_str(), nullptr)) return candidate;
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) {
            throw fs::filesystem_error("não foi possível criar a pasta temporária", candidate,
                                       std::error_code(static_cast<int>(code), std::system_category()));
        }
    }
    throw fs::filesystem_error("não foi possível criar a pasta temporária", base,
                               std::make_error_code(std::errc::file_exists));
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    // Any existing regular file counts; an error counts as no.
    return fs::is_regular_file(path, ec);
}

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace kestrovan::platform
