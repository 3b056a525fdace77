// Trusted input through the protocol: mouse clicks at a point of the page's
// viewport and key presses described as "Key" or "Modifier+Key".
#pragma once

#include <string_view>

#include "browser/detail/core.h"

namespace kestrovan::browser::detail {

// Moves the mouse to (x, y) and clicks `clicks` times (2: a double click).
void mouse_click(BrowserCore& core, const std::string& session, double x, double y, int clicks,
                 const Deadline& deadline);
// Presses and releases a key (with modifiers) on the focused element.
void press_key(BrowserCore& core, const std::string& session, std::string_view spec, const Deadline& deadline);
void insert_text(BrowserCore& core, const std::string& session, std::string_view text, const Deadline& deadline);

}  // namespace kestrovan::browser::detail
