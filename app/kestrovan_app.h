// KestrovanApp: the program's window. The user types the case list, picks the
// options, starts the browser and the downloads, and follows the run in the
// coloured log, the progress bar and the download history.
//
// The window talks to the worker (AutomationWorker) only through the command
// queue, the result queue and the worker's pause and stop flags. Events are
// read by a 100 ms timer on the GUI thread, at most 50 per tick, so a burst of
// log lines never holds the window.
//
// The operations are spread over files by idea: window_layout.cpp builds the
// controls, kestrovan_app.cpp holds construction and the small reactions,
// run_controller.cpp starts and drives the worker, run_events.cpp reacts to
// its events, history_tab.cpp is the download history, text_dialog.cpp the
// modal text dialog and the information dialogs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "app/background_jobs.h"
#include "app/demo_mode.h"
#include "app/environment_check.h"
#include "app/history_model.h"
#include "app/history_store.h"
#include "app/run_feedback.h"
#include "app/user_prompts.h"
#include "app/window_vars.h"
#include "backend/automation/commands.h"
#include "backend/automation/events.h"
#include "backend/automation/run_summary.h"
#include "backend/automation/task_records.h"
#include "backend/automation/worker.h"

class QCloseEvent;
class QDialog;
class QFrame;
class QGridLayout;
class QLabel;
class QTableView;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;

namespace kestrovan {
class ConfigManager;
}

namespace kestrovan::app {

// Closing waits this long for a worker still running before it leaves it to end with the process.
inline constexpr int KESTROVAN_CLOSE_WAIT_MS = 10000;
// Closing during a run waits this long for the stopped run to end.
inline constexpr int KESTROVAN_CLOSE_STOP_WAIT_MS = 120000;

// What the window is built with. Every member has a working default; the
// tests replace the machine, the dialogs and the timer.
struct AppOptions {
    // Holds backend/config.ini and logo.ico; empty: the program folder.
    std::filesystem::path program_folder;
    // The shared configuration; null: made on program_folder/backend/config.ini.
    std::shared_ptr<ConfigManager> config_manager;
    // The window's download-only reading; absent: DOWNLOAD_ONLY_MODE.
    std::optional<bool> download_only_mode;
    // Where relative download folders live (as in the engine); absent: the
    // engine's DEFAULT_DOWNLOAD_ROOT.
    std::optional<std::filesystem::path> default_download_root;
    // The user's home folder for "~"; absent: the real one.
    std::optional<std::filesystem::path> home;
    // The machine as the environment check sees it; absent: the real one.
    std::optional<EnvironmentProbe> environment;
    // File, folder and text dialogs; null: the Qt dialogs.
    std::shared_ptr<UserPrompts> prompts;
    // What each new worker is built with; empty: the browser session on the
    // real browser layer (a test gives a scripted session).
    std::function<WorkerDependencies()> make_worker_dependencies;
    // Opens a folder in the file manager; empty: open_in_file_manager.
    std::function<bool(const QString& folder)> open_folder;
    // The 100 ms event timer; tests turn it off and call _poll_results() themselves.
    bool poll_timer = true;
    // How long closing waits for the worker to end.
    std::chrono::milliseconds close_wait{KESTROVAN_CLOSE_WAIT_MS};
    // Closing during a run: how long the window waits for the stopped run to
    // end (events handled, history written) before it closes anyway.
    std::chrono::milliseconds close_stop_wait{KESTROVAN_CLOSE_STOP_WAIT_MS};
    DemoSetup demo;
    // The clock of the time-left estimate; empty: std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Whether the window is in front (active and not minimised); empty: asks Qt.
    std::function<bool()> window_in_front;
    // Shows a desktop notification; empty: the system tray's message, when
    // the desktop has a tray (the taskbar entry is flashed either way).
    std::function<void(const QString& title, const QString& text)> notify;
};

// True once a closing window left a worker thread running past the 10-second
// wait; main() then ends the process without waiting for it.
bool worker_left_running();

class KestrovanApp final : public QWidget {
    Q_OBJECT

public:
    static constexpr int POLL_INTERVAL_MS = 100;
    static constexpr int MAX_EVENTS_PER_TICK = 50;
    static constexpr int CLOSE_WAIT_MS = KESTROVAN_CLOSE_WAIT_MS;
    static constexpr int PROGRESS_STEPS = 1000;  // the bar's range: 0..1000 = 0..100 %
    static constexpr int LEFT_COLUMN_MIN_WIDTH = 360;
    // After each redraw of the history table the case folders of this many
    // of the newest entries are scanned for miscellaneous documents (on the
    // helper thread); rows further down are scanned when scrolled into view.
    static constexpr int HISTORY_SCAN_ROWS = 300;

    explicit KestrovanApp(AppOptions options = {});
    ~KestrovanApp() override;

    KestrovanApp(const KestrovanApp&) = delete;
    KestrovanApp& operator=(const KestrovanApp&) = delete;

    // ---- run controller (run_controller.cpp, run_events.cpp)
    std::vector<std::string> _parse_cases() const;
    static std::string _normalize_case_key(std::string_view case_line);
    std::string _current_system() const;
    std::string _current_system_label() const;
    void _persist_runtime_config();
    std::string _build_task_key(std::string_view case_line) const;
    void _remove_duplicates();
    void _load_processes_from_file();
    void _ensure_worker();
    void _start_browser();
    void _check_login();
    void _start_automation();
    void _toggle_pause();
    void _stop_automation();
    void _on_automation_complete(const std::string& reason);
    void _poll_results();
    void _on_close();

    // ---- window (kestrovan_app.cpp, window_layout.cpp)
    void _log(std::string_view level, std::string_view message);
    void _set_status(const QString& text, std::string_view colour);
    void _update_folder_info();
    void _update_case_count();
    // Names in the log each case whose check digits do not agree.
    void _log_invalid_check_digits(const std::vector<std::string>& cases);
    void _browse_download_dir();
    void _browse_chrome_profile();
    void _toggle_expand();
    // Opens the modal text dialog and gives it back (it deletes itself when closed).
    QDialog* _dialog_window(const QString& title, const QString& content);

    // ---- history (history_tab.cpp)
    std::filesystem::path _get_history_path(std::string* error = nullptr);
    void _load_history();
    void _save_history();
    void _add_history_entry(const std::string& case_line, const std::string& status, const std::string& format,
                            const std::string& notes = {});
    void _refresh_history();
    void _render_history_table();
    void _annotate_entry(const nlohmann::ordered_json& entry);
    std::vector<std::filesystem::path> _scan_documentos_diversos(const std::string& case_line);
    void _rename_diversos(const nlohmann::ordered_json& entry, const std::vector<std::filesystem::path>& files);
    void _open_download_folder();
    void _export_history_csv();
    // "Repetir com erro": the cases whose latest history entry is ERRO become
    // the case list (asking first when the list holds cases the history does
    // not know, which would be lost).
    void _retry_failed_from_history();

    // ---- environment check and information dialogs
    void _detect_environment();
    QDialog* _show_about();
    QDialog* _show_license();
    QDialog* _show_terms();

    // The download folder field trimmed, or "Downloads" when empty (what tasks carry).
    std::string _download_path_text() const;
    // The window download root: the field resolved like the engine does.
    std::filesystem::path _window_download_root() const;
    // The choices of the option controls, as task records and task keys take them.
    TaskChoices _task_choices() const;
    bool download_only_mode() const { return download_only_mode_; }
    // Nothing of the window's background work is left: no history change
    // waiting to be written, no read, scan or write under way, no result
    // waiting for the event poll.
    bool _background_settled() const;

    // ---- state (GUI thread only)
    CommandQueuePtr command_queue;
    EventQueuePtr result_queue;
    std::shared_ptr<ConfigManager> config_manager;
    std::unique_ptr<AutomationWorker> worker;
    bool browser_running = false;
    bool automation_running = false;
    bool is_paused = false;
    int cases_total = 0;
    int cases_processed = 0;
    std::set<std::string> _failed_cases_in_run;
    RunCounts _run_counts;  // how this run's tasks ended, for its closing line
    history::History _history;
    // The download root `_history` belongs to (empty: none read yet).
    std::filesystem::path _history_root;

    // ---- window variables
    TextVar* var_download_dir = nullptr;
    BoolVar* var_single_folder = nullptr;
    BoolVar* var_skip_existing = nullptr;
    TextVar* var_system = nullptr;
    BoolVar* var_autos_1g = nullptr;
    BoolVar* var_autos_2g = nullptr;
    BoolVar* var_midias = nullptr;
    TextVar* var_format = nullptr;
    BoolVar* var_export_txt = nullptr;
    BoolVar* var_export_json = nullptr;
    BoolVar* var_comprimir = nullptr;
    BoolVar* var_cortar_assinatura = nullptr;
    BoolVar* var_anonimizar = nullptr;
    TextVar* var_chrome_profile = nullptr;

    // ---- controls
    QPushButton* btn_expand = nullptr;
    QLabel* lbl_status_dot = nullptr;
    QLabel* lbl_status_text = nullptr;
    QPushButton* btn_browser = nullptr;
    QPushButton* btn_check_login = nullptr;
    QLineEdit* entry_download_dir = nullptr;
    QLabel* lbl_folder_info = nullptr;
    QLineEdit* entry_chrome = nullptr;
    QTabWidget* tabview = nullptr;
    QPlainTextEdit* txt_processes = nullptr;
    QLabel* lbl_count = nullptr;
    QPlainTextEdit* txt_log = nullptr;
    QLabel* lbl_progress = nullptr;
    QLabel* lbl_progress_count = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_pause = nullptr;
    QPushButton* btn_stop = nullptr;
    QWidget* _body = nullptr;
    QGridLayout* _body_layout = nullptr;
    QWidget* _left_panel = nullptr;
    bool _left_panel_visible = true;
    // The history table: a view over `_hist_model`, which draws only the
    // rows in sight, and the delegate that draws and clicks the row buttons.
    QTableView* _hist_scroll = nullptr;
    HistoryTableModel* _hist_model = nullptr;
    HistoryActionsDelegate* _hist_delegate = nullptr;
    QPushButton* btn_retry_failed = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Layout (window_layout.cpp).
    void _build_ui();
    QWidget* _build_header();
    QWidget* _build_body();
    void _build_left_panel(QWidget* parent);
    void _build_right_panel(QWidget* parent);
    void _build_tab_processos(QWidget* tab);
    void _build_tab_historico(QWidget* tab);
    QWidget* _build_footer();
    int _section_label(QGridLayout* parent, int row, const QString& text);
    void _make_vars();

    // Reactions to one event (run_events.cpp).
    void _handle_event(const Event& event);
    void _on_update_progress(const nlohmann::ordered_json& payload);
    void _on_case_error(const nlohmann::ordered_json& payload);
    void _on_task_finished(const nlohmann::ordered_json& payload);
    void _on_case_selection(const nlohmann::ordered_json& payload);
    // The pause button's normal look ("  PAUSAR  ") or its resume look ("  RETOMAR  ").
    void _set_pause_look(bool resume);
    void _set_progress_fraction(double fraction);
    // "k / N", followed by the time left once a case is done.
    void _show_progress_count(int count);
    std::chrono::steady_clock::time_point _now() const;
    // The end of a run the user is not watching: a desktop notification.
    void _notify_run_end(const std::string& reason);
    std::string _current_format_upper() const;
    void _queue_command(AutomationCommand command, nlohmann::ordered_json payload);
    void _shutdown_worker();
    // The rest of a start once the skip check is done (`found`: the earlier
    // download of each case, or none).
    void _finish_start(const std::vector<std::string>& cases,
                       const std::vector<std::optional<std::filesystem::path>>& found, const TaskChoices& choices,
                       const std::filesystem::path& root);
    // A LOGIN that ended without BROWSER_STARTED, or a worker thread that died.
    void _on_browser_start_failed();
    void _check_worker_alive();
    void _reassert_pause();
    // Closing during a run, once the stopped run has ended (or the wait is over).
    void _complete_close();
    void _run_background_results();

    // History kept in memory and written off the GUI thread (history_tab.cpp).
    void _ensure_history_root();
    void _begin_history_load(const std::filesystem::path& root);
    std::uint64_t _change_history(std::function<void(history::History&)> change);
    void _flush_history();
    void _on_history_written(std::uint64_t version, bool ok, const std::string& error);
    // Scans the case folders of `rows` of the table not scanned since the last redraw.
    void _scan_history_rows(int first, int last);
    // The rows in sight, once scrolling has paused.
    void _scan_visible_history_rows();
    // A click on a row's button ("Anotar", "Renomear (n)").
    void _on_history_action(int row, int button);
    void _finish_history_writes();

    AppOptions options_;
    bool download_only_mode_ = true;
    std::filesystem::path default_download_root_;
    std::filesystem::path home_;
    std::shared_ptr<UserPrompts> prompts_;
    QTimer poll_timer_;
    bool closing_ = false;
    bool in_close_event_ = false;
    bool in_poll_ = false;
    // Closing was confirmed during a run: the window closes once it has ended.
    bool close_after_stop_ = false;
    std::chrono::steady_clock::time_point close_deadline_;
    // The browser button was pressed and no BROWSER_STARTED came yet.
    bool browser_starting_ = false;
    bool worker_death_reported_ = false;
    bool skip_check_running_ = false;
    QString progress_before_check_;
    // The time-left estimate of the run under way.
    RunClock run_clock_;
    QSystemTrayIcon* tray_icon_ = nullptr;

    std::unique_ptr<BackgroundJobs> jobs_;
    // The latest history snapshot waiting for the helper thread; a write
    // takes whatever is newest, so a burst of changes makes one write.
    struct HistoryWrite {
        std::filesystem::path file;
        history::Snapshot entries;  // shared with the window: no entry is copied
        std::uint64_t version = 0;
    };
    struct HistorySlot {
        std::mutex mutex;
        std::optional<HistoryWrite> pending;
        bool job_posted = false;
    };
    std::shared_ptr<HistorySlot> history_slot_ = std::make_shared<HistorySlot>();
    bool history_loading_ = false;
    std::uint64_t history_load_generation_ = 0;
    std::vector<std::function<void(history::History&)>> history_waiting_changes_;
    bool history_dirty_ = false;
    std::uint64_t history_version_ = 0;
    // Why the history file of this root may not be written (unreadable and
    // could not be moved aside); empty when it may.
    std::string history_blocked_;
    bool render_after_load_ = false;
    // "Repetir com erro" was pressed while the history was being read.
    bool retry_after_load_ = false;
    std::uint64_t render_generation_ = 0;
    // Cases of the drawn table whose folder scan was asked for since the last redraw.
    std::set<std::string> history_scanned_;
    QTimer history_scroll_scan_;
    struct PendingNote {
        std::uint64_t version;
        std::string processo;
    };
    std::vector<PendingNote> pending_notes_;
};

}  // namespace kestrovan::app
