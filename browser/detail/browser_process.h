// A browser process started by the layer: spawned in a process group of its own
// (a Job object on Windows) with the debugging pipe on fds 3/4, its output
// drained into a small ring of recent lines, and killed as a whole on close.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/detail/pipe_transport.h"
#include "browser/types.h"

namespace kestrovan::browser::detail {

class BrowserProcess {
public:
    using LineFn = std::function<void(const std::string& line)>;

    // Starts `exe` with `args`; on return `to_browser`/`from_browser` hold our
    // ends of the debugging pipe. Throws BrowserError when the start fails.
    static std::unique_ptr<BrowserProcess> spawn(const std::filesystem::path& exe, std::vector<std::string> args,
                                                 NativeHandle& to_browser, NativeHandle& from_browser,
                                                 LineFn on_line);
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    long pid() const { return pid_; }
    // Waits up to `limit` for the browser to exit by itself; true when it did.
    bool wait_exit(Milliseconds limit);
    // Kills the browser and every process it started, then reaps it.
    void kill_all();
    // The last lines the browser wrote to its standard output and error.
    std::vector<std::string> recent_output() const;

private:
    BrowserProcess() = default;
    void _drain(NativeHandle out);

    long pid_ = 0;
#ifdef _WIN32
    void* process_ = nullptr;
    void* job_ = nullptr;
#else
    int wake_[2] = {-1, -1};
#endif
    bool reaped_ = false;
    std::thread drain_;
    mutable std::mutex lines_mu_;
    std::deque<std::string> lines_;
    LineFn on_line_;
};

}  // namespace kestrovan::browser::detail
