/*
 * Maps the engine's level names onto spdlog severities, with any unrecognised name logged at info,
 * and offers that mapping as a LogFn.
 */
#include "backend/esaj/process_log.h"

#include <spdlog/spdlog.h>

namespace kestrovan::esaj {

void process_log(std::string_view level, std::string_view message) {
    spdlog::level::level_enum severity = spdlog::level::info;
    if (level == level::DEBUG) {
        severity = spdlog::level::debug;
    } else if (level == level::WARNING) {
        severity = spdlog::level::warn;
    } else if (level == level::ERROR) {
        severity = spdlog::level::err;
    }
    // The "{}" format keeps braces inside the message from being read as placeholders.
    spdlog::log(severity, "{}", message);
}

LogFn process_log_fn() { return &process_log; }

}  // namespace kestrovan::esaj
