// Starting and driving the worker: the case list, the session commands, the
// start of the downloads with its input checks and the skip of cases already
// downloaded, pause, resume, stop, and closing the window.
#include <atomic>
#include <fstream>
#include <iterator>

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>

#include "app/kestrovan_app.h"
#include "app/qt_convert.h"
#include "backend/automation/browser_session.h"
#include "backend/automation/config_manager.h"
#include "backend/common/formats.h"
#include "backend/common/log.h"

namespace kestrovan::app {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Set once by _shutdown_worker when the worker thread outlived the close wait. main reads it
// through worker_left_running and then ends the process with _Exit instead of destroying the
// window.
std::atomic<bool> g_worker_left_running{false};

// ASCII-only upper case. Bytes outside a–z pass through unchanged, including those of multibyte
// UTF-8 characters, so "pdf" gives "PDF" and accented letters keep their case.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

bool worker_left_running() { return g_worker_left_running.load(); }

// Parses the text box as UTF-8 and leaves all splitting to parse_case_list. _remove_duplicates
// writes this result back into the box as the deduplicated list.
std::vector<std::string> KestrovanApp::_parse_cases() const {
    return parse_case_list(utf8(txt_processes->toPlainText()));
}

// Wraps the namespace-level function of the same name. The run events use it to match a case's
// CASE_ERROR with that case's later TASK_FINISHED.
std::string KestrovanApp::_normalize_case_key(std::string_view case_line) {
    return kestrovan::_normalize_case_key(case_line);
}

// After trimming and lower-casing, any value other than "eproc" falls back to "esaj", empty text
// included. For example, " EPROC " gives "eproc" and "pje" gives "esaj".
std::string KestrovanApp::_current_system() const {
    const std::string value = formats::to_lower_ascii(formats::trim(var_system->get_utf8()));
    return value == "eproc" ? value : std::string("esaj");
}

std::string KestrovanApp::_current_system_label() const {
    return _current_system() == "eproc" ? "e-proc" : "e-SAJ";
}

// Snapshot of the form, used for both task keys and a run's task records. In download-only mode
// every post-processing option reads false whatever its checkbox shows, so those tasks carry no
// export, anonymisation, cut or compression.
TaskChoices KestrovanApp::_task_choices() const {
    TaskChoices choices;
    choices.system = _current_system();
    choices.download_path = _download_path_text();
    choices.autos_1g = var_autos_1g->get();
    choices.autos_2g = var_autos_2g->get();
    choices.midias = var_midias->get();
    choices.download_format = var_format->get_utf8();
    const bool post = !download_only_mode_;
    choices.export_txt = post && var_export_txt->get();
    choices.export_json = post && var_export_json->get();
    choices.anonimizar = post && var_anonimizar->get();
    choices.cortar_assinatura = post && var_cortar_assinatura->get();
    choices.comprimir_pdf = post && var_comprimir->get();
    choices.single_folder = var_single_folder->get();
    choices.download_only_mode = download_only_mode_;
    return choices;
}

// The key is built from the current choices, so the same case line gives a different key once the
// system, format or options change.
std::string KestrovanApp::_build_task_key(std::string_view case_line) const {
    return kestrovan::_build_task_key(case_line, _task_choices());
}

std::string KestrovanApp::_current_format_upper() const { return upper(var_format->get_utf8()); }

// Saves the download folder, the trimmed browser profile and the system before each browser start
// and run start, so config_manager, which the worker shares, holds the window's values. The save
// result is discarded, so a failed save does not stop the start.
void KestrovanApp::_persist_runtime_config() {
    (void)config_manager->save({
        {"Paths", {{"downloads_dir", _download_path_text()}}},
        {"Chrome", {{"user_data_dir", std::string(formats::trim(var_chrome_profile->get_utf8()))}}},
        {"System", {{"target", _current_system()}}},
    });
}

// Writes one case per line from _parse_cases back into the box, so blank lines and anything the
// parser drops also disappear. The count label is then refreshed.
void KestrovanApp::_remove_duplicates() {
    const std::vector<std::string> kept = _parse_cases();
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += kept[i];
    }
    txt_processes->setPlainText(qs(joined));
    _update_case_count();
    _log(level::INFO, "Duplicatas removidas. " + std::to_string(kept.size()) + " processo(s) únicos.");
}

// A cancelled dialog changes nothing. The whole file is read as bytes and must be valid UTF-8. On
// any open, read or encoding failure an error is logged and the current list stays untouched.
void KestrovanApp::_load_processes_from_file() {
    const auto chosen = prompts_->open_file(this, QStringLiteral("Carregar lista de processos"),
                                            QStringLiteral("Texto (*.txt);;CSV (*.csv);;Todos (*.*)"));
    if (!chosen) return;
    const fs::path file = to_path(*chosen);
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("nao foi possivel abrir " + path_utf8(file));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw std::runtime_error("falha de leitura em " + path_utf8(file));
        if (const auto bad = formats::invalid_utf8_offset(text)) {
            throw std::runtime_error("o arquivo nao esta em UTF-8 (byte invalido na posicao " + std::to_string(*bad) +
                                     ")");
        }
        // A byte-order mark is not part of the first line.
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        // Replaces the box's content with the file text; it does not append.
        txt_processes->setPlainText(qs(text));
        _update_case_count();
        _log(level::INFO, "Carregados processos de: " + path_utf8(file.filename()));
        _log_invalid_check_digits(_parse_cases());
    } catch (const std::exception& e) {
        _log(level::ERROR, std::string("Erro ao carregar arquivo: ") + e.what());
    }
}

// A live worker is reused. A new one gets fresh command and result queues, so commands left for a
// dead worker are never replayed. Dependencies come from options_.make_worker_dependencies when
// set, otherwise from a browser portal session.
void KestrovanApp::_ensure_worker() {
    if (worker && worker->is_alive()) return;
    // A worker whose thread has ended is joined and dropped with its queues.
    worker.reset();
    command_queue = std::make_shared<CommandQueue>();
    result_queue = std::make_shared<EventQueue>();
    WorkerDependencies deps;
    if (options_.make_worker_dependencies) {
        deps = options_.make_worker_dependencies();
    } else {
        deps.session = make_browser_portal_session();
    }
    worker = std::make_unique<AutomationWorker>(command_queue, result_queue, config_manager, std::move(deps));
    // Cleared so that _check_worker_alive reports the end of this new worker exactly once.
    worker_death_reported_ = false;
    worker->start();
}

// Needs command_queue, which exists only after _ensure_worker has run.
void KestrovanApp::_queue_command(AutomationCommand command, ordered_json payload) {
    command_queue->put({command, std::move(payload)});
}

// The button stays disabled until BROWSER_STARTED or a failed LOGIN_STATUS re-enables it in
// run_events.cpp.
void KestrovanApp::_start_browser() {
    _log(level::SYSTEM, "Iniciando navegador...");
    _ensure_worker();
    _persist_runtime_config();
    ordered_json request = ordered_json::object();
    request["profile"] = std::string(formats::trim(var_chrome_profile->get_utf8()));
    request["system"] = _current_system();
    _queue_command(AutomationCommand::LOGIN, std::move(request));
    btn_browser->setEnabled(false);
    btn_browser->setText(QStringLiteral("Conectando..."));
    // Until BROWSER_STARTED comes, a LOGIN_STATUS false means the browser did not start.
    browser_starting_ = true;
}

void KestrovanApp::_check_login() {
    if (!browser_running) {
        _log(level::WARNING, "Inicie o navegador primeiro.");
        return;
    }
    _log(level::INFO, "Verificando sessao no " + _current_system_label() + "...");
    _queue_command(AutomationCommand::CHECK_LOGIN, nullptr);
}

// The checks run in order: empty list, then browser not running, then no download module. Each one
// logs a warning and returns before anything is saved or queued.
void KestrovanApp::_start_automation() {
    std::vector<std::string> cases = _parse_cases();
    if (cases.empty()) {
        _log(level::WARNING, "Nenhum processo informado.");
        return;
    }
    if (!browser_running) {
        _log(level::WARNING, "Inicie o navegador antes de iniciar os downloads.");
        return;
    }
    if (!var_autos_1g->get() && !var_autos_2g->get() && !var_midias->get()) {
        _log(level::WARNING, "Selecione ao menos um modulo de download.");
        return;
    }
    _persist_runtime_config();
    if (_current_system() == "eproc" && var_autos_2g->get()) {
        _log(level::WARNING, "Autos 2º Grau nao e suportado no e-proc (sera marcado como falha de modulo).");
    }
    if (skip_check_running_) return;  // a start is already under way
    const TaskChoices choices = _task_choices();
    const fs::path root = _window_download_root();

    // Without the skip check the start completes at once with an empty found list, meaning no case
    // is skipped.
    if (!var_skip_existing->get()) {
        _finish_start(cases, {}, choices, root);
        return;
    }
    // The skip check walks every case folder: on the helper thread, with the
    // start button held meanwhile, and the start goes on in the event poll.
    skip_check_running_ = true;
    btn_start->setEnabled(false);
    progress_before_check_ = lbl_progress->text();
    lbl_progress->setText(QStringLiteral("Verificando processos ja baixados..."));
    // The lambda captures copies of cases, choices and root, so edits to the form during the scan
    // do not change this start. The returned continuation runs on the window thread when
    // _run_background_results drains finished jobs.
    jobs_->post([this, cases, choices, root]() -> BackgroundJobs::Continuation {
        auto found = std::make_shared<std::vector<std::optional<fs::path>>>();
        found->reserve(cases.size());
        for (const std::string& case_line : cases) found->push_back(find_existing_download(root, case_line));
        return [this, cases, choices, root, found] {
            skip_check_running_ = false;
            // A close requested during the scan cancels this start.
            if (closing_ || close_after_stop_) return;
            _finish_start(cases, *found, choices, root);
        };
    });
}

// found is either empty (no skip check) or holds one entry per case of all_cases, in the same
// order. An entry holding a path marks that case as already downloaded.
void KestrovanApp::_finish_start(const std::vector<std::string>& all_cases,
                                 const std::vector<std::optional<fs::path>>& found, const TaskChoices& choices,
                                 const fs::path& root) {
    (void)root;
    const std::string& download_path = choices.download_path;
    const std::string format_upper = upper(choices.download_format);
    std::vector<std::string> cases = all_cases;

    if (!found.empty()) {
        std::vector<std::string> remaining;
        std::size_t skipped = 0;
        for (std::size_t i = 0; i < all_cases.size(); ++i) {
            const std::string& case_line = all_cases[i];
            // Worked example: cases A, B and C with found [path, none, path]. A and C are logged
            // and recorded as PULADO, and the run holds only B.
            if (i < found.size() && found[i]) {
                _log(level::INFO, "Pulando (ja baixado): " + case_line + " -> " + path_utf8(*found[i]));
                _add_history_entry(case_line, "PULADO", format_upper, "Ja baixado");
                ++skipped;
            } else {
                remaining.push_back(case_line);
            }
        }
        if (skipped > 0) _log(level::INFO, std::to_string(skipped) + " processo(s) ja baixados foram pulados.");
        // When every case was skipped, the progress label saved before the scan is restored. The
        // start button is re-enabled unless another run is active.
        if (remaining.empty()) {
            _log(level::SUCCESS, "Todos os processos ja foram baixados anteriormente!");
            lbl_progress->setText(progress_before_check_);
            btn_start->setEnabled(!automation_running);
            return;
        }
        cases = std::move(remaining);
    }

    automation_running = true;
    is_paused = false;
    _set_pause_look(false);
    // A pause left over from an earlier run must not hold this one.
    if (worker) worker->request_pause(false);
    _failed_cases_in_run.clear();
    _run_counts = {};
    // cases_total counts only the cases not skipped, so the progress fraction and the remaining
    // time ignore skipped ones.
    cases_total = static_cast<int>(cases.size());
    cases_processed = 0;
    run_clock_.reset();
    _set_progress_fraction(0.0);
    lbl_progress_count->setText(QStringLiteral("0 / ") + QString::number(cases_total));
    lbl_progress->setText(QStringLiteral("Processando..."));
    btn_start->setEnabled(false);
    btn_pause->setEnabled(true);
    btn_stop->setEnabled(true);

    _log(level::SYSTEM, "Iniciando download de " + std::to_string(cases.size()) + " processo(s)...");
    _log_invalid_check_digits(cases);
    _log(level::INFO, "Sistema: " + std::string(choices.system == "eproc" ? "e-proc" : "e-SAJ") + " (" +
                          choices.system + ")");
    _log(level::INFO, "Pasta: " + download_path);
    _log(level::INFO, "Formato: " + format_upper);
    if (download_only_mode_) {
        _log(level::INFO,
             "Modo somente download ativo: OCR, extrações, anonimização, compressão e corte lateral desativados.");
    }
    // Every task of the run is queued in this one step: the worker tells the
    // end of a run by its queue staying empty.
    for (ordered_json& record : build_task_records(cases, choices)) {
        _queue_command(AutomationCommand::PROCESS_CASE, std::move(record));
    }
}

// Does nothing without a worker. The window flag, the worker's request and run_clock_ change
// together. _reassert_pause later re-sends the request if the worker cleared it.
void KestrovanApp::_toggle_pause() {
    if (!worker) return;
    if (is_paused) {
        worker->request_pause(false);
        is_paused = false;
        run_clock_.resume(_now());
        _show_progress_count(cases_processed);
        _set_pause_look(false);
        _log(level::SYSTEM, "Automacao retomada.");
        lbl_progress->setText(QStringLiteral("Processando..."));
    } else {
        worker->request_pause(true);
        is_paused = true;
        run_clock_.pause(_now());
        _show_progress_count(cases_processed);  // no time left while paused
        _set_pause_look(true);
        _log(level::SYSTEM, "Automacao pausada.");
        lbl_progress->setText(QStringLiteral("Pausado"));
    }
}

// Only asks the worker to stop. automation_running stays set until AUTOMATION_COMPLETE or the
// worker-death check ends the run, so start stays disabled meanwhile.
void KestrovanApp::_stop_automation() {
    if (worker) worker->request_stop();
    // A stop lifts the pause, and a pause pressed after it would outlive the run.
    is_paused = false;
    _set_pause_look(false);
    btn_pause->setEnabled(false);
    _log(level::SYSTEM, "Parando automacao...");
    lbl_progress->setText(QStringLiteral("Parando..."));
}

// Sends SHUTDOWN to a live worker and waits up to options_.close_wait; a clean join returns here.
// An exception from the put or the wait falls through to the detach path below.
void KestrovanApp::_shutdown_worker() {
    if (!worker || !worker->is_alive()) return;
    try {
        command_queue->put({AutomationCommand::SHUTDOWN, nullptr});
        if (worker->join_for(options_.close_wait)) return;
    } catch (...) {
    }
    // Tasks still running after the wait: the worker ends with the process.
    // It is never destroyed (its thread still uses it); main() ends the
    // process without waiting for it.
    worker->detach_at_exit();
    (void)worker.release();
    g_worker_left_running.store(true);
}

// Cases in order: already closing (only re-issues close outside closeEvent); waiting for a stop
// (only logs); a run active on a live worker (asks first); otherwise closes at once.
void KestrovanApp::_on_close() {
    if (closing_) {
        if (!in_close_event_) close();
        return;
    }
    if (close_after_stop_) {
        _log(level::SYSTEM, "Aguardando a parada dos downloads para fechar...");
        return;
    }
    if (automation_running && worker && worker->is_alive()) {
        const bool stop_and_close = prompts_->confirm(
            this, QStringLiteral("Fechar o Kestrovan"),
            QStringLiteral("Há downloads em andamento.\n\nParar os downloads e fechar o programa? O processo atual "
                           "para no próximo ponto seguro; o histórico e o relatório da sessão são gravados antes de "
                           "fechar."));
        if (!stop_and_close) return;
        // The event poll keeps running: the events of the stopped run are
        // handled and its history written; the window closes once the run ended.
        close_after_stop_ = true;
        close_deadline_ = std::chrono::steady_clock::now() + options_.close_stop_wait;
        _stop_automation();
        btn_start->setEnabled(false);
        btn_stop->setEnabled(false);
        _log(level::SYSTEM, "O programa sera fechado assim que os downloads pararem.");
        return;
    }
    _complete_close();
}

// The timer is stopped first so no poll runs during shutdown. The worker is then shut down before
// pending history writes are finished, and close() is skipped when already inside closeEvent.
void KestrovanApp::_complete_close() {
    close_after_stop_ = false;
    closing_ = true;
    poll_timer_.stop();
    _shutdown_worker();
    _finish_history_writes();
    if (!in_close_event_) close();
}

}  // namespace kestrovan::app
