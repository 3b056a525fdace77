// The post-processing pool: a queue of PDF jobs filled by the automation worker
// as case files are saved, and one to four background threads that take the
// jobs and run on each PDF the steps its case asked for (signature-strip crop,
// compression, TXT and JSON exports with OCR). Downloads never wait for it:
// queuing is a constant-time put; the worker only waits for the queue when a
// run ends.
//
// Each start of the pool gets a new generation number, and every stop marker
// carries the generation it was put for. A pool thread ends only on a marker
// of its own generation, ignores (and marks done) any other, and leaves its
// loop as soon as the running flag is cleared or a newer generation started.
// Markers left over by threads that ended on the running flag are taken out
// of the queue once those threads have been joined, so they never hold up a
// later completion wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/common/log.h"
#include "backend/postprocess/pdf_rewrite.h"

namespace kestrovan::postprocess {

// Bounds of the number of pool threads (each job may itself run up to four
// OCR threads).
inline constexpr int MIN_PDF_PROCESSOR_WORKERS = 1;
inline constexpr int MAX_PDF_PROCESSOR_WORKERS = 4;
// How long a pool thread waits for an item before it looks at the running flag again.
inline constexpr std::chrono::milliseconds PDF_QUEUE_POLL_INTERVAL{1000};
// How often the completion wait reads the count of unfinished items.
inline constexpr std::chrono::milliseconds PDF_WAIT_POLL_INTERVAL{500};
// How long stopping waits for each pool thread to end.
inline constexpr std::chrono::seconds PDF_THREAD_JOIN_TIMEOUT{90};

// One item of the job queue: a job record, or a stop marker for the pool
// threads of one generation.
struct PdfQueueItem {
    // Present for a stop marker: the generation of the start it was put for.
    std::optional<std::uint64_t> stop_generation;
    // The job record (a map: job_type, enqueued_at, pdf_path, case_number, options).
    nlohmann::ordered_json record;

    bool is_stop_marker() const { return stop_generation.has_value(); }
};

// Unbounded FIFO of queue items, safe for several producers and consumers,
// that counts unfinished items: each put raises the count and each item
// taken is marked done (task_done) once its handling has ended.
class PdfJobQueue {
public:
    void put(PdfQueueItem item);
    // The next item, waiting at most `timeout`; nullopt when none came.
    std::optional<PdfQueueItem> get(std::chrono::milliseconds timeout);
    // Marks one taken item done.
    void task_done();
    // Items put and not yet marked done (queued or being handled).
    long long unfinished() const;
    // Items waiting in the queue.
    std::size_t size() const;
    // Waits at most `timeout` for the unfinished count to reach zero; returns
    // the count then.
    long long wait_until_finished(std::chrono::milliseconds timeout) const;
    // Takes out the stop markers of `generation` still waiting (each counts as
    // done); returns how many.
    std::size_t discard_stop_markers(std::uint64_t generation);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable items_cv_;
    mutable std::condition_variable done_cv_;
    std::deque<PdfQueueItem> items_;
    long long unfinished_ = 0;
};

// A test without arguments that answers true once the user asked to stop
// (the automation worker's stop flag).
using PdfStopCheck = std::function<bool()>;

// What one PDF job did: which of the steps its options asked for did not get
// done. The pool's log lines say the same for people; this is for a caller
// that runs the pool over files of its own and must tell the outcome of each.
struct PdfJobOutcome {
    std::filesystem::path pdf_path;
    bool found = true;                      // false: the PDF was not there
    std::vector<std::string> failed_steps;  // "cortar_assinatura", "comprimir_pdf", "export_txt", "export_json"
    bool stopped = false;                   // a stop request came while the job ran (OCR cut short)

    bool ok() const { return found && failed_steps.empty() && !stopped; }
};
// Called from the pool threads once per job, after its last log line.
using PdfJobObserver = std::function<void(const PdfJobOutcome&)>;

// What crop and compression did in processar_pdf_pos_download (absent: the
// step was not asked for).
struct PdfRewriteSteps {
    std::optional<RewriteOutcome> crop;
    std::optional<RewriteOutcome> compress;
};

class PdfPipeline {
public:
    // `log` is the worker's log function (called from the pool threads, so it
    // must be safe from any thread); `stop_check` reads the worker's stop flag;
    // in `download_only` mode nothing is queued. `worker_count` is clamped to
    // 1..4.
    PdfPipeline(LogFn log, PdfStopCheck stop_check, bool download_only, int worker_count);
    // Stops the threads and joins them: a running job ends first, its OCR cut
    // short; jobs still queued are dropped.
    ~PdfPipeline();
    PdfPipeline(const PdfPipeline&) = delete;
    PdfPipeline& operator=(const PdfPipeline&) = delete;

    // Starts the pool threads, unless threads of the current pool are alive.
    void _start_pdf_processor();
    // Queues a job for `pdf_path` when the options ask for crop, compression
    // or an export (not in download-only mode).
    void _enqueue_pdf_for_processing(const std::filesystem::path& pdf_path, std::string_view case_number,
                                     const nlohmann::ordered_json& options);
    // Returns when no item is left unfinished.
    void _wait_pdf_processing_complete();
    // Stops the pool, first waiting for the queue when `wait_completion`.
    void _stop_pdf_processor(bool wait_completion = true);
    // Body of each pool thread (the generation is the one the thread was started for).
    void _pdf_processor_worker();
    // Handles one job record; never throws.
    void _process_pdf_job(const nlohmann::ordered_json& item);

    // Receives the outcome of every job; set it before the pool starts.
    void set_job_observer(PdfJobObserver observer) { job_observer_ = std::move(observer); }

    // Diagnostics, callable from any thread.
    int workers_alive() const;                 // threads of the current pool still running
    long long pending() const;                 // items queued or being handled
    int pdf_processor_worker_count() const { return pdf_processor_worker_count_; }
    bool pdf_processor_running() const { return pdf_processor_running_.load(); }
    std::uint64_t generation() const { return generation_.load(); }
    bool download_only() const { return download_only_; }
    // The job queue, for the owner's diagnostics and tests.
    PdfJobQueue& pdf_processing_queue() { return pdf_processing_queue_; }

private:
    struct WorkerThread {
        int number = 0;
        std::uint64_t generation = 0;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void _log(std::string_view lvl, const std::string& message) const;
    // Waits until `deadline` for the thread to end; joins it when it did.
    bool _join_before(WorkerThread& worker, std::chrono::steady_clock::time_point deadline);
    // Joins the threads kept after a stop's time limit: those that have ended,
    // or all of them when `wait_forever`.
    void _join_lingering(bool wait_forever);

    LogFn log_;
    PdfStopCheck stop_check_;
    PdfJobObserver job_observer_;
    bool download_only_ = true;
    int pdf_processor_worker_count_ = 2;

    PdfJobQueue pdf_processing_queue_;
    std::atomic<bool> pdf_processor_running_{false};
    // Set by the destructor: the OCR of a running job ends early.
    std::atomic<bool> shutting_down_{false};
    std::atomic<std::uint64_t> generation_{0};

    mutable std::mutex workers_mutex_;
    std::vector<WorkerThread> pdf_processor_workers_;
    // Threads that did not end within the stop's time limit: joined later.
    std::vector<WorkerThread> lingering_workers_;

    std::mutex finish_mutex_;
    std::condition_variable finish_cv_;

    // The generation of the pool thread running on this thread (0 elsewhere).
    static thread_local std::uint64_t thread_generation_;
};

// Applies the signature-strip crop (default margin) and then the compression
// (quality "alta") asked for in `options` to `pdf_path`, in place, and returns
// the path of the result (the PDF's own path: both steps rewrite it in place
// and keep it when they fail). A PDF that does not exist is returned as is.
// `steps`, when given, receives what each step did.
std::filesystem::path processar_pdf_pos_download(const std::filesystem::path& pdf_path,
                                                 const nlohmann::ordered_json& options, const LogFn& logger_func,
                                                 PdfRewriteSteps* steps = nullptr);

// A copy of a case's options (absent or not a map: empty); in download-only
// mode every flag of `blocked_flags` is set to false, and one WARNING names the
// flags that were set, in the list's order. The list is the engine setting
// of the flags blocked in download-only mode.
nlohmann::ordered_json _sanitize_download_only_options(const nlohmann::ordered_json& options, bool download_only,
                                                       std::span<const std::string_view> blocked_flags,
                                                       const LogFn& log);

// An option flag read as the case options carry it: absent, null, false, 0,
// "" and empty containers are false.
bool _option_flag(const nlohmann::ordered_json& options, std::string_view key);

}  // namespace kestrovan::postprocess
