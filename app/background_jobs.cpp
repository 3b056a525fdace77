/*
 * Runs posted jobs one at a time on a single helper thread, which the constructor starts, and
 * hands each job's continuation back through take_finished. One mutex guards the queue, the
 * finished list and both flags. One condition variable wakes the worker and any wait_idle caller.
 * The destructor sets quit and joins, so it blocks until every job already queued has run.
 */
#include "app/background_jobs.h"

#include <exception>

#include "backend/automation/process_log.h"

namespace kestrovan::app {

// thread_ is the last member declared, so the mutex, queue and flags are all built before _run can
// touch them.
BackgroundJobs::BackgroundJobs() : thread_([this] { _run(); }) {}

BackgroundJobs::~BackgroundJobs() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BackgroundJobs::post(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    }
    changed_.notify_all();
}

std::vector<BackgroundJobs::Continuation> BackgroundJobs::take_finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Continuation> out;
    out.swap(finished_);
    return out;
}

bool BackgroundJobs::idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty() && !running_job_;
}

bool BackgroundJobs::no_results() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_.empty();
}

bool BackgroundJobs::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return queue_.empty() && !running_job_; });
}

void BackgroundJobs::_run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            // Queued jobs still run after quit: a history write is never dropped.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop, so idle and wait_idle never see an empty queue
            // while a taken job has not yet run.
            running_job_ = true;
        }
        Continuation then;
        try {
            then = job();
        } catch (const std::exception& e) {
            process_log::error(std::string("Falha numa tarefa de fundo da janela: ") + e.what());
        } catch (...) {
            process_log::error("Falha numa tarefa de fundo da janela");
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // running_job_ is cleared only after the continuation is stored, so when wait_idle
            // returns true the result is already waiting for take_finished.
            if (then) finished_.push_back(std::move(then));
            running_job_ = false;
        }
        changed_.notify_all();
    }
}

}  // namespace kestrovan::app
