// Taking a browser download to its place on disk, the same way for every
// flow: the waits for the download to begin and to end read the stop flag
// several times a second (a stop cancels the download); the finished file is
// saved beside its target under a temporary name, its content is checked
// (content_check.h), and only then is it moved to its final name. A refused
// or stopped download leaves nothing behind, and a file already standing
// under the final name is never replaced unless the flow said it may be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "backend/automation/content_check.h"
#include "browser/download.h"
#include "browser/page.h"

namespace kestrovan {

class PortalHost;

namespace downloads {

// How often the long waits of the flows look at the stop flag.
inline constexpr long long STOP_CHECK_MS = 250;

// "Parada solicitada durante {what}." at INFO: a stop ended a wait of a flow.
void log_stop_during(PortalHost& host, const std::string& what);

// Waits `ms` on `page` (its events keep running), looking at the stop flag
// every STOP_CHECK_MS; false as soon as a stop was requested.
bool pause_unless_stopped(PortalHost& host, const browser::Page& page, long long ms);

// Waits up to `timeout_ms` until an element matching `selector` is visible,
// looking at the stop flag every STOP_CHECK_MS. Gives true when it showed;
// false when the time ran out or a stop was requested (the caller tells
// them apart with host.stop_requested()). Errors other than time-outs are thrown.
bool wait_visible_unless_stopped(PortalHost& host, const browser::Page& page, const std::string& selector,
                                 long long timeout_ms);

// Runs `action` and waits up to `limit_ms` for the download it starts from
// `page`. Absent when a stop was requested before the download began. The
// layer's errors (time-out, closed page) are thrown.
std::optional<browser::Download> expect_download_unless_stopped(PortalHost& host, const browser::Page& page,
                                                                const std::function<void()>& action,
                                                                long long limit_ms);

struct Stored {
    enum class Outcome {
        stored,   // the file stands at `path`
        stopped,  // a stop was requested; the download was cancelled
        refused,  // the content is not what the flow asked for (`found`, `problem`)
        failed,   // the download failed or the file could not be put in place (`problem`)
    };
    Outcome outcome = Outcome::failed;
    std::filesystem::path path;
    std::uintmax_t bytes = 0;
    content_check::Found found = content_check::Found::unreadable;
    std::string problem;
};

// What a flow asks of a stored download.
struct StoreRequest {
    // The temporary name beside the final one (a name housekeeping knows as
    // a leftover, "<name>.part").
    std::filesystem::path part;
    content_check::Expected expected = content_check::Expected::any_file;
    // The final name, from what arrived (a PDF or a ZIP may take different names).
    std::function<std::filesystem::path(content_check::Found)> target_for;
    // The one existing file this download may replace (the flow judged it
    // not downloaded); any other file under the final name stays, and the new
    // file takes a free name beside it (unused_target).
    std::optional<std::filesystem::path> replaceable;
    // Limit of the wait for the download's end, in milliseconds.
    long long limit_ms = 0;
};

Stored store_download(PortalHost& host, const browser::Download& download, const StoreRequest& request);

// `target` when nothing stands there or when it is `replaceable`; otherwise
// the first free name of "{stem}_2{ext}", "{stem}_3{ext}", ...
std::filesystem::path unused_target(const std::filesystem::path& target,
                                    const std::optional<std::filesystem::path>& replaceable);

// "<path>.part".
std::filesystem::path part_name(const std::filesystem::path& path);

}  // namespace downloads
}  // namespace kestrovan
