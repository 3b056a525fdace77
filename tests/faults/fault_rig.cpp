// Runs the command-line program against a simulated portal and judges what it leaves behind.
// FaultRig's constructor starts the portal with the given cases, writes a configuration that
// points at it and writes the case list; spawn then launches the program as a child process with a
// controlled environment and per-run output files. wait reaps the child and turns each stdout line
// into an event that CliEnd filters. final_files, damaged_final_files and missing_case_files
// inspect the download folder, checking recordings against book_, which replace_cases keeps in
// step with the portal. The destructor kills browsers left under the rig's home and then stops the
// portal.
#define POINTERHOLDER_TRANSITION 4
#include "tests/faults/fault_rig.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include <qpdf/QPDF.hh>

#include "backend/automation/config_manager.h"
#include "portal_sim/case_documents.h"
#include "tests/portal_sim/file_checks.h"

// The parent's environment, copied into the child in spawn apart from the names spawn sets or
// drops.
extern char** environ;

namespace kestrovan::test::faults {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// False when the tail is longer than the text, so the offset computed in compare never underflows.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Each char goes through unsigned char before std::tolower, because passing a negative char value
// to tolower is undefined.
std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// qpdf reads the whole file without a warning (a cut file needs its
// cross-reference table rebuilt, which qpdf reports) and finds pages.
std::optional<std::string> pdf_problem(const fs::path& file) {
    // Returns nothing for a readable PDF and a message otherwise. Warnings are kept out of the
    // output but still counted by anyWarnings. Decoding each page's /Contents stream forces qpdf
    // to read page data, so damage there also shows up as a warning or an exception. A /Contents
    // that is not a single stream, such as an array, is not decoded.
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(file.string().c_str());
        const auto pages = pdf.getAllPages();
        if (pages.empty()) return "PDF sem páginas";
        for (QPDFObjectHandle page : pages) {
            auto contents = page.getKey("/Contents");
            if (contents.isStream()) static_cast<void>(contents.getStreamData(qpdf_dl_generalized));
        }
        if (pdf.anyWarnings()) return "PDF lido com avisos do qpdf (arquivo danificado)";
    } catch (const std::exception& e) {
        return std::string("PDF ilegível: ") + e.what();
    }
    return std::nullopt;
}

// A file that does not end in a newline still yields its last line; an empty file yields no lines.
std::vector<std::string> read_lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// Builds a two-case portal book: CASE_A with two recordings and a first-instance entry, CASE_B
// with one recording. The copy of scenario_b gets always_zip set to true, overriding any value the
// caller gave and leaving the caller's object unchanged. missing_case_files expects exactly the
// files this layout produces.
std::string batch_cases(const json& scenario_a, const json& scenario_b) {
    json b_scenario = scenario_b;
    b_scenario["always_zip"] = true;
    json cases = {
        {"cases",
         {{CASE_A,
           {{"instances", {{"1g", json::object()}}},
            {"recordings",
             {{{"file", "audiencia_parte1.wav"}, {"label", "Audiência - parte 1"}, {"seconds", 8}},
              {{"file", "audiencia_parte2.wav"}, {"label", "Audiência - parte 2"}, {"seconds", 6}}}},
            {"scenario", scenario_a}}},
          {CASE_B,
           {{"instances", {{"1g", json::object()}}},
            {"recordings", {{{"file", "depoimento.wav"}, {"label", "Depoimento"}, {"seconds", 7}}}},
            {"scenario", b_scenario}}}}}};
    return cases.dump();
}

// Hidden, empty or partial-download names. ".tmp.pdf" needs its own test because a name such as
// "x.tmp.pdf" ends in ".pdf", not ".tmp"; "x.pdf" is not temporary.
bool is_temporary_name(const std::string& name) {
    return name.empty() || name.front() == '.' || ends_with(name, ".part") || ends_with(name, ".tmp") ||
           ends_with(name, ".tmp.pdf") || ends_with(name, ".crdownload");
}

// A KV_FAULTS_SEED that is set and not empty is read as a decimal number; text that is not a
// number makes strtoul return 0. Without it the seed comes from random_device. The seed is printed
// either way, so a failing run can be repeated.
unsigned fault_seed(const char* test_name) {
    unsigned seed = 0;
    if (const char* given = std::getenv("KV_FAULTS_SEED"); given && *given) {
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    } else {
        seed = std::random_device{}();
    }
    std::cout << "[ faults ] " << test_name << ": seed " << seed << " (KV_FAULTS_SEED=" << seed
              << " replays these moments)" << std::endl;
    return seed;
}

// Events without an "event" key are skipped; matching events contribute their "payload" in the
// order they were read.
std::vector<ordered_json> CliEnd::payloads(const std::string& event) const {
    std::vector<ordered_json> out;
    for (const auto& e : events) {
        if (e.contains("event") && e["event"] == event) out.push_back(e["payload"]);
    }
    return out;
}

// A LOG payload counts only when it is an array whose first item equals the level and whose second
// item is a string; that string is what is returned.
std::vector<std::string> CliEnd::logs(const std::string& level) const {
    std::vector<std::string> out;
    for (const auto& p : payloads("LOG")) {
        if (p.is_array() && p.size() >= 2 && p[0] == level && p[1].is_string()) out.push_back(p[1]);
    }
    return out;
}

// Error-level log lines are appended after stderr, for failure messages.
std::string CliEnd::describe() const {
    std::ostringstream text;
    text << "exit " << exit_code << ", signal " << signal << (timed_out ? ", timed out" : "") << "\nstderr:\n" << err;
    for (const auto& line : logs("ERROR")) text << "ERROR: " << line << "\n";
    return text.str();
}

// The portal must be started before the configuration is written, because the URLs it saves come
// from the running portal.
FaultRig::FaultRig(const std::string& cases_json) {
    book_ = portal_sim::CaseBook::parse(cases_json);
    portal_sim::PortalOptions options;
    options.start_logged_in = true;
    options.cases_json = cases_json;
    portal_ = std::make_unique<portal_sim::PortalServer>(options);
    portal_->start();

    // The program's own folder with a configuration file that points at the portal.
    fs::create_directories(config_file().parent_path());
    ConfigManager config(config_file());
    config.load();
    const std::string eproc = portal_->eproc_base_url();
    // Every eproc entry gets the same base address; the four esaj entries each come from their own
    // portal URL.
    const ConfigData urls = {
        {"URLs",
         {{"portal", portal_->esaj_portal_url()},
          {"login", portal_->esaj_login_url()},
          {"cpopg", portal_->cpopg_url()},
          {"cposg", portal_->cposg_url()}}},
        {"URLs_EPROC", {{"portal", eproc}, {"login", eproc}, {"cpopg", eproc}, {"cposg", eproc}}},
    };
    // A failed save throws here rather than letting the program run against a default
    // configuration.
    if (!config.save(urls)) throw std::runtime_error("config.ini not written");
    fs::create_directories(home());
    // The case list holds one number per line, CASE_A first.
    write_file(case_list(), CASE_A + "\n" + CASE_B + "\n");
}

FaultRig::~FaultRig() {
    kill_leftover_browsers();
    portal_->stop();
}

// book_ is replaced along with the portal's cases, so damaged_final_files compares recordings with
// what the portal now serves.
void FaultRig::replace_cases(const std::string& cases_json) {
    book_ = portal_sim::CaseBook::parse(cases_json);
    portal_->replace_cases(cases_json);
}

CliProcess FaultRig::spawn(const SpawnOptions& options) {
    CliProcess p;
    // Each spawn gets its own numbered output files; the third run writes saida_3.txt and
    // erros_3.txt.
    const int run = ++runs_;
    p.out = work() / ("saida_" + std::to_string(run) + ".txt");
    p.err = work() / ("erros_" + std::to_string(run) + ".txt");

    // The program directory is the grandparent of the configuration file.
    std::vector<std::string> args = {KV_CLI_PATH,
                                     "--headless",
                                     "--cases",
                                     case_list().string(),
                                     "--download-dir",
                                     downloads().string(),
                                     "--program-dir",
                                     config_file().parent_path().parent_path().string(),
                                     "--modules",
                                     "autos_1g,midias",
                                     "--login-wait",
                                     "0"};
    // Post-processing adds compression and JSON export and sets KESTROVAN_DOWNLOAD_ONLY_MODE to 0
    // below; without it the mode is 1.
    if (options.post_processing) {
        args.emplace_back("--compress");
        args.emplace_back("--export-json");
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

    std::map<std::string, std::string> overrides = portal_->program_environment();
    overrides["HOME"] = home().string();
    overrides["KESTROVAN_DEFAULT_DOWNLOAD_ROOT"] = (work() / "raiz").string();
    overrides["KESTROVAN_DOWNLOAD_ONLY_MODE"] = options.post_processing ? "0" : "1";
    std::vector<std::string> env_text;
    // Parent variables are copied except those overridden, any KESTROVAN_ variable and
    // KV_SKIP_EXIT_CODE, so the only KESTROVAN_ settings the child sees are the ones set here; the
    // overrides are appended after the copied entries.
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (overrides.count(name) || name.rfind("KESTROVAN_", 0) == 0 || name == "KV_SKIP_EXIT_CODE") continue;
        env_text.push_back(entry);
    }
    for (const auto& [name, value] : overrides) env_text.push_back(name + "=" + value);
    // argv and envp point into args and env_text, which are built before fork because allocating
    // between fork and exec is not async-signal-safe.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // O_CLOEXEC closes the originals at exec; the dup2 copies on descriptors 0, 1 and 2 do not
    // carry the flag and stay open in the program.
    const int out_fd = ::open(p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = ::open(p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out_fd < 0 || err_fd < 0 || null_fd < 0) throw std::runtime_error("cannot open the output files");
    // The limit is filled in before fork so the child only has to call setrlimit.
    rlimit limit{};
    if (options.file_size_limit) limit.rlim_cur = limit.rlim_max = *options.file_size_limit;
    const bool limited = options.file_size_limit.has_value();

    // Only async-signal-safe calls between fork and exec (the portal's threads run).
    const pid_t pid = ::fork();
    // In the child, stdin reads /dev/null and stdout and stderr go to the run's files. With
    // SIGXFSZ ignored, a write past the size limit fails with EFBIG instead of killing the
    // program. Exit status 127 means execve itself failed.
    if (pid == 0) {
        ::dup2(null_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (limited) {
            ::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_fd);
    ::close(err_fd);
    ::close(null_fd);
    // The descriptors are already closed in the parent when a failed fork throws.
    if (pid < 0) throw std::runtime_error("fork failed");
    p.pid = pid;
    return p;
}

// Polls every 20 ms until the child exits or the limit passes. On timeout the child is killed with
// SIGKILL and reaped, and timed_out is set. If waitpid fails, for example for a pid that is not a
// child, the end is returned with nothing read from the output files.
CliEnd FaultRig::wait(const CliProcess& p, std::chrono::seconds limit) {
    CliEnd end;
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(p.pid, &status, WNOHANG);
        if (done == p.pid) break;
        if (done < 0) return end;
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(p.pid, SIGKILL);
            ::waitpid(p.pid, &status, 0);
            end.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Only one of these holds: a normal exit sets exit_code, and death by signal sets signal.
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    end.err = read_file(p.err);
    // Each stdout line is meant to be one JSON event; any other line is kept as {"not_json":
    // line}, so output is never dropped silently.
    for (const auto& line : read_lines(p.out)) {
        try {
            end.events.push_back(ordered_json::parse(line));
        } catch (const std::exception&) {
            end.events.push_back(ordered_json{{"not_json", line}});
        }
    }
    return end;
}

CliEnd FaultRig::run(const SpawnOptions& options, std::chrono::seconds limit) { return wait(spawn(options), limit); }

// Finds processes by scanning /proc for numeric entries. Their command lines, with the NUL
// separators turned into spaces, must contain the rig's home path and must not contain
// kestrovan-cli. Helper processes, whose command line has --type=, are kept only when helpers is
// true.
std::vector<pid_t> FaultRig::browser_pids(bool helpers) const {
    std::vector<pid_t> pids;
    const std::string mark = home().string();
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::string cmdline = read_file(fs::path("/proc") / name / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(mark) == std::string::npos) continue;
        if (cmdline.find("kestrovan-cli") != std::string::npos) continue;
        if (!helpers && cmdline.find("--type=") != std::string::npos) continue;
        pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    ::closedir(proc);
    return pids;
}

// Counts the processes that accepted SIGKILL and then waits, polling every 50 ms for up to 20
// seconds, until the default browser_pids() list is empty. The outcome of that wait is not
// checked; the return value is the number signalled.
int FaultRig::kill_leftover_browsers() {
    int killed = 0;
    for (const pid_t pid : browser_pids()) {
        if (::kill(pid, SIGKILL) == 0) ++killed;
    }
    if (killed > 0) {
        wait_for([this] { return browser_pids().empty(); }, std::chrono::seconds(20), std::chrono::milliseconds(50));
    }
    return killed;
}

// Lists regular files under downloads() as sorted relative paths, leaving out temporary names. A
// missing folder yields an empty list, and the error_code keeps filesystem errors from throwing.
std::vector<std::string> FaultRig::final_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(downloads(), ec)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(downloads(), ec)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (is_temporary_name(name)) continue;
        out.push_back(fs::relative(entry.path(), downloads()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each final file gets one check chosen by its extension, after an empty file is reported on its
// own. Files with other extensions are not checked beyond being non-empty.
std::vector<std::string> FaultRig::damaged_final_files() const {
    std::vector<std::string> problems;
    for (const auto& relative : final_files()) {
        const fs::path file = downloads() / relative;
        const std::string name = file.filename().string();
        const std::string ext = lower(file.extension().string());
        const std::string bytes = read_file(file);
        auto problem = [&](const std::string& what) { problems.push_back(relative + ": " + what); };
        if (bytes.empty()) {
            problem("arquivo vazio");
            continue;
        }
        if (ext == ".pdf") {
            if (auto why = pdf_problem(file)) problem(*why);
        } else if (ext == ".zip") {
            try {
                const auto entries = portal_sim::test::read_zip(bytes);
                if (entries.empty()) problem("ZIP sem arquivos");
            } catch (const std::exception& e) {
                problem(std::string("ZIP ilegível: ") + e.what());
            }
        } else if (ext == ".json") {
            try {
                const json parsed = json::parse(bytes);
                static_cast<void>(parsed);
            } catch (const std::exception& e) {
                problem(std::string("JSON ilegível: ") + e.what());
            }
        } else if (ext == ".wav") {
            // The same bytes as the portal serves for the recording this file is named after.
            bool known = false;
            // A file counts as a given recording when its name starts with the case number and
            // ends in "_" plus the recording's file name. For example, CASE_A +
            // "_Midia_1_audiencia_parte1.wav" ends with "_audiencia_parte1.wav". Its bytes must
            // then equal what build_recording produces for that recording.
            for (const auto& c : book_.cases()) {
                for (const auto& r : c.recordings) {
                    if (ends_with(name, "_" + r.file) && name.rfind(c.number, 0) == 0) {
                        known = true;
                        if (bytes != portal_sim::build_recording(r)) {
                            problem("gravação diferente da servida (" + std::to_string(bytes.size()) + " bytes)");
                        }
                    }
                }
            }
            if (!known) problem("gravação desconhecida");
        }
    }
    return problems;
}

// The fixed paths that the batch_cases layout should produce when every download completes.
std::vector<std::string> FaultRig::missing_case_files() const {
    std::vector<std::string> expected = {
        CASE_A + "/Autos_1Grau/" + CASE_A + "_CPOPG.pdf",
        CASE_A + "/Midias/" + CASE_A + "_Midia_1_audiencia_parte1.wav",
        CASE_A + "/Midias/" + CASE_A + "_Midia_2_audiencia_parte2.wav",
        CASE_B + "/Midias/" + CASE_B + "_Midia_1_depoimento.wav",
    };
    std::vector<std::string> missing;
    for (const auto& relative : expected) {
        if (!fs::is_regular_file(downloads() / relative)) missing.push_back(relative);
    }
    // Case B's file arrives as a ZIP; whatever the program names it, it is a
    // .zip in the case's first-instance folder.
    bool zip = false;
    std::error_code ec;
    // A missing folder sets ec and iterates nothing, so the missing ZIP is reported below rather
    // than thrown.
    for (const auto& entry : fs::directory_iterator(downloads() / CASE_B / "Autos_1Grau", ec)) {
        const std::string name = entry.path().filename().string();
        if (!is_temporary_name(name) && lower(entry.path().extension().string()) == ".zip") zip = true;
    }
    if (!zip) missing.push_back(CASE_B + "/Autos_1Grau/*.zip");
    return missing;
}

}  // namespace kestrovan::test::faults
