/*
 * Builds the process logger once: a stderr sink at INFO and, when the file in the per-user folder
 * can be opened, a rotating file sink at DEBUG. Both sit behind a masking distribution sink, which
 * also becomes spdlog's default logger. The console and masking sinks are kept in function-local
 * statics so the level and sink helpers can reach them later. The helpers that change them build
 * the logger first. A failed write is swallowed.
 */
#include "backend/automation/process_log.h"

#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "backend/automation/env_settings.h"
#include "backend/common/redact.h"
#include "platform/folders.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t LOG_FILE_BYTES = 5 * 1024 * 1024;
constexpr std::size_t LOG_FILE_COUNT = 5;  // the current file and four older ones
}  // namespace

fs::path process_log_folder() {
#if defined(_WIN32)
    return platform::local_app_data_folder() / "Kestrovan" / "logs";
#elif defined(__APPLE__)
    return home_folder() / "Library" / "Logs" / "Kestrovan";
#else
    return home_folder() / ".kestrovan" / "logs";
#endif
}

namespace {
// Set inside process_logger's one-time setup and null before it, which set_console_level checks.
std::shared_ptr<spdlog::sinks::stderr_color_sink_mt>& console_sink() {
    static std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink;
    return sink;
}

// The one sink of the process logger: hands each line to the real sinks with
// the session values of any address in it masked, whoever wrote the line
// (the engine, the browser layer, or spdlog's default logger).
class RedactingSink final : public spdlog::sinks::dist_sink_mt {
protected:
    // Masks the text into a local string and passes on a copy of the message that points at it,
    // leaving the caller's message intact. The string lives until the base class has handed the
    // line to every sink.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string masked = redact_secrets(std::string_view(msg.payload.data(), msg.payload.size()));
        spdlog::details::log_msg copy = msg;
        copy.payload = spdlog::string_view_t(masked.data(), masked.size());
        spdlog::sinks::dist_sink_mt::sink_it_(copy);
    }
};

std::shared_ptr<RedactingSink>& redacting_sink() {
    static std::shared_ptr<RedactingSink> sink;
    return sink;
}
}  // namespace

std::shared_ptr<spdlog::logger> process_logger() {
    static std::once_flag once;
    static std::shared_ptr<spdlog::logger> logger;
    std::call_once(once, [] {
        std::vector<spdlog::sink_ptr> sinks;
        auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        console->set_level(spdlog::level::info);
        console_sink() = console;
        sinks.push_back(console);
        try {
            const fs::path folder = process_log_folder();
            std::error_code ec;
            fs::create_directories(folder, ec);
            // The last argument counts older files besides the current one, so 4 gives five files
            // of 5 * 1024 * 1024 = 5,242,880 bytes each.
            auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((folder / "kestrovan.log").string(),
                                                                             LOG_FILE_BYTES, LOG_FILE_COUNT - 1);
            file->set_level(spdlog::level::debug);
            sinks.push_back(file);
        } catch (const std::exception&) {
            // Without a writable log folder the process log goes to stderr only.
        }
        auto redacting = std::make_shared<RedactingSink>();
        redacting->set_sinks(std::move(sinks));
        redacting_sink() = redacting;
        logger = std::make_shared<spdlog::logger>("kestrovan", redacting);
        // The logger lets DEBUG through and each sink filters for itself: the console drops DEBUG
        // at its INFO start, while the file keeps it.
        logger->set_level(spdlog::level::debug);
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v");
        // Warnings and errors are flushed at once; lower lines may wait in a buffer until a later
        // flush.
        logger->flush_on(spdlog::level::warn);
        spdlog::set_default_logger(logger);
    });
    return logger;
}

namespace process_log {

namespace {
void _write(spdlog::level::level_enum lvl, std::string_view message) {
    try {
        process_logger()->log(lvl, "{}", message);
    } catch (...) {
        // The process log must never take the caller down.
    }
}
}  // namespace

void debug(std::string_view message) { _write(spdlog::level::debug, message); }
void info(std::string_view message) { _write(spdlog::level::info, message); }
void warning(std::string_view message) { _write(spdlog::level::warn, message); }
void error(std::string_view message) { _write(spdlog::level::err, message); }

// Matching is exact and case-sensitive, so "error" or "Warning" is written as info.
void write(std::string_view level, std::string_view message) {
    if (level == "ERROR") {
        error(message);
    } else if (level == "WARNING") {
        warning(message);
    } else if (level == "DEBUG") {
        debug(message);
    } else {
        info(message);
    }
}

// Any name other than DEBUG, WARNING or ERROR, including lower-case ones, sets INFO.
void set_console_level(std::string_view level) {
    process_logger();
    spdlog::level::level_enum lvl = spdlog::level::info;
    if (level == "DEBUG") {
        lvl = spdlog::level::debug;
    } else if (level == "WARNING") {
        lvl = spdlog::level::warn;
    } else if (level == "ERROR") {
        lvl = spdlog::level::err;
    }
    if (auto& sink = console_sink()) sink->set_level(lvl);
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    // Building the logger first makes the masking sink exist, so the new destination is not
    // dropped.
    process_logger();
    if (auto& redacting = redacting_sink()) redacting->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    // This does not build the logger: before the first use there is nothing to remove, and the
    // call does nothing.
    if (auto& redacting = redacting_sink()) redacting->remove_sink(sink);
}

}  // namespace process_log
}  // namespace kestrovan
