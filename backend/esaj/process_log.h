// The process log (spdlog) seen through the engine's log function type, for
// the components of this package whose lines go only to the process log,
// never to the window.
#pragma once

#include <string_view>

#include "backend/common/log.h"

namespace kestrovan::esaj {

// Writes `message` to the process log at the severity of `level` ("DEBUG",
// "INFO", "SUCCESS" and "SYSTEM" as info, "WARNING", "ERROR").
void process_log(std::string_view level, std::string_view message);

// A log function that writes to the process log.
LogFn process_log_fn();

}  // namespace kestrovan::esaj
