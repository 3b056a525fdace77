/*
 * Implements the post-processing pool. PdfJobQueue is a mutex-guarded deque with a count of
 * unfinished items, PdfPipeline starts each generation of worker threads that pull from it, and
 * _process_pdf_job runs the crop and compression and then the TXT and JSON exports for each job.
 * The expected order of calls is _start_pdf_processor, then _enqueue_pdf_for_processing for each
 * saved file, then _stop_pdf_processor, which waits for the queue by default; the destructor ends
 * everything. Threads that miss their join deadline are parked in lingering_workers_ and joined
 * later, at the latest without any time limit in the destructor.
 */
#include "backend/postprocess/pipeline.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iterator>
#include <utility>

#include "backend/common/formats.h"
#include "backend/postprocess/pdf_compress.h"
#include "backend/postprocess/pdf_crop.h"
#include "backend/postprocess/pdf_rewrite.h"
#include "backend/postprocess/text_export.h"
#include "platform/thread_name.h"

namespace kestrovan::postprocess {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Wall-clock seconds since the epoch as a plain double that fits in the JSON job record; a job's
// queue age is the difference of two such readings.
double wall_clock_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Turns a captured exception into log text: the message of a std::exception, or the fixed fallback
// for any other type and for a null pointer.
std::string error_text(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "erro desconhecido";
}

// An empty path never counts as present, and a filesystem error reads as "absent" instead of
// throwing, because the error_code overload is used.
bool file_exists(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// A missing key and a non-string value both give an empty string, so a malformed record yields an
// empty path that file_exists rejects.
std::string text_field(const ordered_json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The record stores paths as UTF-8 bytes (see path_to_utf8); going through u8string keeps
// non-ASCII names intact where the native encoding is not UTF-8.
fs::path path_from_utf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const fs::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// Bytewise upper case through unsigned char, which avoids undefined behaviour on negative chars;
// it turns the rewrite steps' level names into the pool's, e.g. "warning" -> "WARNING".
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Names the calling thread as debuggers and `top -H` show it.
void name_this_thread(const std::string& name) { platform::name_this_thread(name); }

}  // namespace

// ---------------------------------------------------------------- job queue

void PdfJobQueue::put(PdfQueueItem item) {
    {
        // The count is raised under the same lock as the push, so unfinished_ never lags behind an
        // item that a consumer can already take.
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        ++unfinished_;
    }
    items_cv_.notify_one();
}

std::optional<PdfQueueItem> PdfJobQueue::get(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups. get does not lower unfinished_; the consumer
    // must call task_done once it has handled the item.
    if (!items_cv_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
    PdfQueueItem item = std::move(items_.front());
    items_.pop_front();
    return item;
}

void PdfJobQueue::task_done() {
    {
        std::lock_guard lock(mutex_);
        // Clamped at zero, so an extra task_done cannot drive the count negative; every
        // wait_until_finished caller is woken to re-check it.
        if (unfinished_ > 0) --unfinished_;
    }
    done_cv_.notify_all();
}

long long PdfJobQueue::unfinished() const {
    std::lock_guard lock(mutex_);
    return unfinished_;
}

std::size_t PdfJobQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

long long PdfJobQueue::wait_until_finished(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The wait's own result is ignored; the caller reads the count instead, e.g. 3 after a timeout
    // with three items still open.
    done_cv_.wait_for(lock, timeout, [this] { return unfinished_ == 0; });
    return unfinished_;
}

std::size_t PdfJobQueue::discard_stop_markers(std::uint64_t generation) {
    std::size_t removed = 0;
    {
        std::lock_guard lock(mutex_);
        // Job records have no stop_generation, so only markers of `generation` match. They were
        // counted by put but will never be taken, so they are subtracted here: with one marker
        // left behind, removed=1 and unfinished_ goes from 1 to 0, which releases the waiters.
        const auto first = std::remove_if(items_.begin(), items_.end(), [&](const PdfQueueItem& item) {
            return item.stop_generation == generation;
        });
        removed = static_cast<std::size_t>(items_.end() - first);
        items_.erase(first, items_.end());
        unfinished_ -= static_cast<long long>(removed);
        if (unfinished_ < 0) unfinished_ = 0;
    }
    if (removed > 0) done_cv_.notify_all();
    return removed;
}

// ---------------------------------------------------------------- option helpers

bool _option_flag(const ordered_json& options, std::string_view key) {
    // Anything that is not an object reads as false. The string "0" is true because it is not
    // empty; 0.0 is false; [] is false and [1] is true (by way of the last line).
    if (!options.is_object()) return false;
    const auto it = options.find(std::string(key));
    if (it == options.end()) return false;
    const ordered_json& v = *it;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_null()) return false;
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

ordered_json _sanitize_download_only_options(const ordered_json& options, bool download_only,
                                             std::span<const std::string_view> blocked_flags, const LogFn& log) {
    // The result is always an object; outside download-only mode it is the options unchanged.
    ordered_json copy = options.is_object() ? options : ordered_json::object();
    if (!download_only) return copy;
    std::string requested;
    for (const std::string_view flag : blocked_flags) {
        if (_option_flag(copy, flag)) {
            if (!requested.empty()) requested += ", ";
            requested += flag;
        }
        // Every blocked flag is set to false even when it was absent, so the copy always carries
        // an explicit false; only the flags that were set are named, e.g. blocked {a, b, c} with a
        // and c set gives "a, c".
        copy[std::string(flag)] = false;
    }
    if (!requested.empty() && log) {
        log(level::WARNING, "[ModoDownload] Pós-processamento ignorado nesta versão: " + requested);
    }
    return copy;
}

fs::path processar_pdf_pos_download(const fs::path& pdf_path, const ordered_json& options, const LogFn& logger_func,
                                    PdfRewriteSteps* steps) {
    // A missing file is returned as is and `steps` is left untouched.
    if (!file_exists(pdf_path)) return pdf_path;
    fs::path current = pdf_path;
    if (_option_flag(options, "cortar_assinatura")) {
        // Preset to failed, so a step that leaves the outcome unset is reported as failed. The
        // crop runs first, and the compression works on its result.
        RewriteOutcome outcome = RewriteOutcome::failed;
        current = cortar_assinatura_pdf(current, std::nullopt, MARGEM_ASSINATURA_MM, logger_func, &outcome);
        if (steps) steps->crop = outcome;
    }
    if (_option_flag(options, "comprimir_pdf")) {
        RewriteOutcome outcome = RewriteOutcome::failed;
        current = comprimir_pdf(current, std::nullopt, "alta", logger_func, &outcome);
        if (steps) steps->compress = outcome;
    }
    return current;
}

// ---------------------------------------------------------------- the pool

thread_local std::uint64_t PdfPipeline::thread_generation_ = 0;

// The worker count is clamped, e.g. 0 -> 1 and 8 -> 4.
PdfPipeline::PdfPipeline(LogFn log, PdfStopCheck stop_check, bool download_only, int worker_count)
    : log_(std::move(log)),
      stop_check_(std::move(stop_check)),
      download_only_(download_only),
      pdf_processor_worker_count_(std::clamp(worker_count, MIN_PDF_PROCESSOR_WORKERS, MAX_PDF_PROCESSOR_WORKERS)) {}

PdfPipeline::~PdfPipeline() {
    // The threads use this object: every one of them is joined before it goes.
    // Running jobs end first (their OCR cut short); queued ones are dropped.
    shutting_down_.store(true);
    // Clearing the running flag makes idle threads leave within one queue poll; shutting_down_
    // makes the stop check of running jobs answer true.
    pdf_processor_running_.store(false);
    std::vector<WorkerThread> workers;
    {
        std::lock_guard lock(workers_mutex_);
        workers = std::move(pdf_processor_workers_);
        pdf_processor_workers_.clear();
    }
    // One marker per thread, carrying that thread's own generation, wakes any thread that is
    // blocked in get.
    for (const auto& w : workers) pdf_processing_queue_.put(PdfQueueItem{w.generation, {}});
    for (auto& w : workers) {
        if (w.thread.joinable()) w.thread.join();
    }
    _join_lingering(true);
}

// Every log line of the pool goes through here, so a throwing log function never escapes into a
// worker thread.
void PdfPipeline::_log(std::string_view lvl, const std::string& message) const {
    if (!log_) return;
    try {
        log_(lvl, message);
    } catch (...) {
        // A failing log function must not take a pool thread down.
    }
}

void PdfPipeline::_start_pdf_processor() {
    int started = 0;
    {
        std::lock_guard lock(workers_mutex_);
        for (const auto& w : pdf_processor_workers_) {
            // When any thread of the current pool is still alive, this returns without starting
            // more, so a second call while the pool is running does nothing.
            if (!w.finished->load()) return;
        }
        for (auto& w : pdf_processor_workers_) {
            // These threads have already set their finished flag, so each join waits at most for
            // the last step of the thread.
            if (w.thread.joinable()) w.thread.join();  // already ended
        }
        pdf_processor_workers_.clear();
        pdf_processor_running_.store(true);
        // The running flag is set before the generation is raised, e.g. from 0 to gen 1. A thread
        // of an older generation that is still looping sees the newer generation_ and leaves.
        const std::uint64_t gen = generation_.fetch_add(1) + 1;
        for (int number = 1; number <= pdf_processor_worker_count_; ++number) {
            WorkerThread w;
            w.number = number;
            w.generation = gen;
            w.finished = std::make_shared<std::atomic<bool>>(false);
            // The finished flag is shared through a shared_ptr, so it survives the WorkerThread
            // being moved between vectors. It is set under finish_mutex_ before the notify, so the
            // wait in _join_before cannot miss it.
            w.thread = std::thread([this, gen, number, finished = w.finished] {
                name_this_thread("PostProcessor-" + std::to_string(number));
                // Set before the worker body runs, because _pdf_processor_worker reads its
                // generation from this thread_local.
                thread_generation_ = gen;
                try {
                    _pdf_processor_worker();
                } catch (...) {
                    // _pdf_processor_worker handles its own failures.
                }
                {
                    std::lock_guard finish_lock(finish_mutex_);
                    finished->store(true);
                }
                finish_cv_.notify_all();
            });
            pdf_processor_workers_.push_back(std::move(w));
            ++started;
        }
    }
    // Lingering threads from earlier stops that have ended by now are joined here.
    _join_lingering(false);
    _log(level::INFO, "🚀 Pós-processamento iniciado com " + std::to_string(started) + " worker(s)");
}

void PdfPipeline::_enqueue_pdf_for_processing(const fs::path& pdf_path, std::string_view case_number,
                                              const ordered_json& options) {
    if (download_only_) return;
    // Options that ask for none of the four steps queue nothing.
    if (!_option_flag(options, "cortar_assinatura") && !_option_flag(options, "comprimir_pdf") &&
        !_option_flag(options, "export_txt") && !_option_flag(options, "export_json")) {
        return;  // anonymisation and classification act only inside an export
    }
    ordered_json job = ordered_json::object();
    job["job_type"] = "pdf";
    job["enqueued_at"] = wall_clock_seconds();
    job["pdf_path"] = path_to_utf8(pdf_path);
    job["case_number"] = std::string(case_number);
    job["options"] = options.is_object() ? options : ordered_json::object();
    // An item with no stop_generation is a job; the options are copied into the record, so later
    // changes by the caller do not affect the job.
    pdf_processing_queue_.put(PdfQueueItem{std::nullopt, std::move(job)});
    _log(level::DEBUG, "[Paralelo] PDF enfileirado: " + _utf8_name(pdf_path));
}

void PdfPipeline::_wait_pdf_processing_complete() {
    long long pending = pdf_processing_queue_.unfinished();
    // With no thread of the pool alive nobody can finish the queued items:
    // waiting would never end.
    if (pending == 0 || workers_alive() == 0) return;
    _log(level::INFO, "⏳ Aguardando pós-processamento (" + std::to_string(pending) + " job(s) pendente(s))...");
    long long last_logged = pending;
    while (true) {
        // Each pass waits up to 500 ms. The loop leaves at zero, or when every thread has died,
        // and logs the count only when it changes.
        pending = pdf_processing_queue_.wait_until_finished(PDF_WAIT_POLL_INTERVAL);
        if (pending == 0) break;
        if (workers_alive() == 0) return;
        if (pending != last_logged) {
            _log(level::DEBUG, "[Paralelo] pendentes=" + std::to_string(pending));
            last_logged = pending;
        }
    }
    _log(level::SUCCESS, "✅ Pós-processamento concluído");
}

void PdfPipeline::_stop_pdf_processor(bool wait_completion) {
    if (wait_completion) _wait_pdf_processing_complete();
    pdf_processor_running_.store(false);
    std::vector<WorkerThread> workers;
    {
        std::lock_guard lock(workers_mutex_);
        workers = std::move(pdf_processor_workers_);
        pdf_processor_workers_.clear();
    }
    if (workers.empty()) {
        _join_lingering(false);
        return;
    }
    // All threads in the list come from one start, so they share its generation.
    const std::uint64_t gen = workers.front().generation;
    for (std::size_t i = 0; i < workers.size(); ++i) pdf_processing_queue_.put(PdfQueueItem{gen, {}});
    for (auto& w : workers) {
        // Each thread gets its own 90 s deadline, counted from the start of its join, so a full
        // stop can take up to the thread count times 90 s.
        if (!_join_before(w, std::chrono::steady_clock::now() + PDF_THREAD_JOIN_TIMEOUT)) {
            std::lock_guard lock(workers_mutex_);
            // The thread is kept so that it can still be joined later, instead of being destroyed
            // while joinable.
            lingering_workers_.push_back(std::move(w));
        }
    }
    // A thread that saw the running flag cleared before it took its marker
    // left that marker behind; no thread of this generation will take it now.
    pdf_processing_queue_.discard_stop_markers(gen);
    // Joins any lingering threads, from this stop or from earlier ones, that have ended by now.
    _join_lingering(false);
    _log(level::INFO, "✅ Pós-processamento finalizado");
}

bool PdfPipeline::_join_before(WorkerThread& worker, std::chrono::steady_clock::time_point deadline) {
    bool ended = false;
    {
        std::unique_lock lock(finish_mutex_);
        // The predicate reads the shared finished flag, so a thread that ended before the wait
        // began returns at once.
        ended = finish_cv_.wait_until(lock, deadline, [&] { return worker.finished->load(); });
    }
    if (ended && worker.thread.joinable()) worker.thread.join();
    return ended;
}

void PdfPipeline::_join_lingering(bool wait_forever) {
    std::vector<WorkerThread> to_join;
    {
        std::lock_guard lock(workers_mutex_);
        auto keep = std::partition(lingering_workers_.begin(), lingering_workers_.end(),
                                   [&](const WorkerThread& w) { return !wait_forever && !w.finished->load(); });
        std::move(keep, lingering_workers_.end(), std::back_inserter(to_join));
        lingering_workers_.erase(keep, lingering_workers_.end());
    }
    for (auto& w : to_join) {
        if (w.thread.joinable()) w.thread.join();
    }
}

int PdfPipeline::workers_alive() const {
    std::lock_guard lock(workers_mutex_);
    // Counts only the current pool's threads, not lingering ones.
    return static_cast<int>(std::count_if(pdf_processor_workers_.begin(), pdf_processor_workers_.end(),
                                          [](const WorkerThread& w) { return !w.finished->load(); }));
}

long long PdfPipeline::pending() const { return pdf_processing_queue_.unfinished(); }

void PdfPipeline::_pdf_processor_worker() {
    const std::uint64_t mine = thread_generation_;
    // Leaves the loop when the pool is stopped, or when a newer start has raised the generation.
    while (pdf_processor_running_.load() && generation_.load() == mine) {
        // The one-second poll makes the loop condition be checked at least that often while the
        // queue is idle.
        std::optional<PdfQueueItem> item = pdf_processing_queue_.get(PDF_QUEUE_POLL_INTERVAL);
        if (!item) continue;
        bool end_thread = false;
        try {
            if (item->is_stop_marker()) {
                // A marker of this thread's generation ends the thread. A newer one is put back,
                // which raises the count by one while task_done below lowers it for the taken
                // copy, so the count stays balanced; e.g. a gen-3 marker taken by a gen-2 thread.
                // An older one is dropped.
                if (*item->stop_generation == mine) {
                    end_thread = true;
                } else if (*item->stop_generation > mine) {
                    // A newer pool's marker reached a thread of an older one:
                    // hand it back for the thread it was meant for.
                    pdf_processing_queue_.put(std::move(*item));
                    end_thread = true;
                }
                // A marker of an older pool is a leftover: dropped.
            } else if (item->record.is_object()) {
                _process_pdf_job(item->record);
            }
            // Anything else is not a job record: skipped.
        } catch (...) {
            _log(level::ERROR, "[Paralelo] Erro no worker: " + error_text(std::current_exception()));
        }
        // Runs for every item taken, including after an exception, so the completion wait can
        // reach zero.
        pdf_processing_queue_.task_done();
        if (end_thread) break;
    }
}

void PdfPipeline::_process_pdf_job(const ordered_json& item) {
    const fs::path pdf_path = path_from_utf8(text_field(item, "pdf_path"));
    const std::string case_number = text_field(item, "case_number");
    const auto options_it = item.find("options");
    const ordered_json options =
        options_it != item.end() && options_it->is_object() ? *options_it : ordered_json::object();
    const double now = wall_clock_seconds();
    const auto enqueued_it = item.find("enqueued_at");
    const double enqueued_at =
        enqueued_it != item.end() && enqueued_it->is_number() ? enqueued_it->get<double>() : now;
    // Clamped at zero, so a clock that moved back gives no negative age; a missing enqueued_at
    // gives an age of 0.
    const double queue_age = std::max(0.0, now - enqueued_at);
    const std::string name = _utf8_name(pdf_path);

    PdfJobOutcome outcome;
    outcome.pdf_path = pdf_path;
    // An exception from the observer is swallowed, so it never reaches the worker loop.
    auto report = [&] {
        if (!job_observer_) return;
        try {
            job_observer_(outcome);
        } catch (...) {
            // The observer's failure is not the job's.
        }
    };
    // Each step is listed at most once, whichever path reports it.
    auto failed = [&](const char* step) {
        if (std::find(outcome.failed_steps.begin(), outcome.failed_steps.end(), step) == outcome.failed_steps.end()) {
            outcome.failed_steps.emplace_back(step);
        }
    };

    // A missing PDF sets found=false and is reported without any step being tried.
    if (!file_exists(pdf_path)) {
        _log(level::WARNING, "[Paralelo] PDF não encontrado: " + name);
        outcome.found = false;
        report();
        return;
    }
    _log(level::INFO, "[Paralelo] Processando PDF: " + name + " (fila=" + formats::one_decimal(queue_age) + "s)");
    const auto started = std::chrono::steady_clock::now();

    fs::path processed = pdf_path;
    if (_option_flag(options, "cortar_assinatura") || _option_flag(options, "comprimir_pdf")) {
        try {
            // The rewrite steps' lines get the "[Paralelo] " prefix, and their level names are put
            // in upper case.
            const LogFn prefixed = [this](std::string_view lvl, std::string_view message) {
                _log(upper(lvl), "[Paralelo] " + std::string(message));
            };
            PdfRewriteSteps steps;
            const fs::path result = processar_pdf_pos_download(pdf_path, options, prefixed, &steps);
            // When the result path is not there, the original path is used for the exports.
            if (file_exists(result)) processed = result;
            auto done = [](const std::optional<RewriteOutcome>& o) {
                // An absent outcome means the step was not asked for and counts as done; damaged
                // and failed count as failures.
                return !o || *o == RewriteOutcome::rewritten || *o == RewriteOutcome::unchanged;
            };
            if (!done(steps.crop)) failed("cortar_assinatura");
            if (!done(steps.compress)) failed("comprimir_pdf");
        } catch (...) {
            // An exception marks every rewrite step that was asked for as failed, whichever step
            // threw.
            _log(level::ERROR, "[Paralelo] Erro no pós-processamento de PDF: " + error_text(std::current_exception()));
            if (_option_flag(options, "cortar_assinatura")) failed("cortar_assinatura");
            if (_option_flag(options, "comprimir_pdf")) failed("comprimir_pdf");
        }
    }

    const bool anonimizar = _option_flag(options, "anonimizar");
    const bool classificar = _option_flag(options, "classificar");
    const LogFn export_log = [this](std::string_view lvl, std::string_view message) {
        _log(lvl, std::string(message));
    };
    fs::path txt_path = processed;
    // The export paths come from the processed PDF, e.g. X.pdf -> X.txt and X.json.
    txt_path.replace_extension(".txt");
    fs::path json_path = processed;
    json_path.replace_extension(".json");

    // The exports stop when either the destructor has run or the user asked to stop.
    const StopCheck stop_check = [this] { return shutting_down_.load() || (stop_check_ && stop_check_()); };
    std::optional<ExtractionRecord> extraction;
    // An export whose file already exists is skipped, and that is not a failure.
    if (_option_flag(options, "export_txt") && !file_exists(txt_path)) {
        try {
            // The returned extraction is handed to the JSON export; when no TXT was made it stays
            // nullopt there.
            extraction = generate_txt_from_pdf(processed, txt_path, case_number, export_log, true, std::nullopt,
                                               stop_check, anonimizar, classificar);
            if (!extraction) failed("export_txt");
        } catch (...) {
            _log(level::ERROR, "[Paralelo] Erro TXT: " + error_text(std::current_exception()));
            failed("export_txt");
        }
    }
    if (_option_flag(options, "export_json") && !file_exists(json_path)) {
        try {
            const ordered_json written = generate_json_from_pdf(processed, json_path, case_number, export_log, true,
                                                                true, extraction, stop_check, anonimizar, classificar);
            // A returned object with an "erro" key counts as a failure.
            if (written.is_object() && written.contains("erro")) failed("export_json");
        } catch (...) {
            _log(level::ERROR, "[Paralelo] Erro JSON: " + error_text(std::current_exception()));
            failed("export_json");
        }
    }

    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    _log(level::SUCCESS, "[Paralelo] PDF concluído: " + name + " (" + std::to_string(elapsed) + " ms)");
    // Read after the exports, so a stop asked for at any moment up to here marks the job as
    // stopped.
    outcome.stopped = stop_check();
    report();
}

}  // namespace kestrovan::postprocess
