/*
 * Runs the worker thread's command loop and the life cycle of a run. The constructor fills each
 * absent dependency with its default, picks the configured system and attaches the browser session
 * with this worker as its host. run() starts the browser layer, clears leftover temporary
 * downloads, then polls the command queue, dispatching commands and finalising an active run once
 * the queue stays empty. On leaving the loop it tears everything down and signals join_for.
 * automation_running_, stop_requested_ and pause_requested_ are atomics shared with the
 * application thread, and each run's AUTOMATION_COMPLETE comes from _finalize_automation or
 * _abort_run, both of which clear automation_running_.
 */
#include "backend/automation/worker.h"

#include "backend/automation/postprocess_pool.h"

#include <exception>
#include <system_error>

#include "backend/automation/config_manager.h"
#include "backend/automation/housekeeping.h"
#include "backend/automation/process_log.h"
#include "backend/common/redact.h"

namespace kestrovan {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// A null pointer throws nothing and falls through, so both a null error and a non-std exception
// give "erro desconhecido"; otherwise the text is the exception's what().
std::string _error_text(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "erro desconhecido";
}

// The steady clock's epoch is unspecified, so only differences between two readings mean anything.
double _steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Members are built in declaration order, so config_ is already moved in when timeouts_ and
// system_profiles_ read *config_; post_process_workers_' default of 2 is replaced by
// post_process_worker_count().
AutomationWorker::AutomationWorker(CommandQueuePtr command_queue, EventQueuePtr result_queue,
                                   std::shared_ptr<ConfigManager> config, WorkerDependencies deps)
    : command_queue_(std::move(command_queue)),
      result_queue_(std::move(result_queue)),
      config_(std::move(config)),
      settings_(deps.settings ? *deps.settings : engine_settings()),
      session_(deps.session ? std::move(deps.session) : std::make_unique<UnavailablePortalSession>()),
      postprocess_pool_(deps.postprocess_pool ? std::move(deps.postprocess_pool)
                                              : std::make_unique<PdfPipelinePool>()),
      free_space_(deps.free_space ? std::move(deps.free_space) : FreeSpaceFn(system_free_space)),
      monotonic_seconds_(deps.monotonic_seconds ? std::move(deps.monotonic_seconds)
                                                : std::function<double()>(_steady_seconds)),
      audit_clock_(std::move(deps.audit_clock)),
      timeouts_(*config_),
      post_process_workers_(post_process_worker_count()),
      system_profiles_(_build_system_profiles(*config_)) {
    _set_active_system(config_->get("System", "target", "esaj"));
    // Attaching comes last, after every member the session may reach through the host interface is
    // built.
    session_->attach(*this);
}

// A worker whose thread was never started, or was detached, has nothing to join. The stop request
// comes before SHUTDOWN so a case in progress gives up at its next check point, and SHUTDOWN then
// wakes the loop's wait.
AutomationWorker::~AutomationWorker() {
    if (!thread_.joinable()) return;
    if (!finished_.load()) {
        request_stop();
        command_queue_->put({AutomationCommand::SHUTDOWN, nullptr});
    }
    thread_.join();
}

void AutomationWorker::start() {
    // The exchange makes every call after the first a no-op, even when two threads call at once.
    if (started_.exchange(true)) return;
    thread_ = std::thread([this] { run(); });
}

bool AutomationWorker::is_alive() const { return started_.load() && !finished_.load(); }

bool AutomationWorker::join_for(std::chrono::milliseconds timeout) {
    {
        std::unique_lock<std::mutex> lock(finished_mutex_);
        // _mark_finished sets the flag while holding this mutex, so the predicate cannot miss a
        // notification sent between its check and the wait.
        if (!finished_cv_.wait_for(lock, timeout, [this] { return finished_.load(); })) return false;
    }
    // The thread has already passed _mark_finished, so this join only waits for it to return from
    // run().
    if (thread_.joinable()) thread_.join();
    return true;
}

void AutomationWorker::detach_at_exit() {
    // A detached thread still uses this object, hence the rule that the worker is never destroyed
    // afterwards.
    if (thread_.joinable()) thread_.detach();
}

void AutomationWorker::_mark_finished() {
    {
        std::lock_guard<std::mutex> lock(finished_mutex_);
        finished_.store(true);
    }
    finished_cv_.notify_all();
}

// ---------------------------------------------------------------- command loop

void AutomationWorker::run() {
    // A failure of start_layer skips the loop but still reaches _cleanup and _mark_finished, so
    // join_for never waits forever.
    try {
        const std::string layer = session_->start_layer();
        log("INFO", "Camada de automação do navegador iniciada na thread do worker (" + layer + ").");
        try {
            // No run has set a last download root yet, so the default root is named directly.
            _cleanup_temp_downloads(settings_.DEFAULT_DOWNLOAD_ROOT);
        } catch (...) {
            log("DEBUG", "Limpeza inicial ignorada: " + _error_text(std::current_exception()));
        }
        // Counts consecutive empty waits, only while a run is active; with a 100 ms wait and a
        // limit of 3, a run is finalised about 0.3 s after its last command.
        int empty_polls = 0;
        bool shutting_down = false;
        while (!shutting_down) {
            auto command = command_queue_->get(POLL_INTERVAL);
            try {
                if (!command) {
                    if (automation_running_.load() && ++empty_polls >= EMPTY_POLLS_TO_FINALIZE) {
                        empty_polls = 0;
                        _finalize_automation();
                    }
                    continue;
                }
                empty_polls = 0;
                // SHUTDOWN is handled here and never reaches _handle_command; commands queued
                // behind it are left unprocessed.
                if (command->first == AutomationCommand::SHUTDOWN) {
                    log("INFO", "Comando de desligamento recebido.");
                    shutting_down = true;
                    continue;
                }
                _handle_command(*command);
            } catch (...) {
                log("ERROR", "Erro crítico no loop do worker: " + _error_text(std::current_exception()));
                if (automation_running_.load()) _abort_run();
            }
        }
    } catch (...) {
        log("ERROR", "Falha fatal na thread do worker: " + _error_text(std::current_exception()));
    }
    _cleanup();
    _mark_finished();
}

void AutomationWorker::_handle_command(const Command& command) {
    switch (command.first) {
        case AutomationCommand::LOGIN:
            _handle_login(command.second);
            break;
        case AutomationCommand::CHECK_LOGIN:
            session_->_handle_check_login();
            break;
        case AutomationCommand::PROCESS_CASE:
            _handle_process_case(command.second);
            break;
        case AutomationCommand::SET_COOKIES:
            session_->_handle_set_cookies(command.second);
            break;
        // Unreachable from run(), which intercepts SHUTDOWN first.
        case AutomationCommand::SHUTDOWN:
            break;
    }
}

// Accepts a bare string as the profile, or an object with optional profile, system and headless
// fields; wrongly typed fields are ignored. Any other payload keeps the default request and the
// current system.
void AutomationWorker::_handle_login(const ordered_json& payload) {
    LoginRequest request;
    if (payload.is_string()) {
        request.profile = payload.get<std::string>();
    } else if (payload.is_object()) {
        if (auto it = payload.find("profile"); it != payload.end() && it->is_string()) {
            request.profile = it->get<std::string>();
        }
        std::string system;
        if (auto it = payload.find("system"); it != payload.end() && it->is_string()) system = it->get<std::string>();
        // Called even when no system was given, so an object payload without one sets whatever
        // profile an empty key resolves to.
        _set_active_system(system);
        if (auto it = payload.find("headless"); it != payload.end() && it->is_boolean()) {
            request.headless = it->get<bool>();
        }
    }
    try {
        session_->_handle_login(request);
    } catch (...) {
        // Whoever pressed the button learns that the browser did not start.
        emit(event::LOGIN_STATUS, false);
        // Rethrown so run() logs it and aborts any active run.
        throw;
    }
}

// ---------------------------------------------------------------- log, events, flags

void AutomationWorker::log(std::string_view level, std::string_view raw_message) {
    // Addresses in a line (also inside error texts) lose their session values
    // before the line reaches the window or the process log.
    const std::string message = redact_secrets(raw_message);
    // Written before the event is built, so the line survives even if emitting fails.
    process_log::write(level, message);
    try {
        emit(event::LOG, ordered_json::array({std::string(level), message}));
    } catch (...) {
        // Only memory exhaustion gets here; the line is already in the process log.
    }
}

void AutomationWorker::emit(std::string_view name, ordered_json payload) {
    result_queue_->put(Event{std::string(name), std::move(payload)});
}

// Clearing the pause lets a check point sleeping in its pause loop return false at once.
void AutomationWorker::request_stop() {
    stop_requested_.store(true);
    pause_requested_.store(false);
}

void AutomationWorker::request_pause(bool pause) { pause_requested_.store(pause); }

// Blocks the calling thread while paused; a stop is noticed within one PAUSE_STEP, at most 0.5 s.
bool AutomationWorker::_should_continue_processing() {
    if (stop_requested_.load()) return false;
    while (pause_requested_.load() && !stop_requested_.load()) std::this_thread::sleep_for(PAUSE_STEP);
    return !stop_requested_.load();
}

ordered_json AutomationWorker::get_runtime_metrics() const {
    // -1 marks a queue pointer that is null or whose size() threw.
    auto size_or_minus_one = [](const auto& queue) -> long long {
        try {
            return queue ? static_cast<long long>(queue->size()) : -1;
        } catch (...) {
            return -1;
        }
    };
    ordered_json metrics;
    metrics["automation_running"] = automation_running_.load();
    metrics["stop_requested"] = stop_requested_.load();
    metrics["pause_requested"] = pause_requested_.load();
    metrics["processed_cases_count"] = processed_cases_count_.load();
    metrics["post_process_workers_configured"] = post_process_workers_;
    metrics["post_process_workers_alive"] = postprocess_pool_->workers_alive();
    metrics["post_process_queue_pending"] = postprocess_pool_->pending();
    metrics["command_queue_size"] = size_or_minus_one(command_queue_);
    metrics["result_queue_size"] = size_or_minus_one(result_queue_);
    return metrics;
}

std::optional<fs::path> AutomationWorker::last_download_root() const {
    // The path is copied out under the lock, so callers never hold a reference into shared state.
    std::lock_guard<std::mutex> lock(root_mutex_);
    return last_download_root_;
}

void AutomationWorker::_set_active_system(std::string_view system_key) {
    const std::string key = _normalize_system_key(system_key);
    auto it = system_profiles_.find(key);
    // An unknown key falls back to "esaj"; the dereference below relies on system_profiles_
    // holding an "esaj" entry.
    if (it == system_profiles_.end()) it = system_profiles_.find("esaj");
    active_ = it->second;
}

// ---------------------------------------------------------------- run life cycle

void AutomationWorker::_start_run() {
    automation_running_.store(true);
    processed_cases_count_.store(0);
    stop_requested_.store(false);
    // A pause left from before the run (pressed as the last one ended) would
    // hold this run at its first check point with nobody to lift it.
    pause_requested_.store(false);
    // Each run gets a fresh audit; _finalize_automation reports and drops it.
    session_audit_ = std::make_unique<SessionAudit>(audit_clock_);
    // In download-only mode the pool is never started; _finalize_automation and
    // _enqueue_pdf_for_processing check the same flag and leave it untouched.
    if (settings_.DOWNLOAD_ONLY_MODE) {
        log("INFO", "[ModoDownload] Pós-processamento desativado (OCR/TXT/JSON/anonimização/compressão/corte).");
    } else {
        postprocess_pool_->start(
            post_process_workers_, [this](std::string_view level, std::string_view message) { log(level, message); },
            stop_requested_);
    }
}

void AutomationWorker::_abort_run() {
    pause_requested_.store(false);
    // One run, one completion event, whichever path noticed the failure first.
    if (!automation_running_.exchange(false)) return;
    emit(event::AUTOMATION_COMPLETE, std::string(status::ERROR));
}

// Post-processing is drained first so its work finishes before the report and the cleanup of
// temporaries. automation_running_ is cleared only after AUTOMATION_COMPLETE is queued.
void AutomationWorker::_finalize_automation() {
    log("INFO", "Fila de processos concluída.");
    if (!settings_.DOWNLOAD_ONLY_MODE) {
        try {
            postprocess_pool_->wait_complete();
            postprocess_pool_->stop(false);
        } catch (...) {
            process_log::debug("Falha ao encerrar o pós-processamento: " + _error_text(std::current_exception()));
        }
    }
    if (session_audit_ && !session_audit_->empty()) {
        try {
            // The report goes to the last root a case used, or to DEFAULT_DOWNLOAD_ROOT when no
            // case set one.
            const fs::path root = last_download_root().value_or(settings_.DEFAULT_DOWNLOAD_ROOT);
            fs::create_directories(root);
            if (auto report = session_audit_->generate_report(root)) {
                log("SUCCESS", "✓ Relatório de sessão salvo em: " + report->string());
                emit(event::SESSION_REPORT, report->string());
            } else {
                log("WARNING", "Não foi possível gerar o relatório de sessão");
            }
        } catch (...) {
            log("ERROR", "Erro ao gerar relatório: " + _error_text(std::current_exception()));
        }
    }
    try {
        _cleanup_temp_downloads(std::nullopt);
    } catch (...) {
        log("DEBUG", "Erro na limpeza de temporários: " + _error_text(std::current_exception()));
    }
    // No pause outlives its run: one pressed during the last task or after
    // the stop is lifted here.
    pause_requested_.store(false);
    // A run stopped by request_stop reports STOPPED even though its queue drained normally;
    // otherwise SUCCESS.
    emit(event::AUTOMATION_COMPLETE, std::string(stop_requested_.load() ? status::STOPPED : status::SUCCESS));
    automation_running_.store(false);
    processed_cases_count_.store(0);
    session_audit_.reset();
}

void AutomationWorker::_cleanup() {
    // Each step is wrapped on its own so a failure in one never skips the steps after it; failures
    // go only to the debug log.
    auto guarded = [](const char* what, const std::function<void()>& step) {
        try {
            step();
        } catch (...) {
            process_log::debug(std::string(what) + ": " + _error_text(std::current_exception()));
        }
    };
    guarded("Falha ao parar o pós-processamento", [this] { postprocess_pool_->stop(true); });
    guarded("Falha ao fechar contexto do navegador", [this] { session_->close_context(); });
    guarded("Falha ao parar a camada de automação do navegador", [this] { session_->stop_layer(); });
    guarded("Falha ao fechar a sessão HTTP", [this] { session_->close_http_session(); });
    log("INFO", "Worker de automação finalizado.");
}

void AutomationWorker::_cleanup_temp_downloads(const std::optional<fs::path>& folder) {
    // With no folder given, the target is the last case root, or the default root when none was
    // set.
    const fs::path target = folder ? *folder : last_download_root().value_or(settings_.DEFAULT_DOWNLOAD_ROOT);
    std::vector<std::string> module_folders;
    // Folder names come from the configuration for the three module keys, in the order autos_2g,
    // autos_1g, midias.
    for (const char* key : {"autos_2g", "autos_1g", "midias"}) module_folders.push_back(module_folder_name(*config_, key));
    cleanup_temp_downloads_in(
        target, [this](std::string_view level, std::string_view message) { log(level, message); }, module_folders);
}

// ---------------------------------------------------------------- host services

void AutomationWorker::_enqueue_pdf_for_processing(const fs::path& pdf_path, const std::string& case_number,
                                                   const ordered_json& options) {
    if (settings_.DOWNLOAD_ONLY_MODE) return;
    auto flag = [&](const char* key) {
        auto it = options.find(key);
        return it != options.end() && it->is_boolean() && it->get<bool>();
    };
    // A job is queued only when at least one of these four flags is a true boolean; anonimizar
    // alone queues nothing.
    if (!flag("cortar_assinatura") && !flag("comprimir_pdf") && !flag("export_txt") && !flag("export_json")) return;
    PdfJob job;
    // Wall-clock seconds since the epoch, unlike the steady readings used elsewhere.
    job.enqueued_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    job.pdf_path = pdf_path;
    job.case_number = case_number;
    job.options = options;
    postprocess_pool_->enqueue(std::move(job));
}

void AutomationWorker::_handle_context_closed() {
    log("WARNING", "O navegador foi fechado externamente.");
    try {
        session_->close_context();
    } catch (...) {
        process_log::debug("Falha ao fechar contexto do navegador: " + _error_text(std::current_exception()));
    }
    // The window is told the login is gone whether or not a run was active.
    emit(event::LOGIN_STATUS, false);
    if (automation_running_.load()) {
        log("ERROR", "Automação interrompida devido ao fechamento do navegador.");
        _abort_run();
    }
}

}  // namespace kestrovan
