// The window's reactions to the worker's events, read by the 100 ms timer at
// most 50 per tick, and the end of a run.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cmath>

#include "app/kestrovan_app.h"
#include "app/qt_convert.h"
#include "app/run_feedback.h"
#include "app/styles.h"
#include "backend/common/log.h"
#include "backend/automation/process_log.h"

namespace kestrovan::app {

using nlohmann::ordered_json;

namespace {

// A payload member as text: absent (missing or null) gives `fallback`.
std::string text_of(const ordered_json& record, const char* key, const std::string& fallback) {
    // Non-string values come back as their JSON text. For example, the number 3 gives "3" and an
    // array gives its dump.
    if (!record.is_object()) return fallback;
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// The first `count` characters (code points) of a UTF-8 text.
std::string first_characters(const std::string& text, int count) {
    // Counts Unicode code points through UCS-4, so a multibyte character counts once and is never
    // cut in half. With count 80, a 100-character error keeps its first 80 characters.
    const QList<uint> points = qs(text).toUcs4();
    if (points.size() <= count) return text;
    const QList<uint> head = points.mid(0, count);
    return utf8(QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size()));
}

// How the payload of LOGIN_STATUS reads as a yes or no.
bool truthy(const ordered_json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_null()) return false;
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return !value.empty();
}

// ASCII-only lower case; other bytes pass through unchanged.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// Handles at most MAX_EVENTS_PER_TICK events; any more wait for the next tick, so a burst never
// freezes the window. The local copy of the queue pointer keeps the queue being read alive even if
// result_queue is replaced meanwhile.
void KestrovanApp::_poll_results() {
    in_poll_ = true;
    const EventQueuePtr queue = result_queue;
    for (int handled = 0; handled < MAX_EVENTS_PER_TICK; ++handled) {
        std::optional<Event> event = queue->try_get();
        if (!event) break;
        try {
            _handle_event(*event);
        } catch (const std::exception& e) {
            // One event that cannot be handled never stops the polling.
            process_log::error(std::string("Falha ao tratar o evento ") + event->first + ": " + e.what());
        } catch (...) {
            process_log::error("Falha ao tratar o evento " + event->first);
        }
    }
    // Results of the helper thread (history read and written, folders scanned).
    _run_background_results();
    in_poll_ = false;
    // The history changes of this tick make one write.
    _flush_history();
    _check_worker_alive();
    // A close waiting on a stop completes when the run has ended, the worker is gone or dead, or
    // close_deadline_ has passed, whichever comes first.
    if (close_after_stop_ && (!automation_running || !worker || !worker->is_alive() ||
                              std::chrono::steady_clock::now() >= close_deadline_)) {
        _complete_close();
        return;
    }
    // The timer is restarted only after this tick's work is done. It is not restarted once closing
    // or when options_.poll_timer is off.
    if (options_.poll_timer && !closing_) poll_timer_.start();
}

// Continuations of finished jobs_ tasks run here on the window thread. One that throws is logged,
// and the others still run.
void KestrovanApp::_run_background_results() {
    for (auto& then : jobs_->take_finished()) {
        try {
            then();
        } catch (const std::exception& e) {
            process_log::error(std::string("Falha ao tratar o resultado de uma tarefa de fundo: ") + e.what());
        } catch (...) {
            process_log::error("Falha ao tratar o resultado de uma tarefa de fundo");
        }
    }
}

// Reports a worker thread that ended on its own. It stays silent while closing and when already
// reported for this worker, and waits until the worker's queued events have been shown.
void KestrovanApp::_check_worker_alive() {
    if (!worker || closing_ || worker_death_reported_ || worker->is_alive()) return;
    // Its last events (the failure that ended it) are shown first.
    if (result_queue->size() > 0) return;
    worker_death_reported_ = true;
    browser_running = false;
    browser_starting_ = false;
    _log(level::ERROR, "O processo de automacao parou inesperadamente (veja as mensagens acima). "
                       "Pressione \"Iniciar Navegador\" para tentar de novo.");
    _set_status(QStringLiteral("Navegador nao iniciado"), COLORS.accent_red);
    btn_browser->setEnabled(true);
    btn_browser->setText(QStringLiteral("Iniciar Navegador"));
    // A run still marked active is ended with reason "error", which resets the buttons and logs
    // "Automacao encerrada: error".
    if (automation_running) _on_automation_complete("error");
}

void KestrovanApp::_on_browser_start_failed() {
    browser_starting_ = false;
    browser_running = false;
    _set_status(QStringLiteral("Navegador nao iniciado"), COLORS.accent_red);
    btn_browser->setEnabled(true);
    btn_browser->setText(QStringLiteral("Iniciar Navegador"));
    _log(level::ERROR, "O navegador nao foi iniciado (veja as mensagens acima). Corrija o problema e pressione "
                       "\"Iniciar Navegador\" para tentar de novo.");
}

void KestrovanApp::_reassert_pause() {
    // A pause pressed while the worker was still between runs was cleared by
    // its run start: the window's pause is the one the user sees.
    if (is_paused && worker && !worker->pause_requested()) worker->request_pause(true);
}

// Payloads of unexpected shape never throw here. Missing members fall back to defaults, and
// non-string members are shown as JSON text.
void KestrovanApp::_handle_event(const Event& event) {
    const std::string& name = event.first;
    const ordered_json& payload = event.second;
    if (name == event::LOG) {
        std::string level_text = "INFO";
        std::string message;
        if (payload.is_array()) {
            // LOG carries [level, message]; a plain string payload is a message at INFO.
            if (payload.size() > 0) level_text = payload[0].is_string() ? payload[0].get<std::string>() : payload[0].dump();
            if (payload.size() > 1) message = payload[1].is_string() ? payload[1].get<std::string>() : payload[1].dump();
        } else if (payload.is_string()) {
            message = payload.get<std::string>();
        }
        _log(level_text, message);
    } else if (name == event::BROWSER_STARTED) {
        browser_running = true;
        browser_starting_ = false;
        _set_status(QStringLiteral("Navegador Ativo"), COLORS.accent_green);
        btn_browser->setEnabled(true);
        btn_browser->setText(QStringLiteral("Reconectar Navegador"));
        _log(level::SUCCESS, "Navegador iniciado com sucesso!");
    } else if (name == event::LOGIN_STATUS) {
        const std::string label = _current_system_label();
        // Three outcomes: a truthy payload means logged in; false during a browser start means the
        // start failed; false otherwise means the session expired.
        if (truthy(payload)) {
            browser_starting_ = false;
            _set_status(QStringLiteral("Logado no ") + qs(label), COLORS.accent_green);
            _log(level::SUCCESS, "Sessao ativa no " + label + ".");
        } else if (browser_starting_) {
            // No BROWSER_STARTED since the button was pressed: the browser did not start.
            _on_browser_start_failed();
        } else {
            _set_status(QStringLiteral("Nao logado"), COLORS.accent_orange);
            _log(level::WARNING, "Sessao expirada no " + label + ". Faca login manualmente no navegador.");
        }
    } else if (name == event::UPDATE_PROGRESS) {
        _reassert_pause();
        _on_update_progress(payload);
    } else if (name == event::CASE_ERROR) {
        _on_case_error(payload);
    } else if (name == event::TASK_STARTED) {
        _reassert_pause();
        _log(level::INFO, "Processando: " + text_of(payload, "task_key", ""));
    } else if (name == event::TASK_FINISHED) {
        _on_task_finished(payload);
    } else if (name == event::CASE_SELECTION) {
        _on_case_selection(payload);
    } else if (name == event::AUTOMATION_COMPLETE) {
        // A string payload is the reason itself; any other payload is passed on as its JSON text.
        // The history is reloaded after the run ends.
        _on_automation_complete(payload.is_string() ? payload.get<std::string>() : payload.dump());
        _refresh_history();
    } else if (name == event::SESSION_REPORT) {
        _log(level::SUCCESS, "Relatorio: " + (payload.is_string() ? payload.get<std::string>() : payload.dump()));
    }
    // Any other event name is ignored.
}

// The payload is [count processed, case line]; a missing or non-numeric count reads as 0. For
// example, count 3 of cases_total 12 gives fraction 0.25.
void KestrovanApp::_on_update_progress(const ordered_json& payload) {
    long long count = 0;
    std::string case_line;
    if (payload.is_array()) {
        if (payload.size() > 0 && payload[0].is_number()) count = payload[0].get<long long>();
        if (payload.size() > 1) case_line = payload[1].is_string() ? payload[1].get<std::string>() : payload[1].dump();
    }
    cases_processed = static_cast<int>(count);
    _set_progress_fraction(cases_total > 0 ? static_cast<double>(count) / cases_total : 0.0);
    run_clock_.case_started(static_cast<int>(count), _now());
    _show_progress_count(static_cast<int>(count));
    lbl_progress->setText(QStringLiteral("Baixando: ") + qs(case_line));
}

std::chrono::steady_clock::time_point KestrovanApp::_now() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

// The remaining-time prefix appears only while running, not paused, and only when run_clock_ has
// an estimate.
void KestrovanApp::_show_progress_count(int count) {
    QString text = QString::number(count) + QStringLiteral(" / ") + QString::number(cases_total);
    if (automation_running && !is_paused) {
        if (const auto left = run_clock_.remaining_seconds(cases_total, _now())) {
            text = qs(remaining_time_text(*left)) + QStringLiteral("   ") + text;
        }
    }
    lbl_progress_count->setText(text);
}

// When options_.notify is set, it replaces both the taskbar alert and the tray message. Otherwise
// the taskbar entry is alerted, and the tray icon is created once and reused: its message shows
// for 15 s and the icon hides after 30 s.
void KestrovanApp::_notify_run_end(const std::string& reason) {
    if (closing_ || close_after_stop_) return;  // the user is closing the window: nothing to tell
    const bool in_front = options_.window_in_front ? options_.window_in_front() : (isActiveWindow() && !isMinimized());
    if (!should_notify_run_end(reason, in_front)) return;
    const RunEndNotice notice = run_end_notice(reason, cases_total, _run_counts);
    if (options_.notify) {
        options_.notify(qs(notice.title), qs(notice.text));
        return;
    }
    QApplication::alert(this);  // the taskbar entry asks for attention
    // Desktops without a tray (or without a notification service behind it)
    // get the flashing taskbar entry only.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (!tray_icon_) {
        QIcon icon = windowIcon();
        if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_ComputerIcon);
        tray_icon_ = new QSystemTrayIcon(icon, this);
        tray_icon_->setToolTip(windowTitle());
        // A click on the message brings the window forward.
        connect(tray_icon_, &QSystemTrayIcon::messageClicked, this, [this] {
            showNormal();
            raise();
            activateWindow();
        });
    }
    tray_icon_->show();
    tray_icon_->showMessage(qs(notice.title), qs(notice.text), QSystemTrayIcon::Information, 15000);
    // The icon is there for the message only.
    QTimer::singleShot(30000, tray_icon_, [icon = tray_icon_] { icon->hide(); });
}

// Records the case as failed, so the same case's later TASK_FINISHED adds no second history entry.
// The error text is cut to 80 characters.
void KestrovanApp::_on_case_error(const ordered_json& payload) {
    const std::string case_line = text_of(payload, "case", "?");
    const std::string error = text_of(payload, "error", "Erro desconhecido");
    _failed_cases_in_run.insert(_normalize_case_key(case_line));
    _log(level::ERROR, "[" + case_line + "] " + error);
    _add_history_entry(case_line, "ERRO", _current_format_upper(), first_characters(error, 80));
}

// The case comes from the payload, or else from task_key up to its first '|': "123|pdf" gives
// "123". Status defaults to "ok". Every task is counted, flagged when its case has already failed,
// and history gets an entry only for "ok" or "error", and only while the case has not yet failed.
void KestrovanApp::_on_task_finished(const ordered_json& payload) {
    const std::string task_key = text_of(payload, "task_key", "");
    _log(level::INFO, "Concluido: " + task_key);
    std::string case_line = text_of(payload, "case", "");
    if (case_line.empty()) case_line = task_key.substr(0, task_key.find('|'));
    const std::string status = lower_ascii(text_of(payload, "status", "ok"));
    const std::string key = _normalize_case_key(case_line);
    _run_counts.add(status, _failed_cases_in_run.count(key) > 0);
    if (_failed_cases_in_run.count(key) > 0) return;
    if (status == "ok") {
        _add_history_entry(case_line, "OK", _current_format_upper(), "");
    } else if (status == "error") {
        _failed_cases_in_run.insert(key);
        _add_history_entry(case_line, "ERRO", _current_format_upper(), "Falha no processamento");
    }
}

// Only selections with mode "ambiguous" are logged; all others are ignored.
void KestrovanApp::_on_case_selection(const ordered_json& payload) {
    if (text_of(payload, "selection_mode", "") != "ambiguous") return;
    _log(level::WARNING, "[SelecaoAmbigua] caso=" + text_of(payload, "case", "?") +
                             " candidatos=" + text_of(payload, "candidates", "?") +
                             " selecionado=" + text_of(payload, "selected_reference", "?"));
}

// "success" and "finished" end as completed, with or without failures. "paused" and "stopped" use
// the pause wording. Any other reason is logged as an error end.
void KestrovanApp::_on_automation_complete(const std::string& reason) {
    // No pause outlives its run (the next one would hang at its first check point).
    if (worker) worker->request_pause(false);
    automation_running = false;
    is_paused = false;
    btn_start->setEnabled(true);
    btn_pause->setEnabled(false);
    _set_pause_look(false);
    btn_stop->setEnabled(false);
    // "All done" only when every task of the run ended ok; otherwise the
    // counts, so a run with failures never reads as a success.
    const std::string summary = run_end_summary(cases_total, _run_counts);
    if (reason == "success" || reason == "finished") {
        if (run_all_ok(cases_total, _run_counts)) {
            _log(level::SUCCESS, summary);
            lbl_progress->setText(QStringLiteral("Concluido!"));
        } else {
            _log(_run_counts.error > 0 ? level::ERROR : level::WARNING, summary);
            lbl_progress->setText(QStringLiteral("Concluido com falhas"));
        }
        _set_progress_fraction(1.0);
    } else if (reason == "paused" || reason == "stopped") {
        _log(level::WARNING, "Automacao pausada pelo usuario.");
        _log(level::WARNING, summary);
        lbl_progress->setText(QStringLiteral("Pausado"));
    } else {
        _log(level::ERROR, "Automacao encerrada: " + reason);
        lbl_progress->setText(QStringLiteral("Encerrado"));
    }
    // No time left to show once the run is over.
    run_clock_.reset();
    lbl_progress_count->setText(QString::number(cases_processed) + QStringLiteral(" / ") +
                                QString::number(cases_total));
    _notify_run_end(reason);
}

// Clamps the fraction to [0, 1]; NaN fails the first test and becomes 0. The bar value is the
// fraction times PROGRESS_STEPS, rounded.
void KestrovanApp::_set_progress_fraction(double fraction) {
    if (!(fraction >= 0.0)) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    progress_bar->setValue(static_cast<int>(std::lround(fraction * PROGRESS_STEPS)));
}

}  // namespace kestrovan::app
