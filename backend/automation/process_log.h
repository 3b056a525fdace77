// The process log: diagnostic lines for the developer and for support, kept
// apart from the worker's LOG events. Written to standard error and to the
// rotating file kestrovan.log (5 files of 5 MB) in the program's per-user log
// folder: %LOCALAPPDATA%\Kestrovan\logs, ~/Library/Logs/Kestrovan or
// ~/.kestrovan/logs. The logger is made on first use and also becomes
// spdlog's default logger, so spdlog::info() and friends land here too.
// Never write a cookie value, a password or a certificate detail here; the
// session values of addresses in a line are masked on the way out
// (redact_secrets).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}

namespace kestrovan {

// The per-user log folder of the platform.
std::filesystem::path process_log_folder();

// The process logger (made on first call; stderr only when the file cannot be opened).
std::shared_ptr<spdlog::logger> process_logger();

namespace process_log {
void debug(std::string_view message);
void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);
// By level name: ERROR -> error, WARNING -> warning, DEBUG -> debug, any other -> info.
void write(std::string_view level, std::string_view message);
// Lowest level written to standard error ("DEBUG", "INFO", "WARNING" or
// "ERROR"; INFO at start). The file keeps everything from DEBUG up. The
// command-line runner raises it, since its events already go to stdout.
void set_console_level(std::string_view level);
// One more destination for the process log's lines (after the masking of
// session values in addresses, like every other destination).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
// Takes a destination added with add_sink away again; after it returns the
// process log no longer writes to or flushes that destination.
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
}  // namespace process_log

}  // namespace kestrovan
