// A whole batch on the simulated portal: generated e-SAJ cases with both
// instances and hearing recordings, every module, then generated eproc cases
// (first instance and recordings) after a LOGIN on eproc, one headless Chromium
// driven by the real worker and the real browser session with the
// production bounds, download-only mode. Prints the batch's wall time against
// the sum of the fixed pauses the download flows went through and the time
// spent in the network-idle waits of page settling, this process's
// peak memory (the browser runs in processes of its own) and its growth over
// the batch, checks that every file arrived, and shows where the time beyond
// the pauses went (the longest steps between the worker's log lines).
//
//   bench_batch_demo [--cases N] [--eproc-cases N] [--browser PATH] [--work DIR] [--keep]
//                    [--portal-process] [--profile-rows N] [--limit-minutes M]
//
// --portal-process serves the portal from a forked child instead of a thread
// of this process, so the memory figures hold the program alone.
// Exit status: 0 when every task ended ok and every expected file is on disk.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/automation/browser_session.h"
#include "backend/automation/config_manager.h"
#include "backend/automation/court_hosts.h"
#include "backend/automation/download_context.h"
#include "backend/automation/env_settings.h"
#include "backend/automation/process_log.h"
#include "backend/automation/task_records.h"
#include "backend/automation/worker.h"
#include "bench/batch_demo/batch_book.h"
#include "portal_sim/portal_server.h"

namespace kestrovan::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Only printed next to the measured wall/fixed-pauses ratio as a target; it does not affect the
// exit status.
constexpr double GOAL_RATIO = 1.25;
// Also only printed beside this process's VmHWM; missing it does not fail the run.
constexpr double GOAL_PEAK_MB = 100.0;
// Number of finished tasks averaged at each end of the batch for the first/last RSS and heap
// comparisons.
constexpr std::size_t RSS_WINDOW = 10;
// How many recent log lines run.log_tail keeps; the oldest is dropped once a new line would exceed
// it.
constexpr std::size_t LOG_TAIL = 40;

// Defaults: 50 e-SAJ and 10 eproc cases, 15 profile rows, and a deadline of 120 minutes for each
// system's run.
struct Options {
    int cases = 50;
    int eproc_cases = 10;
    std::string browser;  // empty: the "chrome" channel's search (chromium on the search path)
    fs::path work;        // empty: a new temporary folder, removed at the end unless --keep
    bool keep = false;
    bool portal_process = false;
    int profile_rows = 15;
    // Counted from the moment a system's cases are queued, separately for each system, not for the
    // whole batch.
    double limit_minutes = 120;
};

// Exits with status 2, which separates bad arguments from a failed batch or an exception (both 1).
[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "bench_batch_demo: " << problem << "\n"
              << "usage: bench_batch_demo [--cases N] [--eproc-cases N] [--browser PATH] [--work DIR] [--keep]"
                 " [--portal-process]"
                 " [--profile-rows N] [--limit-minutes M]\n";
    std::exit(2);
}

// Rejects a negative count, and a batch with no cases at all: "--cases 0 --eproc-cases 0" ends in
// usage.
Options parse_options(int argc, char** argv) {
    Options o;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Returns the argument after flag i and advances i past it, so the loop does not read it as a
    // flag; a flag given last with no value ends in usage.
    auto value = [&](std::size_t& i) -> const std::string& {
        if (i + 1 >= args.size()) usage(args[i] + " needs a value");
        return args[++i];
    };
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--cases") {
                o.cases = std::stoi(value(i));
            } else if (a == "--eproc-cases") {
                o.eproc_cases = std::stoi(value(i));
            } else if (a == "--browser") {
                o.browser = value(i);
            } else if (a == "--work") {
                o.work = value(i);
            } else if (a == "--keep") {
                o.keep = true;
            } else if (a == "--portal-process") {
                o.portal_process = true;
            } else if (a == "--profile-rows") {
                o.profile_rows = std::stoi(value(i));
            } else if (a == "--limit-minutes") {
                o.limit_minutes = std::stod(value(i));
            } else {
                usage("unknown argument " + a);
            }
        }
    } catch (const std::logic_error&) {
        usage("a number was expected");
    }
    if (o.cases < 0 || o.eproc_cases < 0 || o.cases + o.eproc_cases < 1) {
        usage("--cases and --eproc-cases must not be negative, and one of them at least 1");
    }
    return o;
}

// Where the engine finds the portal: the court host variables and the four
// e-SAJ addresses (plus eproc's base, kept in the configuration as the demo does).
struct PortalEndpoint {
    // Variables to export before the engine reads its court hosts, by variable name.
    std::map<std::string, std::string> environment;
    std::string esaj_portal, esaj_login, cpopg, cposg, eproc_base;

    // The JSON form carries the endpoint across the pipe from the forked portal; from_json reads
    // it back.
    ordered_json to_json() const {
        return ordered_json{{"environment", environment}, {"esaj_portal", esaj_portal}, {"esaj_login", esaj_login},
                            {"cpopg", cpopg},           {"cposg", cposg},             {"eproc_base", eproc_base}};
    }
    // at() throws when a key is missing, so an incomplete answer from the child fails instead of
    // leaving empty addresses.
    static PortalEndpoint from_json(const ordered_json& j) {
        PortalEndpoint e;
        e.environment = j.at("environment").get<std::map<std::string, std::string>>();
        e.esaj_portal = j.at("esaj_portal").get<std::string>();
        e.esaj_login = j.at("esaj_login").get<std::string>();
        e.cpopg = j.at("cpopg").get<std::string>();
        e.cposg = j.at("cposg").get<std::string>();
        e.eproc_base = j.at("eproc_base").get<std::string>();
        return e;
    }
    // Reads the addresses from a server that has already started, so it must come after start().
    static PortalEndpoint of(const portal_sim::PortalServer& s) {
        PortalEndpoint e;
        e.environment = s.program_environment();
        e.esaj_portal = s.esaj_portal_url();
        e.esaj_login = s.esaj_login_url();
        e.cpopg = s.cpopg_url();
        e.cposg = s.cposg_url();
        e.eproc_base = s.eproc_base_url();
        return e;
    }
};

// The same options serve the in-process server and the forked child, so both modes see the same
// portal.
portal_sim::PortalOptions portal_options(const std::string& book) {
    portal_sim::PortalOptions o;
    o.cases_json = book;
    o.start_logged_in = true;  // an unattended run: the browser's first page gets a session
    return o;
}

// The portal in a child process forked before this process starts any thread.
// The child sends its endpoint as JSON on one pipe and serves until the other
// pipe closes (this process ended or stop() was called).
class ChildPortal {
public:
    // Two pipes. The child writes its endpoint or an error to info and then blocks on life. The
    // parent reads info until EOF, which comes once the child closes its end after writing.
    explicit ChildPortal(const std::string& book) {
        int info[2];
        int life[2];
        if (::pipe(info) != 0 || ::pipe(life) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(info[0]);
            ::close(life[1]);
            _serve(book, info[1], life[0]);
        }
        ::close(info[1]);
        ::close(life[0]);
        // The parent keeps only the write end of life; closing it is what tells the child to stop.
        life_fd_ = life[1];
        std::string text;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(info[0], buf, sizeof buf);
            if (n > 0) {
                text.append(buf, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        ::close(info[0]);
        // With exceptions turned off, unparsable text yields a discarded value, which is not an
        // object. An empty read becomes null. Both take the error branch, which carries the raw
        // text.
        const ordered_json j = ordered_json::parse(text.empty() ? "null" : text, nullptr, false);
        if (!j.is_object() || j.contains("error")) {
            // A constructor that throws does not run the destructor, so the child is told to stop
            // and reaped here before the exception leaves.
            stop();
            throw std::runtime_error("the portal process did not start: " +
                                     (j.is_object() ? j.value("error", std::string()) : text));
        }
        endpoint_ = PortalEndpoint::from_json(j);
    }
    ~ChildPortal() { stop(); }
    ChildPortal(const ChildPortal&) = delete;
    ChildPortal& operator=(const ChildPortal&) = delete;

    const PortalEndpoint& endpoint() const { return endpoint_; }
    pid_t pid() const { return pid_; }

    // Can be called more than once: the -1 values mark a pipe already closed and a child already
    // reaped. Closing life makes the child's read return 0. waitpid is retried on EINTR, so the
    // call returns only after the child has exited.
    void stop() {
        if (life_fd_ >= 0) {
            ::close(life_fd_);
            life_fd_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

private:
    // Runs only in the forked child and never returns. _exit ends the child without running atexit
    // handlers or the static destructors it inherited from the parent.
    [[noreturn]] static void _serve(const std::string& book, int info_fd, int life_fd) {
        std::string answer;
        std::unique_ptr<portal_sim::PortalServer> server;
        try {
            server = std::make_unique<portal_sim::PortalServer>(portal_options(book));
            server->start();
            answer = PortalEndpoint::of(*server).to_json().dump();
        } catch (const std::exception& e) {
            answer = ordered_json{{"error", e.what()}}.dump();
        }
        // A write may send fewer bytes than asked, so it loops until the whole answer is out.
        // EINTR is retried, and any other failure gives up.
        std::size_t sent = 0;
        while (sent < answer.size()) {
            const ssize_t n = ::write(info_fd, answer.data() + sent, answer.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(info_fd);
        char c = 0;
        // The child waits only when a server object exists. It waits until read returns 0 (the
        // parent closed its end) or fails; any byte that arrives is ignored.
        while (server) {
            const ssize_t n = ::read(life_fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        if (server) server->stop();
        ::_exit(0);
    }

    // -1 means no child to reap, either before the fork or after stop().
    pid_t pid_ = -1;
    int life_fd_ = -1;
    PortalEndpoint endpoint_;
};

// The engine's configuration for this run: the program's defaults with the
// e-SAJ (and eproc) addresses of the portal.
fs::path write_configuration(const fs::path& program_folder, const PortalEndpoint& p) {
    // This is the same program/backend/config.ini path that run_batch's ConfigManager opens, since
    // SCRIPT_DIR is work/program there.
    const fs::path path = program_folder / "backend" / "config.ini";
    fs::create_directories(path.parent_path());
    ConfigManager config(path);
    // Loads the current file, if any, before saving the two address sections.
    config.load();
    // eproc has a single base address, so its portal, login, cpopg and cposg keys all receive it.
    const ConfigData urls = {
        {"URLs", {{"portal", p.esaj_portal}, {"login", p.esaj_login}, {"cpopg", p.cpopg}, {"cposg", p.cposg}}},
        {"URLs_EPROC", {{"portal", p.eproc_base}, {"login", p.eproc_base}, {"cpopg", p.eproc_base}, {"cposg", p.eproc_base}}},
    };
    if (!config.save(urls)) throw std::runtime_error("cannot write " + path.string());
    return path;
}

// Sets each variable, overwriting any existing value. The court hosts are reloaded afterwards so
// the engine reads the new values; this must happen before the worker starts.
void point_engine_at(const PortalEndpoint& p) {
    for (const auto& [name, value] : p.environment) {
        if (::setenv(name.c_str(), value.c_str(), 1) != 0) throw std::runtime_error("setenv " + name + " failed");
    }
    reload_court_hosts();
}

// With --work, an existing non-empty downloads folder is refused. An error while checking is
// treated as absent, because the error_code overloads return false then. Without --work, mkdtemp
// makes a fresh uniquely named folder.
fs::path make_work_folder(const Options& o) {
    if (!o.work.empty()) {
        // Files already there would be skipped as downloaded and shorten the batch.
        std::error_code ec;
        if (fs::exists(o.work / "downloads", ec) && !fs::is_empty(o.work / "downloads", ec)) {
            throw std::runtime_error(o.work.string() + "/downloads is not empty: use a new --work folder");
        }
        fs::create_directories(o.work);
        return fs::absolute(o.work);
    }
    std::string pattern = (fs::temp_directory_path() / "kv-batch-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string in place, so pattern holds the created folder's
    // name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    return fs::path(pattern);
}

// seconds runs from TASK_STARTED to TASK_FINISHED for the case. The memory figures are sampled
// when the finish event is read.
struct TaskResult {
    std::string case_number;
    std::string status;
    double seconds = 0;
    double rss_mb = 0;
    double heap_mb = 0;
};

// One system's part of the batch: its LOGIN, its cases queued at once, until
// AUTOMATION_COMPLETE.
struct SystemRun {
    std::string system;
    std::size_t cases = 0;
    bool logged_in = false;
    bool completed = false;
    std::string completion;  // AUTOMATION_COMPLETE's payload
    double wall_seconds = 0;
    // Copied from the process-wide counters, which are reset just before this system's cases are
    // queued, so they hold only this system's work.
    FixedPauseTotals pauses;
    NetworkIdleTotals idle;
};

// Everything a run saw, for the report.
struct BatchRun {
    std::vector<SystemRun> systems;
    bool logged_in = false;   // every system's LOGIN reported a session
    bool completed = false;   // every system's run ended
    double wall_seconds = 0;  // summed over the systems
    FixedPauseTotals pauses;
    NetworkIdleTotals idle;
    std::vector<TaskResult> tasks;
    std::size_t case_errors = 0;
    std::map<std::string, std::size_t> log_levels;
    std::deque<std::string> log_tail;  // last lines, shown when something failed
    StepProfile profile;
    // Stays -1 when the worker had to be detached.
    double heap_after_worker_mb = -1;  // live allocations once the worker and its browser session are gone
};

// Every event run_batch reads passes through here. It goes to the journal as one JSON line, timed
// from when the reader was made. LOG lines are counted and tailed whether or not they are
// profiled.
class EventReader {
public:
    EventReader(EventQueue& queue, BatchRun& run, std::ofstream& journal) : queue_(queue), run_(run), journal_(journal) {}

    // One event within `wait`; absent when none came.
    std::optional<Event> next(std::chrono::milliseconds wait, bool profile) {
        auto e = queue_.get(wait);
        if (!e) return std::nullopt;
        const auto now = Clock::now();
        // dump with indent -1 and no ASCII escaping, and replace as the error handler, so invalid
        // UTF-8 in a payload is substituted rather than making dump throw.
        journal_ << ordered_json{{"t", std::chrono::duration<double>(now - origin_).count()}, {"event", e->first},
                                 {"payload", e->second}}
                        .dump(-1, ' ', false, ordered_json::error_handler_t::replace)
                 << '\n';
        // A LOG payload is [level, message]. Any other event, or a LOG of another shape, enters
        // the profile under its event name in angle brackets.
        if (e->first == event::LOG && e->second.is_array() && e->second.size() == 2) {
            const std::string level = e->second[0].get<std::string>();
            const std::string message = e->second[1].get<std::string>();
            ++run_.log_levels[level];
            run_.log_tail.push_back("[" + level + "] " + message);
            if (run_.log_tail.size() > LOG_TAIL) run_.log_tail.pop_front();
            // Marks a step only during the case phase; LOGIN and shutdown events are journaled and
            // counted but not timed.
            if (profile) run_.profile.mark(now, message);
        } else if (profile) {
            run_.profile.mark(now, "<" + e->first + ">");
        }
        return e;
    }

private:
    EventQueue& queue_;
    BatchRun& run_;
    std::ofstream& journal_;
    // Set at construction, after the worker has started, so journal times start from there.
    Clock::time_point origin_ = Clock::now();
};

// LOGIN on a fresh profile, then every case queued at once (the worker ends a
// run after three empty polls), then events until AUTOMATION_COMPLETE.
void run_batch(const Options& o, const fs::path& work, const std::vector<BatchCase>& cases, BatchRun& run) {
    // Download-only mode with the production DownloadBounds; everything the program writes goes
    // under the work folder.
    EngineSettings settings;
    settings.DOWNLOAD_ONLY_MODE = true;
    settings.DEBUG_MODE = false;
    settings.DEFAULT_DOWNLOAD_ROOT = work / "downloads";
    settings.SCRIPT_DIR = work / "program";
    fs::create_directories(settings.SCRIPT_DIR);

    // The browser's home and temporary folders are also under the work folder, so profiles and
    // downloads stay out of the user's home.
    BrowserSessionEnvironment env = default_browser_session_environment();
    env.machine.home = work / "home";  // the automation profile and its fallbacks land here
    fs::create_directories(env.machine.home);
    env.channel = "chrome";
    if (!o.browser.empty()) env.executable_path = o.browser;
    // The session is given no signer extension and no native PKI component, so the run needs
    // neither.
    env.websigner_extension_path = [] { return std::optional<std::string>(); };
    env.webpki_native = [] { return false; };
    env.temporary_folder = work / "tmp";
    fs::create_directories(env.temporary_folder);
    env.download_bounds = DownloadBounds{};  // the production limits and pauses

    // Reads the configuration that main_impl wrote before calling run_batch.
    auto config = std::make_shared<ConfigManager>(settings.SCRIPT_DIR / "backend" / "config.ini");
    auto commands = std::make_shared<CommandQueue>();
    auto events = std::make_shared<EventQueue>();
    WorkerDependencies deps;
    deps.session = make_browser_portal_session(std::move(env));
    deps.settings = settings;
    // The worker starts before any command is queued; its events arrive through events and are
    // read only by reader.
    auto worker = std::make_unique<AutomationWorker>(commands, events, config, std::move(deps));
    worker->start();

    // One JSON line per event, kept in the work folder along with downloads when --keep or --work
    // is given.
    std::ofstream journal(work / "events.jsonl");
    EventReader reader(*events, run, journal);

    // Keyed by case number across both systems, so a number repeated in the batch would take the
    // later start time.
    std::map<std::string, Clock::time_point> started;
    // The systems run in a fixed order, e-SAJ then eproc, each with its own LOGIN and its own run.
    for (const std::string system : {"esaj", "eproc"}) {
        std::vector<std::string> lines;
        for (const auto& c : cases) {
            if (c.system == system) lines.push_back(c.number);
        }
        // A system with no cases gets no SystemRun, so it adds nothing to the totals or the
        // report.
        if (lines.empty()) continue;
        SystemRun& part = run.systems.emplace_back();
        part.system = system;
        part.cases = lines.size();

        // Both systems log in with the same profile folder under the work folder.
        commands->put({AutomationCommand::LOGIN, ordered_json{{"profile", (work / "profile").string()},
                                                              {"system", system},
                                                              {"headless", true}}});
        // Waits up to 180 s for LOGIN_STATUS. A non-boolean payload counts as not logged in. Other
        // events read meanwhile are journaled but not profiled.
        const auto login_deadline = Clock::now() + 180s;
        std::optional<bool> status;
        while (!status && Clock::now() < login_deadline) {
            auto e = reader.next(100ms, false);
            if (e && e->first == event::LOGIN_STATUS) status = e->second.is_boolean() && e->second.get<bool>();
        }
        part.logged_in = status.value_or(false);
        if (!part.logged_in) break;

        TaskChoices choices;
        choices.system = system;
        choices.download_path = settings.DEFAULT_DOWNLOAD_ROOT.string();
        choices.autos_1g = true;
        choices.autos_2g = part.system == "esaj";  // eproc has no second-instance module
        choices.midias = true;
        choices.download_format = "pdf";
        choices.download_only_mode = true;
        // One task record per case number for this system, built with the module choices above.
        const auto records = build_task_records(lines, choices);

        // The counters must be reset before the first PROCESS_CASE, or the previous system's
        // pauses would be counted again.
        reset_fixed_pause_totals();
        reset_network_idle_totals();
        const auto start = Clock::now();
        // The profile spans both systems: each start opens a labelled queuing step, and finish
        // closes the running step when the system completes.
        run.profile.start(start, "<tarefas enfileiradas " + part.system + ">");
        for (const auto& r : records) commands->put({AutomationCommand::PROCESS_CASE, r});

        // limit_minutes becomes a clock duration through double seconds: the default 120 gives a
        // deadline 7200 s after queuing.
        const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(o.limit_minutes * 60.0));
        while (Clock::now() < deadline) {
            auto e = reader.next(100ms, true);
            // A 100 ms read with no event only loops back, so the deadline is checked about ten
            // times a second.
            if (!e) continue;
            const auto now = Clock::now();
            if (e->first == event::TASK_STARTED) {
                // A missing "case" key gives an empty number, which still gets a start time.
                started[e->second.value("case", "")] = now;
            } else if (e->first == event::CASE_ERROR) {
                ++run.case_errors;
            } else if (e->first == event::TASK_FINISHED) {
                TaskResult t;
                t.case_number = e->second.value("case", "");
                t.status = e->second.value("status", "");
                const auto it = started.find(t.case_number);
                // 0 when no TASK_STARTED was seen for this case number.
                t.seconds = it == started.end() ? 0 : std::chrono::duration<double>(now - it->second).count();
                t.rss_mb = proc_status_mb("VmRSS");
                t.heap_mb = heap_in_use_mb();
                run.tasks.push_back(t);
                // Progress goes to stderr; the denominator counts the cases of both systems.
                std::cerr << "[" << run.tasks.size() << "/" << cases.size() << "] " << t.case_number << " "
                          << t.status << " " << fixed1(t.seconds) << " s, rss " << fixed1(t.rss_mb) << " MB, heap "
                          << fixed1(t.heap_mb) << " MB" << std::endl;
            } else if (e->first == event::AUTOMATION_COMPLETE) {
                // A string payload is kept as is and anything else as its JSON text; only
                // "success" counts as completed later.
                part.completed = true;
                part.completion = e->second.is_string() ? e->second.get<std::string>() : e->second.dump();
                run.profile.finish(now);
                part.wall_seconds = std::chrono::duration<double>(now - start).count();
                part.pauses = fixed_pause_totals();
                part.idle = network_idle_totals();
                break;
            }
        }
        // On timeout the totals measured so far are kept, the worker is asked to stop, and later
        // systems are not run.
        if (!part.completed) {
            part.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
            part.pauses = fixed_pause_totals();
            part.idle = network_idle_totals();
            worker->request_stop();
            break;
        }
    }
    // Both flags start true only when some system ran. A system counts as completed only when its
    // completion text is "success". Pauses and idle waits are summed field by field.
    run.logged_in = !run.systems.empty();
    run.completed = !run.systems.empty();
    for (const SystemRun& part : run.systems) {
        run.logged_in = run.logged_in && part.logged_in;
        run.completed = run.completed && part.completed && part.completion == "success";
        run.wall_seconds += part.wall_seconds;
        run.pauses.count += part.pauses.count;
        run.pauses.total_ms += part.pauses.total_ms;
        run.idle.count += part.idle.count;
        run.idle.total_ms += part.idle.total_ms;
    }
    // With both kinds of cases requested, a run with fewer than two system parts is incomplete
    // even if the part that ran succeeded.
    if (run.systems.size() < 2 && o.cases > 0 && o.eproc_cases > 0) run.completed = false;

    // After SHUTDOWN, events keep being read for up to 60 s while the worker ends, so late events
    // still reach the journal and the counts.
    commands->put({AutomationCommand::SHUTDOWN, nullptr});
    const auto end = Clock::now() + 60s;
    while (worker->is_alive() && Clock::now() < end) reader.next(100ms, false);
    // join_for(0ms) only checks whether the worker has ended. If it has not, it is detached, and
    // release() drops ownership without destroying a worker that is still running.
    if (!worker->join_for(0ms)) {
        std::cerr << "bench_batch_demo: the worker did not end within 60 s" << std::endl;
        worker->detach_at_exit();
        static_cast<void>(worker.release());
    }
    // Drains whatever is left in the queue without waiting.
    while (reader.next(0ms, false)) {
    }
    // After release() the pointer is null, so the heap figure stays -1.
    if (!worker) return;
    // Destroying the worker (and the browser session it owns) before sampling shows the live
    // allocations that outlast it.
    worker.reset();
    run.heap_after_worker_mb = heap_in_use_mb();
}

// Modules come in label order from the map; a module with no attempts shows a mean of 0. A rows
// value of 0 or less shows no steps.
void print_profile(const BatchRun& run, int rows) {
    std::cout << "module attempts (from the worker's [Policy] lines):\n";
    for (const auto& [label, m] : run.profile.modules()) {
        std::cout << "  " << label << ": " << m.attempts << " attempts (" << m.retries << " retries), mean "
                  << fixed1(m.attempts ? m.total_seconds / static_cast<double>(m.attempts) : 0) << " s, max "
                  << fixed1(m.max_seconds) << " s, total " << fixed1(m.total_seconds) << " s\n";
    }
    std::cout << "longest steps (time from a log line or event to the next; numbers folded):\n";
    int shown = 0;
    for (const auto& step : run.profile.by_total()) {
        if (shown++ >= rows) break;
        const double mean = step.count ? step.total_seconds / static_cast<double>(step.count) : 0;
        // The share is of the wall time summed over the systems, the same span the profile covers
        // between start and finish.
        std::cout << "  " << fixed1(step.total_seconds) << " s  (" << step.count << " x " << fixed2(mean) << " s, "
                  << fixed1(run.wall_seconds > 0 ? 100.0 * step.total_seconds / run.wall_seconds : 0)
                  << "% of wall)  after: " << step.label << "\n";
    }
}

// Returns 0 only when the logged-in, completed, all-ok and all-files checks pass; the ratio and
// memory goals are printed but never decide it.
int report(const Options& o, const BatchRun& run, const std::vector<BatchCase>& cases,
           const std::vector<ExpectedFile>& files, double baseline_rss_mb, double portal_peak_mb) {
    // All complete files are counted, but only the first ten missing paths are kept for printing.
    std::size_t present = 0;
    std::vector<std::string> missing;
    for (const auto& f : files) {
        if (file_is_complete(f)) {
            ++present;
        } else if (missing.size() < 10) {
            missing.push_back(f.path.string());
        }
    }
    // Any status other than "ok" or "error" is counted as other.
    std::size_t ok = 0, error = 0, other = 0;
    for (const auto& t : run.tasks) {
        if (t.status == "ok") {
            ++ok;
        } else if (t.status == "error") {
            ++error;
        } else {
            ++other;
        }
    }
    std::vector<double> rss;
    std::vector<double> heap;
    for (const auto& t : run.tasks) {
        rss.push_back(t.rss_mb);
        heap.push_back(t.heap_mb);
    }
    // With 25 finished tasks, the last window starts at index 15. With 6 tasks, last_from is 0, so
    // both windows begin at the first task.
    const std::size_t last_from = rss.size() > RSS_WINDOW ? rss.size() - RSS_WINDOW : 0;
    const double first = mean_of(rss, 0, RSS_WINDOW);
    const double last = mean_of(rss, last_from, RSS_WINDOW);
    const double heap_first = mean_of(heap, 0, RSS_WINDOW);
    const double heap_last = mean_of(heap, last_from, RSS_WINDOW);

    std::cout << "batch: " << o.cases << " e-SAJ cases (modules autos_2g, autos_1g, midias) and " << o.eproc_cases
              << " eproc cases (autos_1g, midias), one LOGIN per system; headless Chromium; production bounds;"
                 " download-only mode; portal "
              << (o.portal_process ? "in a child process" : "in this process") << "\n";
    for (const SystemRun& part : run.systems) {
        std::cout << "run end " << part.system << ": "
                  << (part.completed ? part.completion
                                     : std::string(part.logged_in ? "not reached" : "no logged-in session"))
                  << "\n";
    }
    std::cout << "tasks: " << ok << " ok, " << error << " error, " << other << " other, "
              << (cases.size() - std::min(cases.size(), run.tasks.size())) << " unfinished; CASE_ERROR events: "
              << run.case_errors << "\n";
    std::cout << "files: " << present << "/" << files.size() << " expected files on disk\n";
    for (const auto& m : missing) std::cout << "  missing or incomplete: " << m << "\n";
    std::cout << "log lines: ";
    bool first_level = true;
    for (const auto& [level, count] : run.log_levels) {
        std::cout << (first_level ? "" : ", ") << level << " " << count;
        first_level = false;
    }
    std::cout << "\n";
    // Wall time against the fixed pauses and the network-idle waits; what is
    // left is the program's own work plus the portal's answers.
    auto shares = [](const std::string& name, std::size_t count, double wall, const FixedPauseTotals& pauses,
                     const NetworkIdleTotals& idle) {
        const double pauses_s = static_cast<double>(pauses.total_ms) / 1000.0;
        const double idle_s = static_cast<double>(idle.total_ms) / 1000.0;
        const double rest = wall - pauses_s - idle_s;
        std::cout << name << ": " << count << " cases, wall " << fixed1(wall) << " s, fixed pauses " << fixed1(pauses_s)
                  << " s (" << pauses.count << "), network-idle waits " << fixed1(idle_s) << " s (" << idle.count
                  << "), rest " << fixed1(rest) << " s";
        if (wall > 0) {
            std::cout << "; share of wall: pauses " << fixed1(100.0 * pauses_s / wall) << "%, network idle "
                      << fixed1(100.0 * idle_s / wall) << "%, rest " << fixed1(100.0 * rest / wall) << "%";
        }
        std::cout << "\n";
    };
    for (const SystemRun& part : run.systems) {
        shares(part.system, part.cases, part.wall_seconds, part.pauses, part.idle);
    }
    const double pauses_s = static_cast<double>(run.pauses.total_ms) / 1000.0;
    const double idle_s = static_cast<double>(run.idle.total_ms) / 1000.0;
    shares("both systems", cases.size(), run.wall_seconds, run.pauses, run.idle);
    std::cout << "wall time: " << fixed1(run.wall_seconds)
              << " s (first PROCESS_CASE queued to AUTOMATION_COMPLETE, summed over the systems)\n";
    std::cout << "fixed pauses: " << fixed1(pauses_s) << " s in " << run.pauses.count << " pauses\n";
    std::cout << "network-idle waits: " << fixed1(idle_s) << " s in " << run.idle.count << " waits ("
              << fixed1(run.wall_seconds > 0 ? 100.0 * idle_s / run.wall_seconds : 0) << "% of wall)\n";
    // A per-system ratio is printed only when that system counted some fixed pause.
    for (const SystemRun& part : run.systems) {
        const double p = static_cast<double>(part.pauses.total_ms) / 1000.0;
        if (p > 0) {
            std::cout << "ratio wall/fixed-pauses " << part.system << ": " << fixed2(part.wall_seconds / p) << "\n";
        }
    }
    // The second ratio divides by pauses plus idle, which is positive here because pauses_s
    // already is.
    if (pauses_s > 0) {
        std::cout << "ratio wall/fixed-pauses: " << fixed2(run.wall_seconds / pauses_s) << " (goal <= "
                  << fixed2(GOAL_RATIO) << ")\n";
        std::cout << "ratio wall/(fixed-pauses+network-idle): " << fixed2(run.wall_seconds / (pauses_s + idle_s))
                  << "\n";
    } else {
        std::cout << "ratio wall/fixed-pauses: n/a (no fixed pause counted)\n";
    }
    // VmHWM is this process's peak over its whole life up to now, including the portal thread when
    // the portal runs in-process.
    std::cout << "peak memory (VmHWM of this process, browser excluded): " << fixed1(proc_status_mb("VmHWM"))
              << " MB (goal < " << fixed1(GOAL_PEAK_MB) << " MB)";
    std::cout << (o.portal_process ? "; portal not included" : "; includes the in-process portal") << "\n";
    std::cout << "rss before the worker started: " << fixed1(baseline_rss_mb) << " MB\n";
    // -1 when there is no child; otherwise read while the child still runs, since stop() reaps it.
    if (portal_peak_mb >= 0) std::cout << "portal child process peak (VmHWM): " << fixed1(portal_peak_mb) << " MB\n";
    std::cout << "rss first10 " << fixed1(first) << " MB, last10 " << fixed1(last) << " MB, growth "
              << fixed1(last - first) << " MB\n";
    std::cout << "heap in use first10 " << fixed1(heap_first) << " MB, last10 " << fixed1(heap_last) << " MB, growth "
              << fixed1(heap_last - heap_first) << " MB";
    if (run.heap_after_worker_mb >= 0) {
        std::cout << "; after the worker ended " << fixed1(run.heap_after_worker_mb) << " MB";
    }
    std::cout << "\n";
    if (!rss.empty()) {
        std::cout << "rss after case";
        // Prints about ten samples. With 25 values the step is 2, so tasks 1, 3, …, 23 are printed
        // and then the 25th, the last one, always ends the line.
        const std::size_t step = std::max<std::size_t>(1, rss.size() / 10);
        std::size_t i = 0;
        for (; i + 1 < rss.size(); i += step) std::cout << " " << i + 1 << ": " << fixed1(rss[i]) << ",";
        std::cout << " " << rss.size() << ": " << fixed1(rss.back()) << " MB\n";
    }
    if (!run.tasks.empty()) {
        std::vector<double> secs;
        for (const auto& t : run.tasks) secs.push_back(t.seconds);
        // After sorting, index size/2 is the upper middle for even counts: with 4 values it is the
        // third smallest.
        std::sort(secs.begin(), secs.end());
        std::cout << "per case: mean " << fixed1(mean_of(secs, 0, secs.size())) << " s, median "
                  << fixed1(secs[secs.size() / 2]) << " s, max " << fixed1(secs.back()) << " s\n";
    }
    print_profile(run, o.profile_rows);

    // Every case across both systems must end ok and every expected file must be complete.
    const bool good = run.logged_in && run.completed && ok == cases.size() &&
                      present == files.size();
    if (!good) {
        if (!run.logged_in) std::cout << "FAILED: the browser session did not report a logged-in portal\n";
        std::cout << "FAILED: the batch is incomplete; last log lines:\n";
        for (const auto& line : run.log_tail) std::cout << "  " << line << "\n";
    }
    return good ? 0 : 1;
}

// The order matters. The child is forked before the portal thread or worker exists. The engine is
// pointed at the portal and configured before the worker starts. The baseline RSS is taken before
// run_batch.
int main_impl(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    const std::vector<BatchCase> cases = make_batch_cases(o.cases, o.eproc_cases);
    const std::string book = case_book_json(cases);

    // Forked before any thread exists in this process.
    std::unique_ptr<ChildPortal> child;
    std::unique_ptr<portal_sim::PortalServer> server;
    PortalEndpoint endpoint;
    if (o.portal_process) {
        child = std::make_unique<ChildPortal>(book);
        endpoint = child->endpoint();
    } else {
        server = std::make_unique<portal_sim::PortalServer>(portal_options(book));
        server->start();
        endpoint = PortalEndpoint::of(*server);
    }
    // Only warnings and above reach the console; every LOG event still reaches the journal and the
    // counts.
    process_log::set_console_level("WARNING");
    const fs::path work = make_work_folder(o);
    std::cerr << "bench_batch_demo: work folder " << work.string() << ", portal " << endpoint.esaj_portal << std::endl;

    point_engine_at(endpoint);
    write_configuration(work / "program", endpoint);
    const double baseline_rss = proc_status_mb("VmRSS");

    BatchRun run;
    run_batch(o, work, cases, run);
    // Read before child->stop() below, while the child's /proc entry still exists.
    const double portal_peak = child ? proc_status_mb("VmHWM", child->pid()) : -1;
    const int status = report(o, run, cases, expected_files(work / "downloads", cases), baseline_rss, portal_peak);

    // The portal is stopped only after the report. The work folder is removed only when it was
    // temporary and --keep was not given, and removal errors are ignored.
    if (server) server->stop();
    if (child) child->stop();
    if (!o.keep && o.work.empty()) {
        std::error_code ec;
        fs::remove_all(work, ec);
    } else {
        std::cout << "kept: " << work.string() << " (downloads/, events.jsonl)\n";
    }
    return status;
}

}  // namespace
}  // namespace kestrovan::bench

// Exceptions from setup, the portal or the engine give exit status 1; bad arguments have already
// exited with 2 inside usage.
int main(int argc, char** argv) {
    try {
        return kestrovan::bench::main_impl(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "bench_batch_demo: " << e.what() << std::endl;
        return 1;
    }
}
