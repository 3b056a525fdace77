/*
 * Moves a browser download to its place on disk for every flow. store_download first waits for the
 * download's end in slices of at most STOP_CHECK_MS, so a stop cancels it, and reports a failure
 * with the disk named when space is short. The finished file is saved under request.part, checked
 * by content_check, and renamed to the name target_for gives, made free by unused_target. A
 * refusal or a failure after saving removes the part file. The pause, visibility and
 * download-start waits slice their time the same way, each through left_ms.
 */
#include "backend/automation/download_store.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "backend/automation/element_lookup_support.h"
#include "backend/automation/folders.h"
#include "backend/automation/portal_session.h"
#include "backend/automation/process_log.h"
#include "backend/common/log.h"
#include "browser/errors.h"

namespace kestrovan::downloads {

namespace fs = std::filesystem;

namespace {

using browser::Milliseconds;
using Clock = std::chrono::steady_clock;

// Clamped at zero, so a deadline already passed reads as 0 and the loops end on their `left <= 0`
// test instead of waiting a negative time.
long long left_ms(Clock::time_point end) {
    return std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
}

// The error code is deliberately ignored: a part file that never got written or is already gone is
// not a failure of the cleanup.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Waits for the end of the download; gives its failure text (empty when it
// completed), "stopped" handled by the caller through `stopped`.
std::string wait_end(PortalHost& host, const browser::Download& download, long long limit_ms, bool& stopped) {
    const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        if (host.stop_requested()) {
            stopped = true;
            return "stopped";
        }
        const long long left = left_ms(end);
        if (left <= 0) return "Timeout " + std::to_string(limit_ms) + "ms exceeded waiting for the download to finish";
        try {
            // Each slice waits at most 250 ms. With a 600 ms limit, the waits are 250, 250, then
            // about 100 ms, and the next pass returns the time-out text. Between slices the stop
            // flag is read again.
            const auto failure = download.failure(Milliseconds{std::min(left, STOP_CHECK_MS)});
            return failure.value_or("");
        } catch (const browser::TimeoutError&) {
            // Not finished yet: look at the stop flag again.
        }
    }
}

}  // namespace

void log_stop_during(PortalHost& host, const std::string& what) {
    host.log(level::INFO, "Parada solicitada durante " + what + ".");
}

bool pause_unless_stopped(PortalHost& host, const browser::Page& page, long long ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(std::max<long long>(ms, 0));
    for (;;) {
        if (host.stop_requested()) return false;
        const long long left = left_ms(end);
        if (left <= 0) return true;
        // Waits through the page rather than sleeping the thread, so the page's events keep
        // running during the pause.
        page.wait_for_timeout(Milliseconds{std::min(left, STOP_CHECK_MS)});
    }
}

bool wait_visible_unless_stopped(PortalHost& host, const browser::Page& page, const std::string& selector,
                                 long long timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(std::max<long long>(timeout_ms, 0));
    // The ":visible" filter is part of the selector, so waiting for the element to be attached
    // below is a wait for a visible match.
    const auto element = page.locator(selector + ":visible").first();
    for (;;) {
        if (host.stop_requested()) return false;
        const long long left = left_ms(end);
        if (left <= 0) return false;
        try {
            // Slices here are up to four stop-check periods (1000 ms), longer than in the other
            // waits.
            element.wait_for(browser::ElementState::attached, Milliseconds{std::min(left, STOP_CHECK_MS * 4)});
            return true;
        } catch (const std::exception& e) {
            if (!portal::is_timeout_error(e)) throw;
        }
    }
}

std::optional<browser::Download> expect_download_unless_stopped(PortalHost& host, const browser::Page& page,
                                                                const std::function<void()>& action,
                                                                long long limit_ms) {
    browser::Page tab = page;
    try {
        // The predicate turns false once a stop is requested. The layer then ends the wait with an
        // error, which the handlers below turn into an absent result.
        return tab.expect_download(action, Milliseconds{limit_ms}, [&host] { return !host.stop_requested(); });
    } catch (const browser::TimeoutError&) {
        // Rethrown before the BrowserError handler can read the stop flag, so a time-out reaches
        // the caller as a time-out.
        throw;
    } catch (const browser::BrowserError&) {
        if (host.stop_requested()) return std::nullopt;
        throw;
    }
}

fs::path part_name(const fs::path& path) {
    fs::path part = path;
    part += ".part";
    return part;
}

fs::path unused_target(const fs::path& target, const std::optional<fs::path>& replaceable) {
    std::error_code ec;
    const auto taken = [&](const fs::path& p) {
        if (replaceable && p == *replaceable) return false;
        // symlink_status counts a dangling link as taken, so the new file never lands on a link's
        // name.
        return fs::exists(fs::symlink_status(p, ec));
    };
    if (!taken(target)) return target;
    const std::string stem = target.stem().string();
    const std::string ext = target.extension().string();
    // For "a.mp3", the names tried are "a_2.mp3", then "a_3.mp3", and so on, until one is free or
    // replaceable.
    for (int n = 2;; ++n) {
        const fs::path candidate = target.parent_path() / (stem + "_" + std::to_string(n) + ext);
        if (!taken(candidate)) return candidate;
    }
}

Stored store_download(PortalHost& host, const browser::Download& download, const StoreRequest& request) {
    Stored out;
    bool stopped = false;
    const std::string failure = wait_end(host, download, request.limit_ms, stopped);
    if (stopped) {
        // Cancelling on a stop leaves no part file, because nothing has been saved yet.
        download.cancel();
        out.outcome = Stored::Outcome::stopped;
        return out;
    }
    // The browser only says "canceled" when it could not write the file; the
    // user is told when the disk is the reason.
    auto with_storage_reason = [&](const std::string& problem) {
        // Looks at the part file's folder with the size the browser expected. With no shortfall
        // found, the problem text stays as it was.
        if (auto why = storage_shortfall(request.part.parent_path(), download.expected_bytes())) {
            return "não foi possível gravar o arquivo: " + *why + " (" + problem + ")";
        }
        return problem;
    };
    if (!failure.empty()) {
        download.cancel();
        out.problem = with_storage_reason("Download failed: " + failure);
        return out;
    }

    try {
        // The limit is kept at least 1 ms, so a zero limit is not passed through as the time-out.
        download.save_as(request.part, Milliseconds{std::max<long long>(request.limit_ms, 1)});
    } catch (const std::exception& e) {
        remove_quietly(request.part);
        out.problem = with_storage_reason(e.what());
        return out;
    }

    const content_check::Verdict verdict = content_check::check_file(request.part, request.expected);
    out.found = verdict.found;
    if (!verdict.ok) {
        remove_quietly(request.part);
        out.outcome = Stored::Outcome::refused;
        out.problem = verdict.problem;
        return out;
    }

    // The final name depends on what content_check found, so it can only be chosen after the
    // check.
    const fs::path wanted = request.target_for ? request.target_for(verdict.found) : request.part;
    const fs::path target = unused_target(wanted, request.replaceable);
    if (target != wanted) {
        process_log::info("Nome ocupado por outro arquivo; salvando como " + target.filename().string());
    }
    std::error_code ec;
    // When `target` is the replaceable file, std::filesystem::rename replaces it in place.
    fs::rename(request.part, target, ec);
    if (ec) {
        remove_quietly(request.part);
        out.problem = "falha ao renomear para " + target.string() + ": " + ec.message();
        return out;
    }
    out.path = target;
    // When the size cannot be read, `ec` is set and `bytes` gets the library's error value, but
    // the outcome still counts as stored.
    out.bytes = fs::file_size(target, ec);
    out.outcome = Stored::Outcome::stored;
    return out;
}

}  // namespace kestrovan::downloads
