// Helpers shared by the Locator's reads and actions: selector parsing, error
// texts (strict mode, timeouts with the reasons of the last tries) and the
// polling schedule of waits.
#pragma once

#include <chrono>
#include <string>
#include <optional>
#include <string_view>
#include <type_traits>

#include "browser/detail/frame_ops.h"
#include "browser/errors.h"

namespace kestrovan::browser::detail {

// One step of the engine's selector list for a selector text.
Json selector_step(std::string_view selector);
// Quotes a text for locator descriptions: "a\"b".
std::string quoted(std::string_view text);

// Pause before retry number `attempt` (1-based) of an action: 0, 20, 100, 100, 500 ms.
std::chrono::milliseconds action_retry_wait(int attempt);
// Pause before poll number `attempt` of a wait: short at first, then 100 ms.
std::chrono::milliseconds poll_wait(int attempt);

[[noreturn]] void throw_strict(const std::string& desc, const Json& answer);
[[noreturn]] void throw_action_timeout(const Deadline& deadline, std::string_view action, const std::string& desc,
                                       const std::string& last_reason, int attempts);

// How a retrying wait paces its tries.
enum class RetrySchedule {
    action,  // action_retry_wait: an element not yet actionable
    poll,    // poll_wait: a state that is not there yet
};

// The one retry loop of the locator reads, waits and actions: calls
// `try_once(attempt, last_reason)` until it returns a value, pausing by
// `schedule` between tries (queued events run meanwhile). A try answers
// "not yet" with an empty optional, after setting `last_reason`. When the
// deadline comes first, or a try's own call runs out of time, the
// TimeoutError carries the call log: the action, the element, the last reason
// and the number of tries. Other errors of a try end the wait at once.
template <class TryOnce>
auto retry_until(BrowserCore& core, const Deadline& deadline, RetrySchedule schedule, std::string_view action,
                 const std::string& desc, std::string last_reason, TryOnce&& try_once)
    -> typename std::invoke_result_t<TryOnce&, int, std::string&>::value_type {
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            const auto wait = schedule == RetrySchedule::action ? action_retry_wait(attempt) : poll_wait(attempt);
            if (Clock::now() + wait >= deadline.at) throw_action_timeout(deadline, action, desc, last_reason, attempt);
            if (schedule == RetrySchedule::action && !last_reason.empty()) {
                core.log("DEBUG", std::string(action) + " " + desc + ": " + last_reason + ", retrying");
            }
            core.sleep(wait);
        }
        std::optional<typename std::invoke_result_t<TryOnce&, int, std::string&>::value_type> got;
        try {
            got = try_once(attempt, last_reason);
        } catch (const TimeoutError&) {
            throw_action_timeout(deadline, action, desc, last_reason, attempt + 1);
        }
        if (got) return std::move(*got);
    }
}

}  // namespace kestrovan::browser::detail
