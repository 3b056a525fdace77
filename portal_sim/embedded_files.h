// The pages, scripts, styles and data built into the simulator, by file name.
#pragma once

#include <optional>
#include <string_view>

namespace kestrovan::portal_sim {

std::optional<std::string_view> embedded_file(std::string_view name);

}  // namespace kestrovan::portal_sim
