// Work the window must not do on its own thread (writing the history file,
// reading it, walking case folders) runs here, on one helper thread, in the
// order it was posted. A job returns what the window does with its result; the
// window takes those continuations in its event poll and runs them on the GUI
// thread, so every widget and every window field stays on that thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrovan::app {

class BackgroundJobs {
public:
    // What the GUI thread runs once the job is done (may be empty).
    using Continuation = std::function<void()>;
    using Job = std::function<Continuation()>;

    BackgroundJobs();
    // Runs the jobs still queued, then ends the helper thread.
    ~BackgroundJobs();

    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Queues a job for the helper thread (any thread).
    void post(Job job);
    // The continuations of the jobs finished since the last call, in order.
    std::vector<Continuation> take_finished();
    // True when no job is queued or running (continuations may still wait).
    bool idle() const;
    // True when no continuation waits for take_finished().
    bool no_results() const;
    // Waits up to `timeout` until no job is queued or running.
    bool wait_idle(std::chrono::milliseconds timeout);

private:
    void _run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::vector<Continuation> finished_;
    bool running_job_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace kestrovan::app
