// Download: a file the browser is downloading for a page, kept by the layer in
// a temporary folder under a GUID name until it is saved with save_as. Its
// suggested file name is the one the server gave (non-ASCII kept).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "browser/types.h"

namespace kestrovan::browser {

namespace detail {
class BrowserCore;
struct DownloadState;
}  // namespace detail

// How long save_as and failure wait for a download to finish unless told otherwise.
inline constexpr Milliseconds DOWNLOAD_FINISH_TIMEOUT{600000};

class Download {
public:
    Download() = default;
    explicit operator bool() const { return state_ != nullptr; }

    std::string url() const;
    std::string suggested_filename() const;
    // Waits for the end; absent when the download completed, else the reason
    // ("canceled", "no data received for 60 s", or "Target closed..." when the
    // browser went away).
    std::optional<std::string> failure(Milliseconds timeout = DOWNLOAD_FINISH_TIMEOUT) const;
    // Waits for the end and moves the file to `path` (folders created, an
    // existing file replaced; a rename on one file system, else copy and
    // remove). The browser's file is gone afterwards, so a second save_as
    // fails. Throws BrowserError when the download failed or stalled (no bytes
    // for the browser's download_stall_timeout: it is cancelled then).
    void save_as(const std::filesystem::path& path, Milliseconds timeout = DOWNLOAD_FINISH_TIMEOUT) const;
    void cancel() const;
    // The size of the file as far as is known: the length the server
    // announced, else the bytes received so far (0 when neither is known).
    std::uintmax_t expected_bytes() const;

private:
    friend class Page;
    Download(std::shared_ptr<detail::BrowserCore> core, std::shared_ptr<detail::DownloadState> state)
        : core_(std::move(core)), state_(std::move(state)) {}
    std::shared_ptr<detail::BrowserCore> core_;
    std::shared_ptr<detail::DownloadState> state_;
};

}  // namespace kestrovan::browser
