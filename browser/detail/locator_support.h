// Helpers shared by the Locator's reads and actions: selector parsing, error
// texts (strict mode, timeouts with the reasons of the last tries) and the
// polling schedule of waits.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "browser/detail/frame_ops.h"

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

}  // namespace kestrovan::browser::detail
