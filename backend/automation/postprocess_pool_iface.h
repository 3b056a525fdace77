// The post-processing pool as the worker sees it: started when a run begins
// (unless download-only mode is on), fed one job per saved PDF, waited for
// when the run is finalised and stopped at shutdown. The pool's threads read
// the worker's stop flag as their stop signal and log through the worker's
// log function.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/common/log.h"

namespace kestrovan {

struct PdfJob {
    std::string job_type = "pdf";
    double enqueued_at = 0.0;  // seconds since the Unix epoch (wall clock)
    std::filesystem::path pdf_path;
    std::string case_number;
    nlohmann::ordered_json options;  // a copy of the case options when queued
};

class PostprocessPool {
public:
    virtual ~PostprocessPool() = default;
    // _start_pdf_processor: starts `worker_count` threads (1..4).
    virtual void start(int worker_count, LogFn log, const std::atomic<bool>& stop_requested) = 0;
    // Queues one job (the worker has already checked that it is wanted).
    virtual void enqueue(PdfJob job) = 0;
    // _wait_pdf_processing_complete: returns when no job is queued or running.
    virtual void wait_complete() = 0;
    // _stop_pdf_processor: waits for the queue first when `wait_completion`.
    virtual void stop(bool wait_completion) = 0;
    // Threads alive, and jobs queued or running (callable from any thread).
    virtual int workers_alive() const = 0;
    virtual long long pending() const = 0;
};

}  // namespace kestrovan
