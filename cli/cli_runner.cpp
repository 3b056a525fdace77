#include "cli/cli_runner.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "backend/automation/config_manager.h"
#include "backend/automation/task_records.h"
#include "backend/common/formats.h"
#include "backend/automation/case_numbers.h"
#include "demo/demo_portal.h"

namespace kestrovan::cli {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds EVENT_WAIT{100};
constexpr std::chrono::seconds SHUTDOWN_WAIT{10};

int bad_input(std::ostream& err, const std::string& message) {
    err << "kestrovan-cli: " << message << std::endl;
    return EXIT_BAD_INPUT;
}

// The whole case list text, or absent after a message on `err`.
std::optional<std::string> read_case_text(const std::string& file, std::istream& in, std::ostream& err) {
    std::string text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            bad_input(err, "não foi possível ler a lista de processos da entrada padrão");
            return std::nullopt;
        }
    } else {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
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
    if (!formats::is_valid_utf8(text)) {
        bad_input(err, "a lista de processos não está em UTF-8: " + file);
        return std::nullopt;
    }
    return text;
}

// Prints events as they arrive and keeps what the runner needs of them.
class EventPump {
public:
    EventPump(EventQueue& queue, std::ostream& out) : queue_(queue), out_(out) {}

    // Waits up to `wait` for one event; prints and records it.
    bool pump(std::chrono::milliseconds wait) {
        auto e = queue_.get(wait);
        if (!e) return false;
        _handle(*e);
        return true;
    }
    void drain() {
        while (auto e = queue_.try_get()) _handle(*e);
    }

    bool browser_started = false;
    std::vector<bool> login_statuses;
    std::map<std::string, std::string> task_status;  // task key -> status
    bool run_active = false;

private:
    void _handle(const Event& e) {
        out_ << event_json_line(e.first, e.second) << '\n' << std::flush;
        if (e.first == event::BROWSER_STARTED) {
            browser_started = true;
        } else if (e.first == event::LOGIN_STATUS) {
            login_statuses.push_back(e.second.is_boolean() && e.second.get<bool>());
        } else if (e.first == event::TASK_STARTED) {
            run_active = true;
        } else if (e.first == event::AUTOMATION_COMPLETE) {
            run_active = false;
        } else if (e.first == event::TASK_FINISHED && e.second.is_object()) {
            const std::string key = e.second.value("task_key", "");
            task_status[key] = e.second.value("status", "ok");
        }
    }

    EventQueue& queue_;
    std::ostream& out_;
};

enum class SessionOutcome { READY, NOT_LOGGED_IN, BROWSER_NOT_STARTED, INTERRUPTED, WORKER_ENDED };

Clock::duration seconds_duration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// After LOGIN: waits for a logged-in session. A first LOGIN_STATUS false with
// the browser open starts the login by hand: the session is checked with
// CHECK_LOGIN every --login-check-interval seconds (one check at a time) and
// once more when --login-wait runs out; that last answer decides.
SessionOutcome wait_for_session(EventPump& pump, AutomationWorker& worker, CommandQueue& commands,
                                const CliOptions& options, const RunnerHooks& hooks, std::ostream& err) {
    enum class Stage { FIRST_STATUS, GRACE, USER_LOGIN, FINAL_CHECK } stage = Stage::FIRST_STATUS;
    std::size_t statuses_seen = 0;
    auto deadline = Clock::time_point::max();
    auto next_check = Clock::time_point::max();
    bool check_pending = false;
    const auto interval = seconds_duration(options.login_check_interval_seconds);
    auto schedule_next_check = [&] {
        next_check = options.login_check_interval_seconds > 0 ? Clock::now() + interval : Clock::time_point::max();
    };
    auto begin_user_login = [&] {
        stage = Stage::USER_LOGIN;
        deadline = Clock::now() + seconds_duration(options.login_wait_seconds);
        schedule_next_check();
        if (options.login_wait_seconds > 0) {
            err << "kestrovan-cli: faça o login no navegador; a sessão será verificada por até "
                << formats::one_decimal(options.login_wait_seconds) << " s." << std::endl;
        }
    };
    auto send_check = [&] {
        commands.put({AutomationCommand::CHECK_LOGIN, nullptr});
        check_pending = true;
    };
    while (true) {
        if (hooks.interrupted && hooks.interrupted->load()) return SessionOutcome::INTERRUPTED;
        pump.pump(EVENT_WAIT);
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
                if (check_pending) return SessionOutcome::NOT_LOGGED_IN;
            } else if (stage == Stage::USER_LOGIN && check_pending) {
                check_pending = false;
                schedule_next_check();
            }
        }
        if (stage == Stage::GRACE && pump.browser_started) begin_user_login();
        const auto now = Clock::now();
        if (now >= deadline) {
            if (stage == Stage::GRACE) return SessionOutcome::BROWSER_NOT_STARTED;
            if (stage == Stage::USER_LOGIN) {
                // The check still under way, if any, is the last one.
                stage = Stage::FINAL_CHECK;
                deadline = Clock::time_point::max();
                if (!check_pending) send_check();
            }
        } else if (stage == Stage::USER_LOGIN && !check_pending && now >= next_check) {
            send_check();
        }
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
    if (worker->join_for(std::chrono::milliseconds(0))) {
        pump.drain();
        return;
    }
    // A task still running past the wait: the process ends without it.
    worker->detach_at_exit();
    static_cast<void>(worker.release());
    pump.drain();
}

}  // namespace

std::string event_json_line(const std::string& name, const ordered_json& payload) {
    ordered_json line;
    line["event"] = name;
    line["payload"] = payload;
    formats::JsonStyle style;
    style.ensure_ascii = false;
    return formats::json_dumps(line, style);
}

int run_cli(const CliOptions& options, std::istream& in, std::ostream& out, std::ostream& err, RunnerHooks hooks) {
    const auto text = read_case_text(options.cases_file, in, err);
    if (!text) return EXIT_BAD_INPUT;
    std::vector<std::string> cases = parse_case_list(*text);
    if (cases.empty()) return bad_input(err, "a lista de processos está vazia (nenhuma linha com número de processo)");
    if (const auto invalid = cases_with_invalid_check_digits(cases); !invalid.empty()) {
        for (const auto& line : invalid) err << "kestrovan-cli: dígito verificador inválido: " << line << std::endl;
        if (options.strict_numbers) {
            return bad_input(err, std::to_string(invalid.size()) +
                                      " número(s) de processo com dígito verificador inválido (--strict-numbers)");
        }
        err << "kestrovan-cli: " << cases.size() << " processo(s), " << invalid.size()
            << " com dígito verificador inválido; a pesquisa segue (o portal decide)." << std::endl;
    }

    const EngineSettings settings = hooks.settings ? *hooks.settings : engine_settings();
    const fs::path program_dir = options.program_dir ? fs::path(*options.program_dir) : executable_folder();
    std::shared_ptr<ConfigManager> config = open_program_config(program_dir / "backend" / "config.ini");

    TaskChoices choices;
    choices.system = options.system ? *options.system : _normalize_system_key(config->get("System", "target", "esaj"));
    std::string folder_text =
        std::string(formats::trim(options.download_dir ? *options.download_dir
                                                       : config->get("Paths", "downloads_dir", "Downloads")));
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
    choices.download_only_mode = app_download_only_mode();
    if (choices.download_only_mode &&
        (options.crop_signature || options.compress || options.export_txt || options.export_json)) {
        err << "kestrovan-cli: modo somente download ativo: o pós-processamento pedido não será feito "
               "(use KESTROVAN_DOWNLOAD_ONLY_MODE=0)."
            << std::endl;
    }
    const std::string profile = std::string(
        formats::trim(options.profile ? *options.profile : config->get("Chrome", "user_data_dir", "")));

    if (choices.system == "eproc" && choices.autos_2g) {
        err << "kestrovan-cli: Autos 2º Grau nao e suportado no e-proc (sera marcado como falha de modulo)."
            << std::endl;
    }
    if (options.skip_existing) {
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
            return EXIT_ALL_OK;
        }
        cases = std::move(remaining);
    }
    if (hooks.load_engine) hooks.load_engine();
    std::unique_ptr<demo::DemoPortal> demo_portal;
    if (options.demo) {
        try {
            demo::DemoOptions demo_options;
            demo_options.start_logged_in = options.headless || options.demo_logged_in;
            demo_options.config_source = config->path();
            demo_portal = demo::start_demo_portal(demo_options);
        } catch (const std::exception& e) {
            err << "kestrovan-cli: não foi possível iniciar o portal simulado: " << e.what() << std::endl;
            return EXIT_SOME_FAILED;
        }
        err << "kestrovan-cli: --demo: " << demo_portal->description() << "." << std::endl;
        config = std::make_shared<ConfigManager>(demo_portal->config_path());
    }
    const std::vector<ordered_json> records = build_task_records(cases, choices);

    auto commands = std::make_shared<CommandQueue>();
    auto events = std::make_shared<EventQueue>();
    WorkerDependencies deps = hooks.make_dependencies ? hooks.make_dependencies() : WorkerDependencies{};
    if (!deps.settings) deps.settings = settings;
    auto worker = std::make_unique<AutomationWorker>(commands, events, config, std::move(deps));
    worker->start();
    EventPump pump(*events, out);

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
            case SessionOutcome::INTERRUPTED:
                err << "kestrovan-cli: interrompido antes do início dos downloads." << std::endl;
                break;
            default:
                err << "kestrovan-cli: o worker terminou antes da sessão do portal." << std::endl;
                break;
        }
        shut_down(worker, *commands, pump);
        return EXIT_SOME_FAILED;
    }

    std::vector<std::string> task_keys;
    for (const auto& record : records) {
        task_keys.push_back(record["task_key"].get<std::string>());
        commands->put({AutomationCommand::PROCESS_CASE, record});
    }
    bool stop_sent = false;
    auto all_finished = [&] {
        for (const auto& key : task_keys) {
            if (!pump.task_status.count(key)) return false;
        }
        return true;
    };
    while (!(all_finished() && !pump.run_active)) {
        if (hooks.interrupted && hooks.interrupted->load() && !stop_sent) {
            err << "kestrovan-cli: interrompido; parando a automação..." << std::endl;
            worker->request_stop();
            stop_sent = true;
        }
        pump.pump(EVENT_WAIT);
        if (!worker->is_alive()) {
            pump.drain();
            break;
        }
    }
    shut_down(worker, *commands, pump);

    int failed = 0;
    for (const auto& key : task_keys) {
        auto it = pump.task_status.find(key);
        if (it == pump.task_status.end() || it->second != status::OK) ++failed;
    }
    if (failed > 0) {
        err << "kestrovan-cli: " << failed << " de " << task_keys.size() << " processo(s) sem sucesso." << std::endl;
        return EXIT_SOME_FAILED;
    }
    return EXIT_ALL_OK;
}

}  // namespace kestrovan::cli
