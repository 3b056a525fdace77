/*
 * Launches the browser with its standard output and error redirected into a pipe and with a
 * debugging pipe pair, handing the caller our pipe ends. A drain thread reads that output, splits
 * it into lines, keeps the last 60 and passes each line to the optional callback. kill_all, also
 * run by the destructor, kills the process tree, cancels the reader and joins the drain.
 */
#include "browser/detail/browser_process.h"

#include "browser/errors.h"
#include "platform/files.h"

namespace kestrovan::browser::detail {

namespace {
constexpr std::size_t KEPT_LINES = 60;
}

std::vector<std::string> BrowserProcess::recent_output() const {
    std::lock_guard lk(lines_mu_);
    return {lines_.begin(), lines_.end()};
}

std::unique_ptr<BrowserProcess> BrowserProcess::spawn(const std::filesystem::path& exe, std::vector<std::string> args,
                                                      platform::NativeHandle& to_browser,
                                                      platform::NativeHandle& from_browser, LineFn on_line) {
    // The browser's standard output and error, drained into recent lines.
    platform::NativeHandle log_read = platform::NO_HANDLE, log_write = platform::NO_HANDLE;
    std::string error;
    if (!platform::create_pipe(log_read, log_write, &error)) {
        throw BrowserError("Failed to launch the browser: cannot create pipes (" + error + ")");
    }
    platform::SpawnRequest request;
    request.program = exe;
    request.arguments = std::move(args);
    request.output = log_write;
    // The debugging pipe: descriptors 3 and 4, or on Windows two inherited
    // handles named in --remote-debugging-io-pipes.
    request.with_pipes = true;
    request.pipe_argument_prefix = "--remote-debugging-io-pipes=";
    request.helpers_end_with_child = true;
    platform::PipeEnds pipes;
    auto child = platform::spawn_process(request, &pipes, &error);
    // Our copy of the write end is closed so that the reader sees end of output once the child and
    // its helpers close theirs.
    platform::close_handle(log_write);  // the child has its own copy
    if (!child) {
        platform::close_handle(log_read);
        throw BrowserError("Failed to launch the browser " + platform::to_utf8(exe) + ": " + error);
    }
    std::unique_ptr<BrowserProcess> proc(new BrowserProcess());
    proc->child_ = std::move(child);
    proc->output_ = std::make_unique<platform::PipeReader>(log_read);
    proc->on_line_ = std::move(on_line);
    to_browser = pipes.to_child;
    from_browser = pipes.from_child;
    // The thread holds a raw pointer to the object; the destructor's kill_all joins it before any
    // member is destroyed.
    proc->drain_ = std::thread([p = proc.get()] { p->_drain(); });
    return proc;
}

void BrowserProcess::_drain() {
    std::string partial;
    char buf[4096];
    for (;;) {
        const long n = output_->read(buf, sizeof(buf));
        // Zero or a negative count (end of output, an error or a cancel) ends the drain; a
        // trailing piece with no newline is never recorded.
        if (n <= 0) break;
        partial.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, nl);
            partial.erase(0, nl + 1);
            // A trailing carriage return is stripped, so "ready\r\n" is stored as "ready".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            {
                std::lock_guard lk(lines_mu_);
                lines_.push_back(line);
                if (lines_.size() > KEPT_LINES) lines_.pop_front();
            }
            // The callback runs on the drain thread and outside the lines lock.
            if (on_line_) on_line_(line);
        }
    }
}

bool BrowserProcess::wait_exit(Milliseconds limit) {
    // wait_for returns an empty optional when the limit passes with the process still running.
    return child_->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(limit)).has_value();
}

void BrowserProcess::kill_all() {
    child_->kill();
    // Helpers the kill could not reach may still hold the output pipe open:
    // the drain is stopped rather than waited for.
    output_->cancel();
    // The join is skipped when kill_all runs on the drain thread itself, since a thread cannot
    // join itself.
    if (drain_.joinable() && drain_.get_id() != std::this_thread::get_id()) drain_.join();
    // The reader is closed only after the drain has been joined, so it is not closed under a read
    // in progress.
    if (!drain_.joinable()) output_->close();
}

BrowserProcess::~BrowserProcess() { kill_all(); }

}  // namespace kestrovan::browser::detail
