#include "browser/download.h"

#include "browser/detail/core.h"
#include "browser/detail/file_util.h"
#include "browser/errors.h"

namespace kestrovan::browser {

namespace {

// Waits for the end of the download; returns its failure text or empty.
std::string _wait_end(detail::BrowserCore& core, detail::DownloadState& d, Milliseconds timeout) {
    auto& conn = core.conn();
    auto lk = conn.lock();
    const auto dl = detail::Deadline::after(timeout);
    conn.wait_locked(lk, [&] { return d.state != "inProgress" || conn.closed_locked(); }, dl.at);
    if (d.state == "completed") return {};
    if (d.state == "canceled") return "canceled";
    if (conn.closed_locked()) return detail::target_closed_text(conn.close_reason_locked());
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

std::optional<std::string> Download::failure(Milliseconds timeout) const {
    auto text = _wait_end(*core_, *state_, timeout);
    if (text.empty()) return std::nullopt;
    return text;
}

void Download::save_as(const std::filesystem::path& path, Milliseconds timeout) const {
    const auto failed = _wait_end(*core_, *state_, timeout);
    if (!failed.empty()) throw BrowserError("Download failed: " + failed);
    std::string file;
    {
        auto lk = core_->conn().lock();
        file = state_->file;
    }
    detail::copy_file_replacing(file, path);
}

void Download::cancel() const {
    std::string guid;
    {
        auto lk = core_->conn().lock();
        if (state_->state != "inProgress") return;
        guid = state_->guid;
    }
    try {
        core_->conn().call("", "Browser.cancelDownload", {{"guid", guid}}, core_->deadline(std::nullopt));
    } catch (const BrowserError&) {
    }
}

}  // namespace kestrovan::browser
