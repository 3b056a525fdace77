// Events the worker and the post-processing threads send to the application on
// the result queue: a pair of the event name and its payload. Pair payloads
// (LOG, UPDATE_PROGRESS) are two-element arrays; an absent payload is null.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/automation/blocking_queue.h"

namespace kestrovan {

namespace event {
inline constexpr std::string_view LOG = "LOG";                                  // [level, message]
inline constexpr std::string_view BROWSER_STARTED = "BROWSER_STARTED";          // null
inline constexpr std::string_view LOGIN_STATUS = "LOGIN_STATUS";                // bool
inline constexpr std::string_view TASK_STARTED = "TASK_STARTED";                // {task_key, case}
inline constexpr std::string_view UPDATE_PROGRESS = "UPDATE_PROGRESS";          // [count, case]
inline constexpr std::string_view CASE_ERROR = "CASE_ERROR";                    // {case, error}
inline constexpr std::string_view CASE_SELECTION = "CASE_SELECTION";            // {case, selection_mode, ...}
inline constexpr std::string_view TASK_FINISHED = "TASK_FINISHED";              // {task_key, status, case}
inline constexpr std::string_view SESSION_REPORT = "SESSION_REPORT";            // text path
inline constexpr std::string_view AUTOMATION_COMPLETE = "AUTOMATION_COMPLETE";  // "success" | "stopped" | "error"
}  // namespace event

// Task statuses and run-end reasons.
namespace status {
inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view ERROR = "error";
inline constexpr std::string_view STOPPED = "stopped";
inline constexpr std::string_view SUCCESS = "success";
}  // namespace status

using Event = std::pair<std::string, nlohmann::ordered_json>;
using EventQueue = BlockingQueue<Event>;
using EventQueuePtr = std::shared_ptr<EventQueue>;

}  // namespace kestrovan
