/*
 * Forwards the worker's pool calls to one PdfPipeline made at the first start. Before that start,
 * enqueue, wait and stop do nothing and both counters read zero.
 */
#include "backend/automation/postprocess_pool.h"

#include <utility>

namespace kestrovan {

PdfPipelinePool::~PdfPipelinePool() = default;

void PdfPipelinePool::start(int worker_count, LogFn log, const std::atomic<bool>& stop_requested) {
    if (!pipeline_) {
        // The stop check reads the worker's flag through this pointer, so that flag must outlive
        // the pipeline.
        const std::atomic<bool>* stop_flag = &stop_requested;
        pipeline_ = std::make_unique<postprocess::PdfPipeline>(
            std::move(log), [stop_flag] { return stop_flag->load(); }, /*download_only=*/false, worker_count);
    }
    // Runs on every start, including later starts that reuse the first pipeline with its first
    // log, flag and thread count.
    pipeline_->_start_pdf_processor();
}

void PdfPipelinePool::enqueue(PdfJob job) {
    if (pipeline_) pipeline_->_enqueue_pdf_for_processing(job.pdf_path, job.case_number, job.options);
}

void PdfPipelinePool::wait_complete() {
    if (pipeline_) pipeline_->_wait_pdf_processing_complete();
}

void PdfPipelinePool::stop(bool wait_completion) {
    if (pipeline_) pipeline_->_stop_pdf_processor(wait_completion);
}

int PdfPipelinePool::workers_alive() const { return pipeline_ ? pipeline_->workers_alive() : 0; }

long long PdfPipelinePool::pending() const { return pipeline_ ? pipeline_->pending() : 0; }

}  // namespace kestrovan
