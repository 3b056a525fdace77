/*
 * Download is a handle to a shared download state; every read of that state takes the connection's
 * lock first. _wait_end blocks on the connection until the state leaves "inProgress", the
 * connection closes, the stall limit passes without progress, or the deadline runs out. failure
 * and save_as both wait through it. save_as then moves the browser's file once and marks it taken.
 * cancel only asks the browser to cancel while the download is still in progress.
 */
#include "browser/download.h"

#include <algorithm>

#include "browser/detail/core.h"
#include "browser/detail/file_util.h"
#include "browser/errors.h"

namespace kestrovan::browser {

namespace {

// Waits for the end of the download; returns its failure text or empty. A
// download that receives no bytes for the stall limit is cancelled and fails
// then, without waiting out the whole limit.
std::string _wait_end(detail::BrowserCore& core, detail::DownloadState& d, Milliseconds timeout) {
    auto& conn = core.conn();
    const auto dl = detail::Deadline::after(timeout);
    const auto stall = core.download_stall_timeout();
    bool stalled = false;
    std::string guid;
    {
        auto lk = conn.lock();
        for (;;) {
            const bool done = d.state != "inProgress" || conn.closed_locked();
            if (done) break;
            // The stall limit counts from the last progress, not from the start of the wait: with
            // last progress at t=10 s and a 60 s limit, the download counts as stalled at t=70 s
            // however far off the deadline is.
            const auto quiet_until = d.last_progress + stall;
            if (detail::Clock::now() >= quiet_until) {
                stalled = true;
                // The guid is copied while locked because the cancel request below is sent only
                // after the lock is released.
                guid = d.guid;
                break;
            }
            if (dl.passed()) break;
            // The wait wakes at whichever comes first, the deadline or quiet_until, so the stall
            // test above is repeated even when no event arrives.
            conn.wait_locked(lk, [&] { return d.state != "inProgress" || conn.closed_locked(); },
                             std::min(dl.at, quiet_until));
        }
        // A completed state wins over a closed connection, so a download that finished just before
        // the browser went away still succeeds.
        if (d.state == "completed") return {};
        if (d.state == "canceled") return "canceled";
        if (conn.closed_locked()) return detail::target_closed_text(conn.close_reason_locked());
    }
    if (stalled) {
        try {
            // Errors from the cancel are swallowed, so the stall text is returned whether or not
            // the browser accepted it.
            conn.call("", "Browser.cancelDownload", {{"guid", guid}}, detail::Deadline::after(Milliseconds(5000)));
        } catch (const std::exception&) {
        }
        // The count is divided by 1000 and truncated: 60000 gives "60 s".
        return "no data received for " + std::to_string(stall.count() / 1000) + " s";
    }
    // This is reached only when the deadline passed while the download was still in progress.
    throw TimeoutError(dl.timeout_text() + "\nwaiting for the download to finish");
}

}  // namespace

std::string Download::url() const {
    auto lk = core_->conn().lock();
    return state_->url;
}

std::string Download::suggested_filename() const {
    auto lk = core_->conn().lock();
    return state_->suggested_filename;
}

std::uintmax_t Download::expected_bytes() const {
    auto lk = core_->conn().lock();
    // Uses the larger of the announced total and the received count: total 0 with 1500 received
    // gives 1500, and zero or negative values give 0.
    const double bytes = std::max(state_->total, state_->received);
    return bytes > 0 ? static_cast<std::uintmax_t>(bytes) : 0;
}

std::optional<std::string> Download::failure(Milliseconds timeout) const {
    auto text = _wait_end(*core_, *state_, timeout);
    if (text.empty()) return std::nullopt;
    return text;
}

void Download::save_as(const std::filesystem::path& path, Milliseconds timeout) const {
    const auto failed = _wait_end(*core_, *state_, timeout);
    if (!failed.empty()) throw BrowserError("Download failed: " + failed);
    std::string file;
    bool taken = false;
    {
        auto lk = core_->conn().lock();
        file = state_->file;
        taken = state_->taken;
    }
    if (taken) throw BrowserError("Download already saved: save_as moves the file, call it once");
    if (file.empty()) throw BrowserError("Download has no file in the download folder");
    // Moved, not copied: the browser's temporary file is gone once it is ours.
    detail::move_file_replacing(file, path);
    // taken is set only after the move succeeds, so a failed move leaves a later save_as free to
    // try again.
    auto lk = core_->conn().lock();
    state_->taken = true;
}

void Download::cancel() const {
    std::string guid;
    {
        auto lk = core_->conn().lock();
        // A finished, failed or already canceled download returns without any request.
        if (state_->state != "inProgress") return;
        guid = state_->guid;
    }
    try {
        // A BrowserError is ignored, for instance when the download ends between the check above
        // and this call.
        core_->conn().call("", "Browser.cancelDownload", {{"guid", guid}}, core_->deadline(std::nullopt));
    } catch (const BrowserError&) {
    }
}

}  // namespace kestrovan::browser
