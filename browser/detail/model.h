// The layer's picture of the browser, kept current by the reader thread from the
// protocol's events and read by callers, all under the connection's lock:
// contexts, pages (targets) with their frames, execution contexts, load states
// and in-flight requests, and downloads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser/detail/connection.h"
#include "browser/types.h"

namespace kestrovan::browser::detail {

template <class Fn>
using HandlerMap = std::map<SubscriptionId, std::function<Fn>>;

struct FrameState {
    std::string id;
    std::string parent_id;
    std::string session_id;  // session that owns the frame's documents
    std::string url;
    std::string name;
    std::string loader_id;         // loader of the committed document
    std::string lifecycle_loader;  // loader whose lifecycle events `lifecycle` holds
    std::set<std::string> lifecycle;
    std::uint64_t commit_seq = 0;
    int main_ctx = 0;
    int utility_ctx = 0;
    int engine_ctx = 0;  // context the engine object belongs to
    std::string engine_object;
    std::string engine_error;
    int inflight = 0;
    Clock::time_point idle_since = Clock::now();
    std::map<std::string, Response> responses;  // document response per loader
};

struct DownloadState;

// One caller waiting for something the reader thread hands over (a popup, a
// download, a new page). Registered before the action that causes it, so
// nothing that action starts can be missed, and removed when the wait ends,
// so the tables hold only waits still running.
template <class T>
struct Slot {
    std::shared_ptr<T> got;
};

struct PageState {
    std::string target_id;
    std::string session_id;
    std::string context_id;
    std::string opener_id;
    std::string url;
    std::uint64_t attach_order = 0;
    bool closed = false;
    bool crashed = false;
    int setup_pending = 0;
    bool initial_empty = false;
    bool first_commit = false;
    bool announced = false;  // reported as ready to waiters and on_page handlers
    std::string main_frame_id;
    std::map<std::string, FrameState> frames;
    std::set<std::string> child_sessions;
    std::unordered_map<std::string, std::string> requests;  // session|requestId -> frame id
    std::uint64_t commit_counter = 0;
    DialogPolicy dialog_policy;
    HandlerMap<void(const DialogInfo&)> dialog_handlers;
    HandlerMap<void()> close_handlers;
    std::vector<std::shared_ptr<Slot<PageState>>> popup_waits;         // callers of wait_for_popup
    std::vector<std::shared_ptr<Slot<DownloadState>>> download_waits;  // callers of expect_download

    bool ready() const { return !closed && setup_pending == 0 && (!initial_empty || first_commit); }
    FrameState* frame(const std::string& id) {
        auto it = frames.find(id.empty() ? main_frame_id : id);
        return it == frames.end() ? nullptr : &it->second;
    }
};

struct ContextState {
    std::string id;
    bool is_default = false;
    bool closed = false;
    HandlerMap<void()> close_handlers;
    HandlerMap<void(std::shared_ptr<PageState>)> page_handlers;
    std::uint64_t ready_count = 0;                                 // pages that became ready
    std::vector<std::shared_ptr<Slot<PageState>>> page_waits;     // callers of wait_for_page
};

struct DownloadState {
    std::string guid;
    std::string url;
    std::string suggested_filename;
    std::string frame_id;
    std::string state = "inProgress";  // "inProgress", "completed", "canceled"
    std::string file;                  // the browser's file: <download folder>/<guid>
    std::weak_ptr<PageState> page;
    bool taken = false;                // save_as moved the file away
    bool foreign = false;              // started by a tab of the user's, not by ours (attach)
    bool holds_window = false;         // keeps the attached browser's download routing on until it ends
    double received = 0;               // bytes received so far
    double total = 0;                  // bytes the server announced (0: not said)
    Clock::time_point last_progress = Clock::now();  // when `received` last grew
};

}  // namespace kestrovan::browser::detail
