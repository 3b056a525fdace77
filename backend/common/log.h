// Log levels and the log function type shared by the engine, the discovery
// steps and the post-processing code. A log function receives a level
// ("SYSTEM", "INFO", "SUCCESS", "WARNING", "ERROR", "DEBUG") and a message.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrovan {

namespace level {
inline constexpr std::string_view SYSTEM = "SYSTEM";
inline constexpr std::string_view INFO = "INFO";
inline constexpr std::string_view SUCCESS = "SUCCESS";
inline constexpr std::string_view WARNING = "WARNING";
inline constexpr std::string_view ERROR = "ERROR";
inline constexpr std::string_view DEBUG = "DEBUG";
}  // namespace level

using LogFn = std::function<void(std::string_view level, std::string_view message)>;

}  // namespace kestrovan
