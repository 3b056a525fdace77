// AutomationWorker: the one thread that owns the browser session. The
// application sends commands on the command queue and reads events from the
// result queue; pause and stop are two atomic flags it sets directly.
//
// Command loop: waits up to 0.1 s for a command; LOGIN, CHECK_LOGIN and
// SET_COOKIES go to the browser session, PROCESS_CASE runs one case (the first
// one while idle starts a run), SHUTDOWN ends the loop. While a run is active,
// three empty waits in a row finalise it (wait for post-processing, session
// report, housekeeping, AUTOMATION_COMPLETE). Nothing thrown inside the thread
// leaves it: failures become log lines and events.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/audit.h"
#include "backend/automation/commands.h"
#include "backend/automation/env_settings.h"
#include "backend/automation/events.h"
#include "backend/automation/folders.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/portal_session.h"
#include "backend/automation/postprocess_pool_iface.h"

namespace kestrovan {

class ConfigManager;

// What a worker is built with besides its queues and configuration. Every
// member has a working default; tests replace the browser session (the one
// stand-in), the free-space reading and the clocks.
struct WorkerDependencies {
    std::unique_ptr<PortalSession> session;             // default: UnavailablePortalSession
    std::unique_ptr<PostprocessPool> postprocess_pool;  // default: PdfPipelinePool
    std::optional<EngineSettings> settings;             // default: engine_settings()
    FreeSpaceFn free_space;                             // default: system_free_space
    std::function<double()> monotonic_seconds;          // default: steady clock
    SessionAudit::Clock audit_clock;                    // default: local wall clock
};

class AutomationWorker final : private PortalHost {
public:
    // How long the loop waits for a command, and how many empty waits in a
    // row end an active run.
    static constexpr std::chrono::milliseconds POLL_INTERVAL{100};
    static constexpr int EMPTY_POLLS_TO_FINALIZE = 3;
    // Step of the pause check point.
    static constexpr std::chrono::milliseconds PAUSE_STEP{500};

    AutomationWorker(CommandQueuePtr command_queue, EventQueuePtr result_queue,
                     std::shared_ptr<ConfigManager> config, WorkerDependencies deps = {});
    // Joins a thread that has ended; with a thread still running, asks it to
    // stop, queues SHUTDOWN and waits for it.
    ~AutomationWorker();

    AutomationWorker(const AutomationWorker&) = delete;
    AutomationWorker& operator=(const AutomationWorker&) = delete;

    // Starts the worker thread (once).
    void start();
    // The thread was started and has not ended yet.
    bool is_alive() const;
    // Waits up to `timeout` for the thread to end; true when it has ended.
    bool join_for(std::chrono::milliseconds timeout);
    // Lets the process end without waiting for the thread. Only at process
    // exit, and only on a worker that is never destroyed afterwards.
    void detach_at_exit();

    // The thread's body: the command loop. Public so a caller can run it on a
    // thread of its own instead of start().
    void run();

    // Writes to the process log at the level's severity and sends LOG (level, message).
    void log(std::string_view level, std::string_view message) override;

    // Called from the application thread.
    void request_stop();
    void request_pause(bool pause);

    // Check point of pause and stop: false at once on a stop; while paused,
    // sleeps in steps of 0.5 s; then true unless a stop arrived.
    bool _should_continue_processing() override;

    // Snapshot for diagnostics (any thread).
    nlohmann::ordered_json get_runtime_metrics() const;

    // The folder of one module of the current case (created when missing).
    std::filesystem::path _resolve_module_folder(std::string_view module_key);

    // State, readable from any thread.
    bool automation_running() const override { return automation_running_.load(); }
    bool stop_requested() const override { return stop_requested_.load(); }
    bool pause_requested() const { return pause_requested_.load(); }
    int processed_cases_count() const { return processed_cases_count_.load(); }
    std::optional<std::filesystem::path> last_download_root() const;
    // The active system key: worker-thread state; other threads may read it
    // only after an event sent later by the worker was taken off the queue.
    const std::string& system_key() const { return active_.key; }

private:
    // PortalHost
    void emit(std::string_view name, nlohmann::ordered_json payload) override;
    const SystemProfile& active_system() const override { return active_; }
    void _set_active_system(std::string_view system_key) override;
    AdaptiveTimeouts& adaptive_timeouts() override { return timeouts_; }
    SessionAudit* session_audit() override { return session_audit_.get(); }
    const ConfigManager& config() const override { return *config_; }
    const EngineSettings& settings() const override { return settings_; }
    void _enqueue_pdf_for_processing(const std::filesystem::path& pdf_path, const std::string& case_number,
                                     const nlohmann::ordered_json& options) override;
    void _handle_context_closed() override;

    // Command handlers.
    void _handle_command(const Command& command);
    void _handle_login(const nlohmann::ordered_json& payload);
    void _handle_process_case(const nlohmann::ordered_json& task);
    bool _handle_process_case_inner(const nlohmann::ordered_json& task);
    bool _process_single_case_logic(const std::string& case_number, const std::filesystem::path& download_root,
                                    const nlohmann::ordered_json& case_options);
    bool _run_module_work(const std::string& module_key, const std::string& case_number,
                          const nlohmann::ordered_json& case_options);

    // Run life cycle.
    void _start_run();
    void _abort_run();
    void _finalize_automation();
    void _cleanup();
    void _cleanup_temp_downloads(const std::optional<std::filesystem::path>& folder);

    // Case options.
    nlohmann::ordered_json _build_case_options(const nlohmann::ordered_json& task, const std::string& system,
                                               const std::filesystem::path& download_root) const;
    nlohmann::ordered_json _sanitize_download_only_options(const nlohmann::ordered_json& options);

    void _mark_finished();

    CommandQueuePtr command_queue_;
    EventQueuePtr result_queue_;
    std::shared_ptr<ConfigManager> config_;
    EngineSettings settings_;
    std::unique_ptr<PortalSession> session_;
    std::unique_ptr<PostprocessPool> postprocess_pool_;
    FreeSpaceFn free_space_;
    std::function<double()> monotonic_seconds_;
    SessionAudit::Clock audit_clock_;
    AdaptiveTimeouts timeouts_;
    int post_process_workers_ = 2;

    std::map<std::string, SystemProfile, std::less<>> system_profiles_;
    SystemProfile active_;

    std::atomic<bool> automation_running_{false};
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> pause_requested_{false};
    std::atomic<int> processed_cases_count_{0};
    std::unique_ptr<SessionAudit> session_audit_;
    mutable std::mutex root_mutex_;  // last_download_root_ is read by metrics callers
    std::optional<std::filesystem::path> last_download_root_;

    // The case being processed (worker thread only).
    std::filesystem::path case_download_root_;
    std::filesystem::path case_folder_;
    bool case_single_folder_ = false;

    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::mutex finished_mutex_;
    std::condition_variable finished_cv_;
};

}  // namespace kestrovan
