/*
 * Runs a kestrovan-cli batch from case list to exit status. It reads the cases from a file,
 * standard input or the failed cases of a session report, cleans and checks them, and settles
 * system, folder and modules from the options and the program config. An AutomationWorker then
 * receives commands through a CommandQueue and answers through an EventQueue. EventPump prints
 * each event as one JSON line on `out` and records the browser start, the login answers, run
 * activity and each task's final status. Control goes LOGIN, wait_for_session, one PROCESS_CASE
 * per case, a loop until every task key has a status and no run is active, then shut_down and a
 * summary on `err`.
 */
#include "cli/cli_runner.h"
#include "cli/retry_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "backend/automation/config_manager.h"
#include "backend/automation/folders.h"
#include "backend/automation/run_summary.h"
#include "backend/automation/task_records.h"
#include "backend/common/formats.h"
#include "backend/common/fs_util.h"
#include "backend/automation/case_numbers.h"
#include "demo/demo_portal.h"

namespace kestrovan::cli {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// The longest single wait for an event; it bounds how late the loops notice an interruption, a
// deadline or a dead worker.
constexpr std::chrono::milliseconds EVENT_WAIT{100};
// After SHUTDOWN the worker's thread gets this long to end before it is detached.
constexpr std::chrono::seconds SHUTDOWN_WAIT{10};

int bad_input(std::ostream& err, const std::string& message) {
    err << "kestrovan-cli: " << message << std::endl;
    return EXIT_BAD_INPUT;
}

// The whole case list text, or absent after a message on `err`.
std::optional<std::string> read_case_text(const std::string& file, std::istream& in, std::ostream& err) {
    std::string text;
    // "-" reads the given stream, never a file named "-".
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Only a stream failure counts here; empty input is read fine and is rejected later as an
        // empty list.
        if (in.bad()) {
            bad_input(err, "não foi possível ler a lista de processos da entrada padrão");
            return std::nullopt;
        }
    } else {
        // Any readable file but a folder: a pipe (/dev/stdin, a shell's
        // process substitution) is read to its end like a regular file.
        std::error_code ec;
        const auto file_status = fs::status(file, ec);
        // The error-code overload of fs::status does not throw. A missing path, a status error and
        // a folder share one message; other non-regular files such as pipes go on to be opened.
        if (ec || !fs::exists(file_status) || fs::is_directory(file_status)) {
            bad_input(err, "arquivo de processos não encontrado ou não é um arquivo: " + file);
            return std::nullopt;
        }
        std::ifstream f(file, std::ios::binary);
        if (!f) {
            bad_input(err, "não foi possível abrir o arquivo de processos: " + file);
            return std::nullopt;
        }
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (f.bad()) {
            bad_input(err, "erro ao ler o arquivo de processos: " + file);
            return std::nullopt;
        }
    }
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // byte-order mark of some editors
    // The check runs after the mark is removed, so a file with the mark and otherwise valid UTF-8
    // passes.
    if (!formats::is_valid_utf8(text)) {
        bad_input(err, "a lista de processos não está em UTF-8: " + file);
        return std::nullopt;
    }
    return text;
}

// The case lines of the list, de-duplicated as the window does; each line
// without a case number (no digit) is named on `err` instead of vanishing.
std::vector<std::string> case_lines_of(const std::string& text, std::ostream& err) {
    std::vector<std::string> with_number;
    // The whole text is trimmed before splitting, so leading and trailing blank lines give no
    // lines at all.
    for (auto& line : split_case_lines(formats::trim(text))) {
        // An empty normalized key means the line has no digit; the line is reported and skipped.
        if (_normalize_case_key(line).empty()) {
            err << "kestrovan-cli: linha ignorada: " << line << " (sem número de processo)" << std::endl;
        } else {
            // Numbers inside other text are cases of their own (the window's rule).
            for (auto& one : cases_in_line(line)) with_number.push_back(std::move(one));
        }
    }
    // Duplicates are removed after splitting, so the same number twice, in one line or in two,
    // becomes a single case.
    return deduplicate_cases(with_number);
}

// Creates the download folder and writes a file in it; gives what went wrong.
std::optional<std::string> check_download_folder(const fs::path& root) {
    // The error-code overloads turn filesystem failures into messages instead of exceptions.
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return "não foi possível criá-la (" + ec.message() + ")";
    // Even when creation reports no error, the path must be a folder to pass.
    if (!fs::is_directory(root, ec)) return "não é uma pasta";
    // The probe's name is derived from a path inside the root, so the test write lands in the
    // folder being checked.
    const fs::path probe = temp_path_beside(root / "kestrovan-cli");
    std::optional<std::string> problem;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) {
            // errno is read right after the failed open, before another call can change it.
            problem = std::string("não é possível gravar nela (") + std::strerror(errno) + ")";
        } else {
            out << "kestrovan";
            // Flushing forces the bytes out now, so a failed write shows up as a stream error here
            // and not only at close.
            out.flush();
            if (!out) problem = "não é possível gravar nela";
        }
    }
    // The probe is removed whatever the outcome, and the result of the removal is not checked.
    fs::remove(probe, ec);
    return problem;
}

// Prints events as they arrive and keeps what the runner needs of them.
class EventPump {
public:
    // Holds references only, so the queue and the stream must outlive the pump.
    EventPump(EventQueue& queue, std::ostream& out) : queue_(queue), out_(out) {}

    // Waits up to `wait` for one event; prints and records it.
    bool pump(std::chrono::milliseconds wait) {
        // Returns false on timeout, so callers can tell whether anything arrived.
        auto e = queue_.get(wait);
        if (!e) return false;
        _handle(*e);
        return true;
    }
    // Empties the queue without waiting; called once the worker has ended, so its last events are
    // still printed.
    void drain() {
        while (auto e = queue_.try_get()) _handle(*e);
    }

    // These fields are public and are read directly by wait_for_session and run_cli.
    bool browser_started = false;
    // One entry per LOGIN_STATUS, in arrival order. Readers keep their own index into it, so
    // entries are never removed.
    std::vector<bool> login_statuses;
    // A later TASK_FINISHED for the same key overwrites the earlier status.
    std::map<std::string, std::string> task_status;  // task key -> status
    // True from TASK_STARTED until AUTOMATION_COMPLETE, so the run loop waits for the engine's
    // closing events even after every task has a status.
    bool run_active = false;

private:
    void _handle(const Event& e) {
        // Each event is printed before it is recorded, and flushed at once, so a reader of the
        // output sees it as it happens.
        out_ << event_json_line(e.first, e.second) << '\n' << std::flush;
        if (e.first == event::BROWSER_STARTED) {
            browser_started = true;
        } else if (e.first == event::LOGIN_STATUS) {
            // Any payload other than the boolean true counts as not logged in.
            login_statuses.push_back(e.second.is_boolean() && e.second.get<bool>());
        } else if (e.first == event::TASK_STARTED) {
            run_active = true;
        } else if (e.first == event::AUTOMATION_COMPLETE) {
            run_active = false;
        } else if (e.first == event::TASK_FINISHED && e.second.is_object()) {
            const std::string key = e.second.value("task_key", "");
            // A missing status counts as "ok". A missing key is recorded under the empty key,
            // which no task uses.
            task_status[key] = e.second.value("status", "ok");
        }
    }

    EventQueue& queue_;
    std::ostream& out_;
};

// How wait_for_session ended. Only READY lets cases be queued; run_cli gives each other outcome
// its own message.
enum class SessionOutcome { READY, NOT_LOGGED_IN, BROWSER_NOT_STARTED, NO_ANSWER, INTERRUPTED, WORKER_ENDED };

Clock::duration seconds_duration(double seconds) {
    // Converts fractional seconds into the clock's unit, e.g. 1.5 becomes 1500 ms.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// After LOGIN: waits for a logged-in session. A first LOGIN_STATUS false with
// the browser open starts the login by hand: the session is checked with
// CHECK_LOGIN every --login-check-interval seconds (one check at a time) and
// once more when --login-wait runs out; that last answer decides. The answers
// to LOGIN and to that last check are awaited at most session_answer_limit.
SessionOutcome wait_for_session(EventPump& pump, AutomationWorker& worker, CommandQueue& commands,
                                const CliOptions& options, const RunnerHooks& hooks, std::ostream& err) {
    // FIRST_STATUS awaits the answer to LOGIN. GRACE gives the browser time to start after a false
    // answer that came before BROWSER_STARTED. USER_LOGIN is the login by hand with periodic
    // checks. FINAL_CHECK awaits the deciding answer.
    enum class Stage { FIRST_STATUS, GRACE, USER_LOGIN, FINAL_CHECK } stage = Stage::FIRST_STATUS;
    std::size_t statuses_seen = 0;
    auto deadline = Clock::now() + hooks.session_answer_limit;
    // The maximum time point means no periodic check is scheduled.
    auto next_check = Clock::time_point::max();
    bool check_pending = false;
    const auto interval = seconds_duration(options.login_check_interval_seconds);
    auto schedule_next_check = [&] {
        // An interval of 0 never schedules a periodic check, which leaves only the final check.
        next_check = options.login_check_interval_seconds > 0 ? Clock::now() + interval : Clock::time_point::max();
    };
    auto begin_user_login = [&] {
        stage = Stage::USER_LOGIN;
        // With --login-wait 0 the deadline is already due, so the next turn goes straight to the
        // final check.
        deadline = Clock::now() + seconds_duration(options.login_wait_seconds);
        schedule_next_check();
        // No prompt is printed when there is no time for a login.
        if (options.login_wait_seconds > 0) {
            err << "kestrovan-cli: faça o login no navegador; a sessão será verificada por até "
                << formats::one_decimal(options.login_wait_seconds) << " s." << std::endl;
        }
    };
    auto send_check = [&] {
        commands.put({AutomationCommand::CHECK_LOGIN, nullptr});
        // Only one check is outstanding at a time; the flag is cleared when a status answers it.
        check_pending = true;
    };
    while (true) {
        if (hooks.interrupted && hooks.interrupted->load()) return SessionOutcome::INTERRUPTED;
        // Each turn waits at most EVENT_WAIT, so deadlines, interruptions and a dead worker are
        // noticed within about 100 ms.
        pump.pump(EVENT_WAIT);
        // Statuses are consumed in order, including several that arrive in one turn. A true answer
        // ends the wait at once, in any stage.
        while (statuses_seen < pump.login_statuses.size()) {
            const bool logged = pump.login_statuses[statuses_seen++];
            if (logged) return SessionOutcome::READY;
            if (stage == Stage::FIRST_STATUS) {
                if (pump.browser_started) {
                    begin_user_login();
                } else {
                    stage = Stage::GRACE;
                    deadline = Clock::now() + hooks.browser_start_grace;
                }
            } else if (stage == Stage::FINAL_CHECK) {
                // In FINAL_CHECK a check is always outstanding, so the next false answer decides
                // the outcome.
                if (check_pending) return SessionOutcome::NOT_LOGGED_IN;
            } else if (stage == Stage::USER_LOGIN && check_pending) {
                // A false answer to a periodic check schedules the next one from now, so the
                // interval runs from each answer.
                check_pending = false;
                schedule_next_check();
            }
        }
        // A BROWSER_STARTED after the first false answer starts the login by hand with its full
        // wait.
        if (stage == Stage::GRACE && pump.browser_started) begin_user_login();
        const auto now = Clock::now();
        if (now >= deadline) {
            // The grace time ran out without the browser starting.
            if (stage == Stage::GRACE) return SessionOutcome::BROWSER_NOT_STARTED;
            if (stage == Stage::USER_LOGIN) {
                // The check still under way, if any, is the last one.
                stage = Stage::FINAL_CHECK;
                deadline = Clock::now() + hooks.session_answer_limit;
                // A periodic check that is already outstanding is taken as the final one, and no
                // second check is sent.
                if (!check_pending) send_check();
            } else {
                // FIRST_STATUS or FINAL_CHECK got no answer within session_answer_limit.
                return SessionOutcome::NO_ANSWER;
            }
        } else if (stage == Stage::USER_LOGIN && !check_pending && now >= next_check) {
            send_check();
        }
        // Checked after the deadlines; the dead worker's remaining events are printed before
        // returning.
        if (!worker.is_alive()) {
            pump.drain();
            return SessionOutcome::WORKER_ENDED;
        }
    }
}

// Ends the worker: SHUTDOWN, then up to 10 s for its thread, printing events.
void shut_down(std::unique_ptr<AutomationWorker>& worker, CommandQueue& commands, EventPump& pump) {
    commands.put({AutomationCommand::SHUTDOWN, nullptr});
    const auto end = Clock::now() + SHUTDOWN_WAIT;
    while (worker->is_alive() && Clock::now() < end) pump.pump(EVENT_WAIT);
    // A zero wait only tests whether the thread has finished, joining it if so.
    if (worker->join_for(std::chrono::milliseconds(0))) {
        pump.drain();
        return;
    }
    // A task still running past the wait: the process ends without it.
    worker->detach_at_exit();
    // release gives up ownership without destroying the worker, so its destructor never runs while
    // its thread may still be working.
    static_cast<void>(worker.release());
    pump.drain();
}

}  // namespace

// Each event becomes {"event":NAME,"payload":DATA}, keys in that order through ordered_json.
// Non-ASCII characters are written as they are, not escaped.
std::string event_json_line(const std::string& name, const ordered_json& payload) {
    ordered_json line;
    line["event"] = name;
    line["payload"] = payload;
    formats::JsonStyle style;
    style.ensure_ascii = false;
    return formats::json_dumps(line, style);
}

// Input errors return before any browser or worker starts. Once the worker has started, every
// return goes through shut_down.
int run_cli(const CliOptions& options, std::istream& in, std::ostream& out, std::ostream& err, RunnerHooks hooks) {
    std::optional<std::string> text;
    if (options.retry_failed) {
        const ReportCases report = read_failed_cases(fs::path(*options.retry_failed));
        // input_read runs once reading has ended, before its result is checked, whether it
        // succeeded or not.
        if (hooks.input_read) hooks.input_read();
        if (!report.error.empty()) return bad_input(err, report.error);
        if (report.cases.empty()) {
            err << "kestrovan-cli: nenhum processo com erro no relatório de sessão: " << *options.retry_failed
                << std::endl;
            // A report with no failed cases is a success with nothing to do, not bad input.
            return EXIT_ALL_OK;
        }
        err << "kestrovan-cli: repetindo " << report.cases.size() << " processo(s) com erro do relatório "
            << *options.retry_failed << "." << std::endl;
        text.emplace();
        // The report's cases are joined one per line, so they go through the same splitting,
        // de-duplication and checks as a case file.
        for (const auto& line : report.cases) *text += line + "\n";
    } else {
        text = read_case_text(options.cases_file, in, err);
        if (hooks.input_read) hooks.input_read();
        if (!text) return EXIT_BAD_INPUT;
    }
    std::vector<std::string> cases = case_lines_of(*text, err);
    if (cases.empty()) return bad_input(err, "a lista de processos está vazia (nenhuma linha com número de processo)");
    // Cases with invalid check digits are always listed; only --strict-numbers turns them into a
    // rejection.
    if (const auto invalid = cases_with_invalid_check_digits(cases); !invalid.empty()) {
        for (const auto& line : invalid) err << "kestrovan-cli: dígito verificador inválido: " << line << std::endl;
        if (options.strict_numbers) {
            return bad_input(err, std::to_string(invalid.size()) +
                                      " número(s) de processo com dígito verificador inválido (--strict-numbers)");
        }
        err << "kestrovan-cli: " << cases.size() << " processo(s), " << invalid.size()
            << " com dígito verificador inválido; a pesquisa segue (o portal decide)." << std::endl;
    }
    // The flag is polled, not waited on, so an interruption is noticed at the next point that
    // checks it.
    auto interrupted = [&hooks] { return hooks.interrupted && hooks.interrupted->load(); };

    const EngineSettings settings = hooks.settings ? *hooks.settings : engine_settings();
    const fs::path program_dir = options.program_dir ? fs::path(*options.program_dir) : executable_folder();
    std::shared_ptr<ConfigManager> config = open_program_config(program_dir / "backend" / "config.ini");

    TaskChoices choices;
    // The option wins over the config. Only the config value is normalized here, since the parser
    // has already checked the option.
    choices.system = options.system ? *options.system : _normalize_system_key(config->get("System", "target", "esaj"));
    std::string folder_text =
        std::string(formats::trim(options.download_dir ? *options.download_dir
                                                       : config->get("Paths", "downloads_dir", "Downloads")));
    // A blank folder from either source falls back to "Downloads".
    choices.download_path = folder_text.empty() ? "Downloads" : folder_text;
    auto has = [&](const char* m) {
        return std::find(options.modules.begin(), options.modules.end(), m) != options.modules.end();
    };
    choices.autos_1g = has("autos_1g");
    choices.autos_2g = has("autos_2g");
    choices.midias = has("midias");
    choices.download_format = options.format;
    choices.single_folder = options.single_folder;
    choices.cortar_assinatura = options.crop_signature;
    choices.comprimir_pdf = options.compress;
    choices.export_txt = options.export_txt;
    choices.export_json = options.export_json;
    // Download-only mode comes from the application setting, not from the options. The
    // post-processing flags are still passed on, and only the warning below says they will not
    // run.
    choices.download_only_mode = app_download_only_mode();
    if (choices.download_only_mode &&
        (options.crop_signature || options.compress || options.export_txt || options.export_json)) {
        err << "kestrovan-cli: modo somente download ativo: o pós-processamento pedido não será feito "
               "(use KESTROVAN_DOWNLOAD_ONLY_MODE=0)."
            << std::endl;
    }
    const std::string profile = std::string(
        formats::trim(options.profile ? *options.profile : config->get("Chrome", "user_data_dir", "")));

    // Only a warning: the cases are still queued, and their 2nd-grade module is marked as failed.
    if (choices.system == "eproc" && choices.autos_2g) {
        err << "kestrovan-cli: Autos 2º Grau nao e suportado no e-proc (sera marcado como falha de modulo)."
            << std::endl;
    }
    // The folder the engine will download into must take files before any
    // browser starts.
    const fs::path engine_root = resolve_download_root(choices.download_path, settings.DEFAULT_DOWNLOAD_ROOT,
                                                       settings.SCRIPT_DIR, home_folder())
                                     .root;
    if (auto problem = check_download_folder(engine_root)) {
        return bad_input(err, "pasta de download inutilizável: " + engine_root.string() + ": " + *problem);
    }
    if (options.skip_existing) {
        // Uses the front end's resolution of the root. A case is dropped only when an earlier
        // download of it is found there.
        const fs::path root =
            resolve_front_end_download_root(choices.download_path, settings.DEFAULT_DOWNLOAD_ROOT, home_folder());
        std::vector<std::string> remaining;
        for (const auto& line : cases) {
            if (auto folder = find_existing_download(root, line)) {
                err << "kestrovan-cli: Pulando (ja baixado): " << line << " -> " << folder->string() << std::endl;
            } else {
                remaining.push_back(line);
            }
        }
        if (remaining.size() < cases.size()) {
            err << "kestrovan-cli: " << cases.size() - remaining.size() << " processo(s) ja baixados foram pulados."
                << std::endl;
        }
        if (remaining.empty()) {
            err << "kestrovan-cli: Todos os processos ja foram baixados anteriormente!" << std::endl;
            // When every case is skipped the run succeeds and no browser is opened.
            return EXIT_ALL_OK;
        }
        cases = std::move(remaining);
    }
    auto interrupted_before_start = [&err] {
        err << "kestrovan-cli: interrompido antes do início dos downloads." << std::endl;
        return EXIT_SOME_FAILED;
    };
    // Runs before the demo portal and the worker exist; an interruption during it ends the run
    // here with status 1.
    if (hooks.load_engine) hooks.load_engine();
    if (interrupted()) return interrupted_before_start();
    std::unique_ptr<demo::DemoPortal> demo_portal;
    if (options.demo) {
        try {
            demo::DemoOptions demo_options;
            // A headless browser cannot be logged in by hand, so the simulated portal then starts
            // logged in.
            demo_options.start_logged_in = options.headless || options.demo_logged_in;
            demo_options.config_source = config->path();
            demo_portal = demo::start_demo_portal(demo_options);
        } catch (const std::exception& e) {
            err << "kestrovan-cli: não foi possível iniciar o portal simulado: " << e.what() << std::endl;
            return EXIT_SOME_FAILED;
        }
        err << "kestrovan-cli: --demo: " << demo_portal->description() << "." << std::endl;
        // From here the worker uses the demo portal's config; the program's config file is not
        // changed.
        config = std::make_shared<ConfigManager>(demo_portal->config_path());
    }
    // Records are built after skipping, so only the remaining cases get task keys.
    const std::vector<ordered_json> records = build_task_records(cases, choices);

    auto commands = std::make_shared<CommandQueue>();
    auto events = std::make_shared<EventQueue>();
    WorkerDependencies deps = hooks.make_dependencies ? hooks.make_dependencies() : WorkerDependencies{};
    // Settings from the hooks' dependencies are kept; otherwise the run's settings are filled in.
    if (!deps.settings) deps.settings = settings;
    auto worker = std::make_unique<AutomationWorker>(commands, events, config, std::move(deps));
    worker->start();
    EventPump pump(*events, out);

    // LOGIN carries the profile, the system and the headless flag. Its answers come back as
    // LOGIN_STATUS events, which wait_for_session reads.
    commands->put({AutomationCommand::LOGIN,
                   ordered_json{{"profile", profile}, {"system", choices.system}, {"headless", options.headless}}});
    const SessionOutcome session = wait_for_session(pump, *worker, *commands, options, hooks, err);
    if (session != SessionOutcome::READY) {
        switch (session) {
            case SessionOutcome::BROWSER_NOT_STARTED:
                err << "kestrovan-cli: o navegador não foi iniciado; nenhum processo foi enfileirado." << std::endl;
                break;
            case SessionOutcome::NOT_LOGGED_IN:
                err << "kestrovan-cli: sessão do portal não confirmada (login não detectado); nenhum processo foi "
                       "enfileirado."
                    << std::endl;
                break;
            case SessionOutcome::NO_ANSWER:
                err << "kestrovan-cli: o navegador não respondeu em "
                    << std::chrono::duration_cast<std::chrono::seconds>(hooks.session_answer_limit).count()
                    << " s; nenhum processo foi enfileirado." << std::endl;
                break;
            case SessionOutcome::INTERRUPTED:
                err << "kestrovan-cli: interrompido antes do início dos downloads." << std::endl;
                // Only an interruption asks the worker to stop before SHUTDOWN, cutting short any
                // work under way.
                worker->request_stop();
                break;
            default:
                err << "kestrovan-cli: o worker terminou antes da sessão do portal." << std::endl;
                break;
        }
        shut_down(worker, *commands, pump);
        return EXIT_SOME_FAILED;
    }

    // A second check covers an interruption that arrives between a READY session and the queuing
    // of the cases.
    if (interrupted()) {
        interrupted_before_start();
        worker->request_stop();
        shut_down(worker, *commands, pump);
        return EXIT_SOME_FAILED;
    }
    std::vector<std::string> task_keys;
    for (const auto& record : records) {
        task_keys.push_back(record["task_key"].get<std::string>());
        // Every case is queued at once, in list order.
        commands->put({AutomationCommand::PROCESS_CASE, record});
    }
    bool stop_sent = false;
    bool silence_stop_sent = false;
    auto last_event = Clock::now();
    // True only when each queued task key has a TASK_FINISHED status.
    auto all_finished = [&] {
        for (const auto& key : task_keys) {
            if (!pump.task_status.count(key)) return false;
        }
        return true;
    };
    // Also waits for AUTOMATION_COMPLETE after the last task, so the run's closing events are
    // printed.
    while (!(all_finished() && !pump.run_active)) {
        if (interrupted() && !stop_sent) {
            err << "kestrovan-cli: interrompido; parando a automação..." << std::endl;
            stop_sent = true;
        }
        // A stop asked for before the worker took the first task would be
        // cleared when its run starts, so it is asked for again until the end.
        if (stop_sent || silence_stop_sent) worker->request_stop();
        // Any event, not only a task event, restarts the silence timer.
        if (pump.pump(EVENT_WAIT)) {
            last_event = Clock::now();
        } else if (Clock::now() - last_event >= hooks.run_silence_limit) {
            const auto silent_for = std::chrono::duration_cast<std::chrono::seconds>(hooks.run_silence_limit).count();
            if (silence_stop_sent) {
                err << "kestrovan-cli: o motor não atendeu ao pedido de parada em " << silent_for
                    << " s; encerrando sem ele." << std::endl;
                break;
            }
            err << "kestrovan-cli: nenhum evento do motor em " << silent_for << " s; parando a automação..."
                << std::endl;
            silence_stop_sent = true;
            last_event = Clock::now();
        }
        // A worker that ends on its own ends the loop; tasks without a status then stay out of the
        // counts.
        if (!worker->is_alive()) {
            pump.drain();
            break;
        }
    }
    shut_down(worker, *commands, pump);

    // The same closing line as the window's: "all done" only when it is so.
    RunCounts counts;
    // Only this run's task keys are counted. A key with no status adds nothing to the counts but
    // still counts in the total.
    for (const auto& key : task_keys) {
        if (auto it = pump.task_status.find(key); it != pump.task_status.end()) counts.add(it->second);
    }
    const int total = static_cast<int>(task_keys.size());
    err << "kestrovan-cli: " << run_end_summary(total, counts) << std::endl;
    // The exit status is 0 only when run_all_ok accepts the counts against the total, so with 3
    // tasks, 2 ok and one missing status, the counts cover 2 while the total is still 3.
    return run_all_ok(total, counts) ? EXIT_ALL_OK : EXIT_SOME_FAILED;
}

}  // namespace kestrovan::cli
