// A browser process started by the layer: spawned in a process group of its own
// (a job object on Windows) with the debugging pipe pair inherited, its output
// drained into a small ring of recent lines, and killed as a whole on close.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/types.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace kestrovan::browser::detail {

class BrowserProcess {
public:
    using LineFn = std::function<void(const std::string& line)>;

    // Starts `exe` with `args`; on return `to_browser`/`from_browser` hold our
    // ends of the debugging pipe. Throws BrowserError when the start fails.
    static std::unique_ptr<BrowserProcess> spawn(const std::filesystem::path& exe, std::vector<std::string> args,
                                                 platform::NativeHandle& to_browser,
                                                 platform::NativeHandle& from_browser, LineFn on_line);
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    long pid() const { return child_->id(); }
    // Waits up to `limit` for the browser to exit by itself; true when it did
    // (its helper processes are ended then too).
    bool wait_exit(Milliseconds limit);
    // Kills the browser and every process it started, then reaps it.
    void kill_all();
    // The last lines the browser wrote to its standard output and error.
    std::vector<std::string> recent_output() const;

private:
    BrowserProcess() = default;
    void _drain();

    std::unique_ptr<platform::ChildProcess> child_;
    std::unique_ptr<platform::PipeReader> output_;
    std::thread drain_;
    mutable std::mutex lines_mu_;
    std::deque<std::string> lines_;
    LineFn on_line_;
};

}  // namespace kestrovan::browser::detail
