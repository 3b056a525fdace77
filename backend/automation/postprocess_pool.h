// The worker's post-processing pool: the PDF job queue and its threads from
// the post-processing library, started when a run begins (unless
// download-only mode is on), fed one job per saved PDF, drained when the run
// is finalised and stopped at shutdown.
#pragma once

#include <atomic>
#include <memory>

#include "backend/automation/postprocess_pool_iface.h"
#include "backend/postprocess/pipeline.h"

namespace kestrovan {

class PdfPipelinePool final : public PostprocessPool {
public:
    PdfPipelinePool() = default;
    ~PdfPipelinePool() override;

    void start(int worker_count, LogFn log, const std::atomic<bool>& stop_requested) override;
    void enqueue(PdfJob job) override;
    void wait_complete() override;
    void stop(bool wait_completion) override;
    int workers_alive() const override;
    long long pending() const override;

private:
    // Made at the first start: the log function and the stop flag are the
    // worker's for its whole life, and the thread count is read once.
    std::unique_ptr<postprocess::PdfPipeline> pipeline_;
};

}  // namespace kestrovan
