// Log flood: how the window copes with a burst of log lines.
//
// The window: 10 000 LOG events are put on the result queue at once; the
// window's poll takes at most 50 per 100 ms tick. Printed: the longest single
// tick (the time the GUI thread is held by one tick; goal <= 50 ms) and the
// time until the last line is in the pane and painted.
//
// The reference, in the same run: the same 10 000 lines (same text) appended
// to a plain QPlainTextEdit, 50 per 100 ms tick, without the controller, the
// queue or the coloured prefixes.
//
// With --history N the download folder holds a history of N entries when
// the window opens. The first tick starts a run of 200 cases whose folders
// already hold a case file (the skip check walks them and adds 200 "PULADO"
// entries), every tenth event is a TASK_FINISHED of a new case (a history
// entry), the last one AUTOMATION_COMPLETE (the end-of-run redraw): the
// longest tick then includes the history work of the GUI thread. Afterwards
// the history file on disk must hold every entry, or the program exits 1.
//
// With --rounds R the reference and the window are each run R times, in
// turn, and every figure printed is the median over the rounds.
//
//   bench_gui_log_flood [--events N] [--history N] [--rounds R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include "app/kestrovan_app.h"
#include "app/history_store.h"
#include "app/qt_convert.h"
#include "app/styles.h"
#include "backend/automation/task_records.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

constexpr int TICK_MS = kestrovan::app::KestrovanApp::POLL_INTERVAL_MS;
constexpr int PER_TICK = kestrovan::app::KestrovanApp::MAX_EVENTS_PER_TICK;

struct Result {
    double longest_tick_ms = 0;      // wall clock
    double median_tick_ms = 0;
    double p95_tick_ms = 0;
    double longest_tick_cpu_ms = 0;  // CPU time of the GUI thread (without time lost to other processes)
    double last_line_s = 0;
    int ticks = 0;
    bool correct = true;  // the window's work was all done (history mode: every entry on disk)
};

constexpr int SKIPPED_CASES = 200;

// A unified case number for the i-th already-downloaded case of the run.
std::string skipped_case(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%07d-00.2019.8.26.0100", 1000000 + i);
    return buf;
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string message_of(int i) {
    static const char* levels_text[] = {"Pesquisando processo", "PDF salvo", "Aguardando a pasta digital",
                                        "Falha ao localizar o botao", "[Módulo] Autos 1º Grau"};
    return std::string(levels_text[i % 5]) + " - linha " + std::to_string(i) + " do teste de volume de log";
}

const char* level_of(int i) {
    static const char* levels[] = {"INFO", "SUCCESS", "DEBUG", "WARNING", "SYSTEM", "ERROR"};
    return levels[i % 6];
}

// Runs `tick` every 100 ms on the event loop until `done`, timing each tick;
// the last-line time is taken after the paint that follows the final tick.
Result run_ticks(QWidget& window, const std::function<void()>& tick, const std::function<bool()>& done) {
    Result r;
    std::vector<double> ticks;
    std::vector<double> cpu;
    const auto start = Clock::now();
    QTimer timer;
    timer.setInterval(TICK_MS);
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto t0 = Clock::now();
        const double c0 = thread_cpu_ms();
        tick();
        cpu.push_back(thread_cpu_ms() - c0);
        if (std::getenv("KV_BENCH_TICKS")) std::fprintf(stderr, "tick %zu cpu %.1f\n", cpu.size(), cpu.back());
        ticks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (done()) {
            timer.stop();
            window.repaint();  // the last line painted
            r.last_line_s = std::chrono::duration<double>(Clock::now() - start).count();
            loop.quit();
        }
    });
    timer.start();
    loop.exec();
    r.ticks = static_cast<int>(ticks.size());
    r.longest_tick_ms = *std::max_element(ticks.begin(), ticks.end());
    std::sort(ticks.begin(), ticks.end());
    r.median_tick_ms = ticks[ticks.size() / 2];
    r.p95_tick_ms = ticks[ticks.size() * 95 / 100];
    r.longest_tick_cpu_ms = *std::max_element(cpu.begin(), cpu.end());
    return r;
}

Result run_window(int events, int history_entries) {
    QTemporaryDir tmp;
    const std::filesystem::path base = kestrovan::app::to_path(tmp.path());
    std::filesystem::create_directories(base / "program" / "backend");
    kestrovan::app::AppOptions options;
    options.program_folder = base / "program";
    options.default_download_root = base / "downloads";
    options.home = base;
    kestrovan::app::EnvironmentProbe quiet;
    quiet.browser_channel = [] { return std::optional<std::string>("chrome"); };
    quiet.get_env = [](std::string_view) { return std::optional<std::string>(); };
    quiet.file_exists = [](const std::filesystem::path&) { return false; };
    quiet.on_search_path = [](std::string_view) { return true; };
    quiet.websigner_extension_path = [] { return std::optional<std::string>(); };
    quiet.webpki_native = [] { return true; };
    quiet.port_open = [](int, std::chrono::milliseconds) { return false; };
    options.environment = quiet;
    options.poll_timer = false;  // the bench's own 100 ms timer drives the same ticks, timed
    if (history_entries > 0) {
        kestrovan::app::history::History entries;
        for (int i = 0; i < history_entries; ++i) {
            entries.add_entry("antigo " + std::to_string(i), i % 7 == 0 ? "ERRO" : "OK", "PDF",
                              i % 7 == 0 ? "Falha no processamento" : "", "05/02/2026 14:30");
        }
        std::filesystem::create_directories(base / "downloads" / "Downloads");
        std::string error;
        kestrovan::app::history::write_history_file(
            base / "downloads" / "Downloads" / std::string(kestrovan::app::history::HISTORY_FILE_NAME), entries.entries(),
            &error);
    }
    std::string cases_text;
    if (history_entries > 0) {
        // Case folders holding a case file: the skip check finds them all.
        const std::filesystem::path root = base / "downloads" / "Downloads";
        const std::string pdf_body = "%PDF-1.4\n" + std::string(4096, 'x') + "\n%%EOF\n";
        for (int i = 0; i < SKIPPED_CASES; ++i) {
            const std::filesystem::path folder = root / kestrovan::case_folder_name(skipped_case(i)) / "Autos_1Grau";
            std::filesystem::create_directories(folder);
            FILE* f = std::fopen((folder / "autos.pdf").c_str(), "wb");
            if (f) {
                std::fwrite(pdf_body.data(), 1, pdf_body.size(), f);
                std::fclose(f);
            }
            cases_text += skipped_case(i) + "\n";
        }
    }
    kestrovan::app::KestrovanApp window(options);
    window.show();
    QApplication::processEvents();
    // The history read at start is in before the flood begins.
    while (!window._background_settled()) {
        window._poll_results();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const int lines_before = window.txt_log->document()->blockCount();
    int expected_lines = 0;
    int finished_cases = 0;
    for (int i = 0; i < events; ++i) {
        if (history_entries > 0 && i == events - 1) {
            window.result_queue->put({"AUTOMATION_COMPLETE", "success"});
            expected_lines += 1;
        } else if (history_entries > 0 && i % 10 == 9) {
            const std::string case_line = "novo " + std::to_string(i);
            window.result_queue->put({"TASK_FINISHED", ordered_json{{"task_key", case_line + "|esaj|autos_1g|h"},
                                                                    {"status", "ok"},
                                                                    {"case", case_line}}});
            expected_lines += 1;  // "Concluido: ..."
            ++finished_cases;
        } else {
            window.result_queue->put({"LOG", ordered_json::array({level_of(i), message_of(i)})});
            expected_lines += 1;
        }
    }
    bool started = history_entries == 0;
    if (!started) {
        window.txt_processes->setPlainText(kestrovan::app::qs(cases_text));
        window.var_skip_existing->set(true);
        window.browser_running = true;  // no browser: every case is skipped before one is needed
        // "Pulando" per case, the count of skipped cases, "Todos ... baixados".
        expected_lines += SKIPPED_CASES + 2;
    }
    events = expected_lines;
    Result r = run_ticks(
        window,
        [&] {
            if (!started) {
                started = true;
                window._start_automation();
            }
            window._poll_results();
        },
        [&] { return window.txt_log->document()->blockCount() - lines_before >= events; });
    if (history_entries > 0) {
        // Every entry reaches the file: the ones on disk, the skipped cases and the finished ones.
        while (!window._background_settled()) {
            window._poll_results();
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const auto on_disk = kestrovan::app::history::read_history_file(
            window._window_download_root() / std::string(kestrovan::app::history::HISTORY_FILE_NAME));
        const std::size_t wanted = static_cast<std::size_t>(history_entries + SKIPPED_CASES + finished_cases);
        if (on_disk.size() != wanted) {
            std::fprintf(stderr, "history on disk: %zu entries, expected %zu\n", on_disk.size(), wanted);
            r.correct = false;
        }
    }
    return r;
}

Result run_reference(int events) {
    QWidget window;
    window.resize(1200, 820);
    auto* pane = new QPlainTextEdit(&window);
    pane->setReadOnly(true);
    pane->setGeometry(380, 300, 800, 420);
    window.show();
    QApplication::processEvents();
    int next = 0;
    return run_ticks(
        window,
        [&] {
            for (int k = 0; k < PER_TICK && next < events; ++k, ++next) {
                pane->appendPlainText(QStringLiteral("[12:00:00] [%1] ").arg(QLatin1String(level_of(next))) +
                                      kestrovan::app::qs(message_of(next)));
            }
        },
        [&] { return next >= events; });
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int events = 10000;
    int history_entries = 0;
    int rounds = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--events") == 0) events = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--history") == 0) history_entries = std::max(0, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    QApplication qt(argc, argv);
    kestrovan::app::apply_application_look();

    std::vector<Result> references;
    std::vector<Result> windows;
    for (int round = 0; round < rounds; ++round) {
        references.push_back(run_reference(events));
        windows.push_back(run_window(events, history_entries));
    }
    bool correct = true;
    for (const Result& w : windows) correct = correct && w.correct;
    const auto med = [](const std::vector<Result>& runs, double Result::*field) {
        std::vector<double> v;
        for (const Result& r : runs) v.push_back(r.*field);
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    Result window;
    Result reference;
    for (double Result::*field : {&Result::longest_tick_ms, &Result::median_tick_ms, &Result::p95_tick_ms,
                                  &Result::longest_tick_cpu_ms, &Result::last_line_s}) {
        window.*field = med(windows, field);
        reference.*field = med(references, field);
    }
    window.ticks = windows[windows.size() / 2].ticks;
    double worst_longest = 0;
    for (const Result& w : windows) worst_longest = std::max(worst_longest, w.longest_tick_ms);

    std::printf("rounds: %d (figures are medians over the rounds)\n", rounds);
    std::printf("events: %d (%d per tick, tick every %d ms)\n", events, PER_TICK, TICK_MS);
    std::printf("history_entries_on_disk: %d\n", history_entries);
    if (history_entries > 0) std::printf("skipped_cases_in_run: %d\n", SKIPPED_CASES);
    std::printf("window_ticks: %d\n", window.ticks);
    std::printf("window_longest_tick_ms: %.2f (goal <= 50)\n", window.longest_tick_ms);
    std::printf("window_longest_tick_worst_round_ms: %.2f\n", worst_longest);
    std::printf("window_median_tick_ms: %.2f\n", window.median_tick_ms);
    std::printf("window_p95_tick_ms: %.2f\n", window.p95_tick_ms);
    std::printf("window_longest_tick_cpu_ms: %.2f\n", window.longest_tick_cpu_ms);
    std::printf("window_last_line_shown_s: %.2f\n", window.last_line_s);
    std::printf("reference_longest_tick_ms: %.2f\n", reference.longest_tick_ms);
    std::printf("reference_median_tick_ms: %.2f\n", reference.median_tick_ms);
    std::printf("reference_p95_tick_ms: %.2f\n", reference.p95_tick_ms);
    std::printf("reference_longest_tick_cpu_ms: %.2f\n", reference.longest_tick_cpu_ms);
    std::printf("reference_last_line_shown_s: %.2f\n", reference.last_line_s);
    std::printf("last_line_ratio: %.2f\n", window.last_line_s / reference.last_line_s);
    std::printf("median_tick_ratio: %.2f\n", window.median_tick_ms / reference.median_tick_ms);
    std::printf("cpu_tick_ratio: %.2f\n", window.longest_tick_cpu_ms / reference.longest_tick_cpu_ms);
    std::printf("ratio: %.2f\n", window.longest_tick_ms / reference.longest_tick_ms);
    std::printf("goal_longest_tick_met: %s\n", window.longest_tick_ms <= 50.0 ? "yes" : "no");
    std::printf("work_complete: %s\n", correct ? "yes" : "no");
    return correct ? 0 : 1;
}
