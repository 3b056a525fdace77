// Operations on one frame shared by Page, Frame and Locator: calling the
// selector engine in the frame's isolated world, evaluating in its main world,
// and waiting for load states. All retry when a navigation replaced the
// document's execution context before the call could run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "browser/detail/core.h"

namespace kestrovan::browser::detail {

struct FrameRef {
    std::shared_ptr<BrowserCore> core;
    std::shared_ptr<PageState> page;
    std::string frame_id;  // empty: the main frame
};

// True for the protocol's answers meaning "that execution context is gone".
bool is_context_lost(std::string_view error);
std::string exception_text(const Json& details);
bool looks_like_function(std::string_view script);

// Calls `function` on the frame's engine object with `args` (a JSON array of
// values) and returns the JSON value of its result.
Json call_engine(const FrameRef& frame, std::string_view function, const Json& args, const Deadline& deadline);
// As call_engine, but returns the result as a remote object, with the session
// it lives in.
struct RemoteObject {
    Json object;  // the protocol's RemoteObject
    std::string session;
};
RemoteObject call_engine_remote(const FrameRef& frame, std::string_view function, const Json& args,
                                const Deadline& deadline);
void release_object(const FrameRef& frame, const std::string& session, const std::string& object_id);

// Evaluates `script` in the frame's main world (expression, or function with `arg`).
Json evaluate_main_world(const FrameRef& frame, std::string_view script, const Json& arg, const Deadline& deadline);

// Waits until the frame's current document reached `state` (networkidle: no
// request in the frame and its descendants for 500 ms).
void wait_load_state(const FrameRef& frame, LoadState state, const Deadline& deadline);
// With the lock held: whether the document of `frame` (whose loader is `loader`)
// reached `state`; `recheck` is set when the answer may change by itself later.
bool load_state_reached(PageState& page, FrameState& frame, LoadState state, Clock::time_point& recheck);

// Offset of an out-of-process frame's viewport inside the page's viewport.
std::pair<double, double> oopif_offset(const FrameRef& frame, const Deadline& deadline);

}  // namespace kestrovan::browser::detail
