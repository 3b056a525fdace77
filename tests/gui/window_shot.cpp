// Saves a picture of the window, filled with sample content as during a run,
// to check its look by eye (and for the documentation).
//
//   gui_window_shot OUT.png [--history | --collapsed | --about | --demo-run]
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include "app/kestrovan_app.h"
#include "app/qt_convert.h"
#include "app/styles.h"
#include "app/app_constants.h"
#include "app/demo_mode.h"
#include "backend/automation/discovery.h"

namespace {

using namespace kestrovan;
using nlohmann::ordered_json;

// A fixed machine for the picture: chrome is on the search path, the extension sits in the home
// folder and the native component is present. There are no environment variables and no files, and
// the debug port is closed, so the log shows the same check lines on every run.
app::EnvironmentProbe sample_machine() {
    app::EnvironmentProbe probe;
    probe.browser_channel = [] { return std::optional<std::string>("chrome"); };
    probe.get_env = [](std::string_view) { return std::optional<std::string>(); };
    probe.file_exists = [](const std::filesystem::path&) { return false; };
    probe.on_search_path = [](std::string_view) { return true; };
    probe.websigner_extension_path = [] { return std::optional<std::string>("/home/usuario/.kestrovan/websigner"); };
    probe.webpki_native = [] { return true; };
    probe.port_open = [](int, std::chrono::milliseconds) { return false; };
    probe.webpki_install_url = "https://get.websignerplugin.com/";
    probe.pjeoffice_info_url = "https://pjeoffice.trf3.jus.br/pjeoffice-pro/docs/index.html";
    return probe;
}

// Queues one message as if it came from the automation side. Nothing reaches the window until
// _poll_results reads the queue.
void put(app::KestrovanApp& w, const char* name, ordered_json payload) {
    w.result_queue->put({name, std::move(payload)});
}

}  // namespace

// A run of the demonstration against the simulated portal with the real
// browser session: browser start, two cases, picture while the second one is
// being downloaded. Needs a display (xvfb-run) and a Chromium-family browser.
int demo_run(const char* out_file) {
    load_engine();
    app::apply_application_look();
    QTemporaryDir tmp;
    const std::filesystem::path base = app::to_path(tmp.path());
    app::AppOptions options;
    options.demo = app::start_demo_mode(app::program_folder(), true);
    app::KestrovanApp w(options);
    w.var_download_dir->set(app::path_text(base / "Downloads"));
    w.var_midias->set(true);
    w.show();
    // Pumps the event loop in 50 ms slices until done() holds or the limit passes. done() is then
    // asked once more, so a condition met right at the deadline still counts.
    const auto run_until = [](const std::function<bool()>& done, int seconds) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < seconds * 1000) QApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    };
    w._start_browser();
    // After a fresh launch LOGIN_STATUS comes before BROWSER_STARTED.
    if (!run_until([&] { return w.browser_running; }, 90)) {
        std::fprintf(stderr, "o navegador nao ficou pronto\n%s\n", w.txt_log->toPlainText().toUtf8().constData());
        w.close();
        return 1;
    }
    w.txt_processes->setPlainText(QStringLiteral("0001234-08.2023.8.26.0100\n1007890-95.2022.8.26.0100\n"
                                                 "1006789-32.2023.8.26.0506\n1004567-58.2024.8.26.0053"));
    w._update_case_count();
    w._start_automation();
    // mid_run is true if two cases finished or the run ended within 300 seconds; an early end
    // still counts.
    const bool mid_run = run_until([&] { return w.cases_processed >= 2 || !w.automation_running; }, 300);
    // The condition is never true, so this is a plain three-second pause that keeps events flowing
    // and lets the window catch up before the grab.
    run_until([] { return false; }, 3);
    QPixmap picture = w.grab();
    const bool saved = picture.save(QString::fromLocal8Bit(out_file), "PNG");
    // The run is allowed to finish before the log is printed, so the printed log covers the whole
    // run.
    run_until([&] { return !w.automation_running; }, 600);
    for (const auto& line : w.txt_log->toPlainText().split(QLatin1Char('\n'))) {
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    }
    w.close();
    // Exit code 0 needs both a saved picture and the mid-run state; anything else gives 1.
    return saved && mid_run ? 0 : 1;
}

int main(int argc, char** argv) {
    // When no platform is set, Qt renders offscreen, so the picture needs no screen. A platform
    // that is already set, such as one under xvfb-run, is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "uso: gui_window_shot SAIDA.png [--history | --collapsed | --about]\n");
        return 2;
    }
    const std::string mode = argc > 2 ? argv[2] : "";
    // The demo run builds its own window and returns before the sample setup below.
    if (mode == "--demo-run") return demo_run(argv[1]);
    app::apply_application_look();
    QTemporaryDir tmp;
    const std::filesystem::path base = app::to_path(tmp.path());
    std::filesystem::create_directories(base / "program" / "backend");

    app::AppOptions options;
    // The program, download and home folders all live in a temporary directory, so the window
    // reads no real user settings. With poll_timer off, the queue is read only by the explicit
    // _poll_results calls.
    options.program_folder = base / "program";
    options.default_download_root = base / "downloads";
    options.home = base;
    options.environment = sample_machine();
    options.poll_timer = false;
    app::KestrovanApp w(options);
    w.var_download_dir->set(QStringLiteral("Processos_Cliente"));
    w.txt_processes->setPlainText(QStringLiteral("0001234-13.2020.8.26.0100\n1002345-25.2021.8.26.0053\n"
                                                 "0004567-23.2019.8.26.0224\n1500123-45.2022.8.26.0050"));
    w._update_case_count();

    // A started browser and a successful login are fed in and polled first, so the window leaves
    // its offline state.
    put(w, "BROWSER_STARTED", nullptr);
    put(w, "LOGIN_STATUS", true);
    w._poll_results();
    // browser_running is set directly before _start_automation; the demo run waits for this flag
    // instead.
    w.browser_running = true;
    w.var_skip_existing->set(false);
    w._start_automation();
    // The commands that _start_automation queued are drained and dropped, since nothing consumes
    // them here.
    while (w.command_queue->try_get()) {
    }
    // Three sample tasks follow. The first finishes ok, the second logs an error and finishes with
    // error, and the third is left started so the picture shows a run in progress.
    const char* cases[] = {"0001234-13.2020.8.26.0100", "1002345-25.2021.8.26.0053", "0004567-23.2019.8.26.0224"};
    put(w, "TASK_STARTED", {{"task_key", std::string(cases[0]) + "|esaj|autos_1g|3f2a9c1b7d40"}, {"case", cases[0]}});
    put(w, "UPDATE_PROGRESS", ordered_json::array({1, cases[0]}));
    put(w, "LOG", ordered_json::array({"INFO", "[Módulo] Autos 1º Grau: pesquisando processo..."}));
    put(w, "LOG", ordered_json::array({"SUCCESS", "PDF salvo: 0001234-13.2020.8.26.0100_autos_1g.pdf (2.4 MB)"}));
    put(w, "TASK_FINISHED", {{"task_key", std::string(cases[0]) + "|esaj|autos_1g|3f2a9c1b7d40"}, {"status", "ok"},
                             {"case", cases[0]}});
    put(w, "TASK_STARTED", {{"task_key", std::string(cases[1]) + "|esaj|autos_1g|3f2a9c1b7d40"}, {"case", cases[1]}});
    put(w, "UPDATE_PROGRESS", ordered_json::array({2, cases[1]}));
    put(w, "LOG", ordered_json::array({"WARNING", "[SelecaoAmbigua] 2 resultados; usando o primeiro"}));
    put(w, "CASE_ERROR", {{"case", cases[1]}, {"error", "Falha em módulo(s): autos_1g"}});
    put(w, "TASK_FINISHED", {{"task_key", std::string(cases[1]) + "|esaj|autos_1g|3f2a9c1b7d40"}, {"status", "error"},
                             {"case", cases[1]}});
    put(w, "TASK_STARTED", {{"task_key", std::string(cases[2]) + "|esaj|autos_1g|3f2a9c1b7d40"}, {"case", cases[2]}});
    put(w, "UPDATE_PROGRESS", ordered_json::array({3, cases[2]}));
    put(w, "LOG", ordered_json::array({"DEBUG", "Aguardando a pasta digital abrir em nova aba"}));
    w._poll_results();
    // A skipped entry for the third case is added straight to the history, which is then
    // refreshed.
    w._add_history_entry("0004567-23.2019.8.26.0224", "PULADO", "PDF", "Ja baixado");
    w._refresh_history();

    // Each mode changes the view only after setup; an unknown mode gives the plain window picture.
    if (mode == "--history") w.tabview->setCurrentIndex(1);
    if (mode == "--collapsed") w._toggle_expand();
    w.show();
    QApplication::processEvents();
    QPixmap picture = w.grab();
    // For --about, the window picture is replaced by a grab of the dialog alone.
    if (mode == "--about") {
        QDialog* dialog = w._show_about();
        QApplication::processEvents();
        picture = dialog->grab();
    }
    const bool saved = picture.save(QString::fromLocal8Bit(argv[1]), "PNG");
    if (!saved) std::fprintf(stderr, "falha ao gravar %s\n", argv[1]);
    return saved ? 0 : 1;
}
