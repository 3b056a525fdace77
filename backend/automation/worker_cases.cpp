// The PROCESS_CASE task of the worker: the task handler and body (run start,
// download root, disk space, audit, case options, progress, session check)
// and the module plan of one case with its folder tree.
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "backend/automation/config_manager.h"
#include "backend/automation/process_log.h"
#include "backend/automation/session_expiry.h"
#include "backend/automation/task_records.h"
#include "backend/automation/worker.h"
#include "backend/common/fs_util.h"
#include "backend/common/formats.h"
#include "backend/postprocess/pipeline.h"

namespace kestrovan {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// A text member of a record, "" when missing or not a text.
std::string _text_or_empty(const ordered_json& record, const char* key) {
    // A record that is not an object gives "" at once, so callers can pass any task value.
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty text is kept as a value rather than treated as missing. For example, "download_format":
// "" stays "" instead of falling back to "pdf".
std::optional<std::string> _optional_text(const ordered_json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Truth of a task-record value the way a loosely typed sender means it:
// false, null, 0, "" and empty containers are false.
bool _truthy(const ordered_json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_null()) return false;
    if (value.is_number_integer()) return value.get<long long>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    // Only arrays and objects reach this line. They count as true when they hold at least one
    // element, so [] is false and {"a": 1} is true.
    return !value.empty();
}

// A key that is present always goes through _truthy, even when its value is null. So "midias":
// null gives false although that flag's fallback is true.
bool _flag(const ordered_json& record, const char* key, bool fallback) {
    auto it = record.find(key);
    return it == record.end() ? fallback : _truthy(*it);
}

bool _contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The separator goes in front of an item only once the output already holds text. For example,
// {"a", "b"} joined with " -> " gives "a -> b".
std::string _join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// weakly_canonical resolves the part of each path that exists. If either path fails to resolve,
// the two count as different folders.
bool _same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const auto ra = fs::weakly_canonical(a, ec);
    if (ec) return false;
    const auto rb = fs::weakly_canonical(b, ec);
    return !ec && ra == rb;
}

// The session error in the case's audit entry.
void _record_session_expired(SessionAudit* audit, const std::string& case_number,
                             const std::vector<std::string>& selected_modules) {
    // Does nothing without an audit, or without an entry for this case.
    if (!audit) return;
    const SessionAudit::CaseEntry* entry = audit->find_process(case_number);
    if (!entry) return;
    // A case file asked for and not stored is an error of the case file; the
    // status of one already stored, or of a case without one, stays.
    std::string status = entry->pdf_status;
    // For example: a stored "OK" stays "OK"; an empty status with a case-file module selected
    // becomes "ERRO"; with only media selected, the status is left unchanged.
    const bool wants_case_file =
        std::any_of(selected_modules.begin(), selected_modules.end(),
                    [](const std::string& key) { return key == MODULE_AUTOS_1G || key == MODULE_AUTOS_2G; });
    if (wants_case_file && status != "OK") status = "ERRO";
    audit->update_pdf_status(case_number, status, std::nullopt, std::string(SESSION_EXPIRED_MESSAGE));
}

}  // namespace

// ---------------------------------------------------------------- task handler

void AutomationWorker::_handle_process_case(const ordered_json& task) {
    // A missing or non-text "task_key" or "case" becomes an empty string. With an empty task key
    // no start or finish event is sent, but the task still runs.
    const std::string task_key = _text_or_empty(task, "task_key");
    const std::string case_number = _text_or_empty(task, "case");
    // Starts as ERROR so that any false result without a stop request, and any exception, is
    // reported as an error. Only an explicit true from the inner body turns it into OK.
    std::string task_status(status::ERROR);
    // Shared by the normal path and the exception path, so each TASK_STARTED that was sent gets
    // exactly one TASK_FINISHED carrying the status reached so far.
    auto finish = [&] {
        if (task_key.empty()) return;
        emit(event::TASK_FINISHED, ordered_json{{"task_key", task_key}, {"status", task_status}, {"case", case_number}});
    };
    if (!task_key.empty()) emit(event::TASK_STARTED, ordered_json{{"task_key", task_key}, {"case", case_number}});
    try {
        if (_handle_process_case_inner(task)) {
            task_status = status::OK;
        } else if (stop_requested_.load()) {
            task_status = status::STOPPED;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

bool AutomationWorker::_handle_process_case_inner(const ordered_json& task) {
    // The first task of a run starts the run itself, so tasks can be queued without a separate
    // start call.
    if (!automation_running_.load()) _start_run();
    if (!_should_continue_processing()) return false;

    if (!session_->is_ready()) {
        // A browser closed from outside is noticed inside is_ready(), whose
        // close handler already ended the run: one run, one completion event.
        if (automation_running_.load()) {
            log("ERROR", "Navegador não está pronto. Parando automação.");
            _abort_run();
        }
        return false;
    }

    // The object check comes first because find is only meaningful on an object. A non-object
    // task, or a "case" that is missing or not text, throws; that throw happens outside the try
    // below and reaches the handler's catch.
    const auto case_field = task.is_object() ? task.find("case") : task.end();
    if (!task.is_object() || case_field == task.end() || !case_field->is_string()) {
        throw std::invalid_argument("tarefa sem o número do processo ('case')");
    }
    const std::string case_number = case_field->get<std::string>();
    // The task's "system" wins when present; otherwise the currently active system key is used.
    // Either one is normalized and made active before any case work begins.
    const std::string system = _normalize_system_key(_optional_text(task, "system").value_or(active_.key));
    _set_active_system(system);

    // A case line whose safe number is empty or only dots would make the case
    // folder the download root itself or its parent: refuse it before
    // anything is written.
    if (is_unusable_case_folder_name(safe_case_number(case_number))) {
        log("ERROR", "Número de processo inválido: '" + case_number +
                         "' não forma um nome de pasta (precisa conter dígitos). Processo ignorado.");
        emit(event::CASE_ERROR, ordered_json{{"case", case_number}, {"error", "Número de processo inválido"}});
        return false;
    }

    // An explicit "download_path" is a candidate root. A candidate inside the app folder is
    // refused and the default root is used instead, with a warning.
    const auto choice = resolve_download_root(_optional_text(task, "download_path"), settings_.DEFAULT_DOWNLOAD_ROOT,
                                              settings_.SCRIPT_DIR, home_folder());
    if (choice.refused_candidate) {
        log("WARNING", "⚠️ Pasta de download aponta para dentro do app ('" + choice.refused_candidate->string() +
                           "'). Usando padrão: " + settings_.DEFAULT_DOWNLOAD_ROOT.string());
    }
    const fs::path download_root = choice.root;
    // This overload of create_directories throws on failure. Nothing here catches it, so the task
    // ends through the handler as an error.
    fs::create_directories(download_root);
    {
        // The lock is held only for the assignment of the last root, which other threads may read.
        std::lock_guard<std::mutex> lock(root_mutex_);
        last_download_root_ = download_root;
    }

    // Runs before the audit entry, the case counter and the progress event. A case refused for
    // lack of space is therefore neither counted nor audited.
    const auto [enough, free_mb] = _check_disk_space(download_root, _MIN_DISK_FREE_MB, free_space_);
    if (!enough) {
        const std::string free_text = formats::one_decimal(free_mb);
        const std::string minimum = std::to_string(_MIN_DISK_FREE_MB);
        log("ERROR", "Espaço em disco insuficiente: " + free_text + " MB livres (minimo: " + minimum +
                         " MB). Libere espaço e tente novamente.");
        emit(event::CASE_ERROR, ordered_json{{"case", case_number},
                                             {"error", "Disco cheio (" + free_text + " MB livres, minimo " +
                                                           minimum + " MB)"}});
        return false;
    }

    // Paired with finish_process at the end of the module plan. Returns taken before that plan
    // leave the entry open.
    if (session_audit_) session_audit_->add_process(case_number);
    // Options are built from the task first, then passed through the download-only filter, which
    // may turn off blocked flags and log each change.
    const ordered_json case_options =
        _sanitize_download_only_options(_build_case_options(task, system, download_root));

    // The counter rises only for cases that passed every check above. The progress payload is the
    // array [count, case number].
    const int count = ++processed_cases_count_;
    emit(event::UPDATE_PROGRESS, ordered_json::array({count, case_number}));

    try {
        if (!session_->_check_login_status()) {
            // The check itself may notice a browser closed from outside; its
            // close handler has then already reported and ended the run.
            if (!automation_running_.load()) return false;
            log("ERROR", "Sessão expirada durante a automação. Parando.");
            emit(event::LOGIN_STATUS, false);
            _abort_run();
            return false;
        }
        return _process_single_case_logic(case_number, download_root, case_options);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        // Browser-layer errors whose text names a closed target or context go to the
        // context-closed handler. Other browser errors are only logged. Any non-browser exception
        // is logged as unexpected, and the task continues to the next one with false.
        if (session_->is_layer_error(e)) {
            if (_contains(text, "Target closed") || _contains(text, "Context closed")) {
                _handle_context_closed();
                return false;
            }
            log("ERROR", "Erro do navegador ao processar " + case_number + ": " + text);
            // A screenshot is taken only in debug mode, tagged by the kind of error.
            if (settings_.DEBUG_MODE) session_->save_debug_screenshot(case_number, "ERRO_NAVEGADOR");
            return false;
        }
        log("ERROR", "Erro inesperado ao processar " + case_number + ": " + text);
        if (settings_.DEBUG_MODE) session_->save_debug_screenshot(case_number, "ERRO_INESPERADO");
        return false;
    } catch (...) {
        log("ERROR", "Erro inesperado ao processar " + case_number + ": erro desconhecido");
        if (settings_.DEBUG_MODE) session_->save_debug_screenshot(case_number, "ERRO_INESPERADO");
        return false;
    }
}

// ---------------------------------------------------------------- case options

ordered_json AutomationWorker::_build_case_options(const ordered_json& task, const std::string& system,
                                                   const fs::path& download_root) const {
    // Defaults: "midias" is on unless the task says otherwise; every other flag is off; the format
    // is "pdf"; the output mode is "folder". For example, a task holding only "case" and
    // "autos_1g": 1 yields autos_1g true and midias true.
    ordered_json options;
    // Stores the already normalized system key. The module plan reads it back to choose its
    // policy.
    options["system"] = system;
    options["download_path"] = download_root.string();
    options["autos_1g"] = _flag(task, "autos_1g", false);
    options["autos_2g"] = _flag(task, "autos_2g", false);
    options["midias"] = _flag(task, "midias", true);
    options["download_format"] = _optional_text(task, "download_format").value_or("pdf");
    options["export_txt"] = _flag(task, "export_txt", false);
    options["export_json"] = _flag(task, "export_json", false);
    options["single_folder"] = _flag(task, "single_folder", false);
    options["anonimizar"] = _flag(task, "anonimizar", false);
    options["classificar"] = _flag(task, "classificar", false);
    options["cortar_assinatura"] = _flag(task, "cortar_assinatura", false);
    options["comprimir_pdf"] = _flag(task, "comprimir_pdf", false);
    options["output_mode"] = _optional_text(task, "output_mode").value_or("folder");
    return options;
}

ordered_json AutomationWorker::_sanitize_download_only_options(const ordered_json& options) {
    // Delegates to the postprocess filter with the worker's download-only mode, its list of
    // blocked flags, and the worker log as the message sink.
    return postprocess::_sanitize_download_only_options(
        options, settings_.DOWNLOAD_ONLY_MODE, _DOWNLOAD_ONLY_BLOCKED_FLAGS,
        [this](std::string_view level, std::string_view message) { log(level, message); });
}

// ---------------------------------------------------------------- module plan

bool AutomationWorker::_process_single_case_logic(const std::string& case_number, const fs::path& download_root,
                                                  const ordered_json& case_options) {
    log("INFO", "=== Iniciando processamento: " + case_number + " ===");
    // Clears any session expiry left by an earlier case, so it does not end this case before its
    // first module runs.
    _clear_session_expired();
    _set_active_system(_text_or_empty(case_options, "system"));
    const ModuleExecutionPolicy policy = active_.policy;
    // With a limit of zero or less the attempt loop runs no attempt, and each selected module is
    // recorded as failed.
    const int attempt_limit = policy.attempt_limit();
    log("INFO", "[Policy] sistema=" + active_.key + " ordem=" + _join(policy.order, " -> ") +
                    " tentativas=" + std::to_string(attempt_limit) + " timeout=" +
                    std::to_string(policy.timeout_seconds) + "s fallback=" + formats::py_bool(policy.allow_fallback));

    const std::string safe_number = safe_case_number(case_number);
    // These three members are read by _resolve_module_folder during _run_module_work. They must be
    // set here, before the module loop, and they describe only the case in progress.
    case_download_root_ = download_root;
    case_single_folder_ = _flag(case_options, "single_folder", false);
    if (case_single_folder_) {
        // In single-folder mode no case folder is created, and every module writes straight into
        // the download root.
        case_folder_ = download_root;
        log("INFO", "Modo pasta única: salvando em " + download_root.string());
    } else {
        // The same name on every system: Windows would drop a trailing dot.
        case_folder_ = download_root / windows_safe_file_name(safe_number);
        fs::create_directories(case_folder_);
        // A failed migration of the older download folder is only logged at debug level; the case
        // goes on with whatever is already in its folder.
        try {
            const fs::path legacy = settings_.SCRIPT_DIR / "Downloads" / safe_number;
            std::error_code ec;
            // An error while checking counts as no old folder. Two paths that resolve to the same
            // place are not merged into themselves.
            if (fs::is_directory(legacy, ec) && !_same_folder(legacy, case_folder_)) {
                log("INFO", "Migrando downloads antigos de '" + legacy.string() + "' para '" + case_folder_.string() +
                                "'");
                _merge_dir(legacy, case_folder_);
            }
        } catch (const std::exception& e) {
            process_log::debug(std::string("Falha ao migrar downloads antigos: ") + e.what());
        }
    }

    // This list only records which modules were asked for. The order in which they run comes from
    // policy.order.
    std::vector<std::string> selected;
    for (auto key : {MODULE_AUTOS_2G, MODULE_AUTOS_1G, MODULE_MIDIAS}) {
        if (_flag(case_options, std::string(key).c_str(), false)) selected.emplace_back(key);
    }
    auto is_selected = [&](const std::string& key) {
        return std::find(selected.begin(), selected.end(), key) != selected.end();
    };

    std::vector<std::pair<std::string, bool>> results;  // (label, success)
    bool case_failed = false;
    try {
        // Modules run in the policy's order and skip those not selected. A stop request ends the
        // plan before the next module starts.
        for (const auto& key : policy.order) {
            if (!is_selected(key)) continue;
            if (!_should_continue_processing()) break;
            const std::string label = module_label(key);
            log("INFO", "[Módulo] Iniciando " + label);
            bool success = false;
            // For example, with a limit of 3 and attempts that fail, fail, then succeed: three
            // duration lines are logged and the module is recorded as a success.
            for (int attempt = 1; attempt <= attempt_limit; ++attempt) {
                const double started = monotonic_seconds_();
                success = _run_module_work(key, case_number, case_options);
                const double elapsed = monotonic_seconds_() - started;
                log("INFO", "[Policy] modulo=" + label + " tentativa=" + std::to_string(attempt) + "/" +
                                std::to_string(attempt_limit) + " duracao=" + formats::one_decimal(elapsed) + "s");
                // The timeout is only checked after the attempt has returned. It is logged as a
                // warning and does not cut the attempt short or count as a failure.
                if (elapsed > static_cast<double>(policy.timeout_seconds)) {
                    log("WARNING", "[Policy] modulo=" + label + " ultrapassou timeout logico (" +
                                       std::to_string(policy.timeout_seconds) + "s)");
                }
                if (success) break;
                // Another attempt would meet the login page again.
                if (_session_expired()) break;
                if (!_should_continue_processing()) break;
            }
            // A result is recorded even when retries ended because of a stop or an expired
            // session. Under a stop, failures are not reported further down.
            results.emplace_back(label, success);
            // So would every later module: the case ends here.
            if (_session_expired()) break;
        }
        // Selected modules that the system's policy does not list are never run. Each is logged
        // and counted as a failure, sorted by key so the order of the warnings is stable.
        std::vector<std::string> unsupported;
        for (const auto& key : selected) {
            if (std::find(policy.order.begin(), policy.order.end(), key) == policy.order.end()) {
                unsupported.push_back(key);
            }
        }
        std::sort(unsupported.begin(), unsupported.end());
        for (const auto& key : unsupported) {
            const std::string label = module_label(key);
            log("WARNING", "[Policy] modulo '" + label + "' nao suportado na politica do sistema '" + active_.key + "'");
            results.emplace_back(label, false);
        }
    } catch (const std::exception& e) {
        log("ERROR", "Erro geral durante o processamento do caso " + case_number + ": " + e.what());
        case_failed = true;
    } catch (...) {
        log("ERROR", "Erro geral durante o processamento do caso " + case_number + ": erro desconhecido");
        case_failed = true;
    }

    std::vector<std::string> failed;
    for (const auto& [label, success] : results) {
        if (!success) failed.push_back(label);
    }
    // Neither branch reports anything while a stop is requested. In that case only the return
    // value below carries the outcome.
    if (_session_expired() && !stop_requested_.load()) {
        // The portal showed its login page: one error that says so, not the
        // failures of the modules it stopped (nor a case "without recordings").
        case_failed = true;
        _record_session_expired(session_audit_.get(), case_number, selected);
        emit(event::CASE_ERROR, ordered_json{{"case", case_number}, {"error", std::string(SESSION_EXPIRED_MESSAGE)}});
    } else if (!failed.empty() && !stop_requested_.load()) {
        case_failed = true;
        emit(event::CASE_ERROR,
             ordered_json{{"case", case_number}, {"error", "Falha em módulo(s): " + _join(failed, ", ")}});
    }

    // Reached on every path through this method, including caught errors, so browser tabs are
    // tidied and the audit entry is closed before the next case.
    session_->_sanitize_browser_tabs();
    if (session_audit_) session_audit_->finish_process(case_number);
    log("INFO", "=== Finalizado: " + case_number + " ===");
    // True only when nothing failed and no stop was requested. A stop during a case that otherwise
    // succeeded makes the handler report STOPPED.
    return !case_failed && !stop_requested_.load();
}

bool AutomationWorker::_run_module_work(const std::string& module_key, const std::string& case_number,
                                        const ordered_json& case_options) {
    // A new work record is built for each attempt, so the module folder is resolved again, and
    // recreated if missing, on every retry.
    ModuleWork work;
    work.module_key = module_key;
    work.case_number = case_number;
    work.folder = _resolve_module_folder(module_key);
    work.case_options = case_options;
    // Both case-file modules share one download routine and differ only in the address key. Any
    // other key is handed to the media download.
    if (module_key == MODULE_AUTOS_2G) {
        work.address_key = URL_CPOSG;
        return session_->_execute_download_autos(work);
    }
    if (module_key == MODULE_AUTOS_1G) {
        work.address_key = URL_CPOPG;
        return session_->_execute_download_autos(work);
    }
    return session_->_execute_download_media(work);
}

fs::path AutomationWorker::_resolve_module_folder(std::string_view module_key) {
    // In single-folder mode every module shares the download root and no subfolder is made.
    if (case_single_folder_) return case_download_root_;
    // The subfolder name comes from the configuration for this module. This overload of
    // create_directory throws if the folder cannot be made.
    const fs::path folder = case_folder_ / module_folder_name(*config_, module_key);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) fs::create_directory(folder);
    return folder;
}

}  // namespace kestrovan
