// kestrovan: the desktop application. Loads the engine (settings, browser
// discovery), builds the window and runs the event loop until it closes.
//
//   kestrovan [--demo]
//
// --demo starts the simulated portal in this process and points the window at
// it (demo_mode.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <QApplication>

#include "app/app_constants.h"
#include "app/demo_mode.h"
#include "app/kestrovan_app.h"
#include "app/styles.h"
#include "backend/automation/discovery.h"

int main(int argc, char** argv) {
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demo") == 0) demo = true;
    }
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrovan Rovozaruz"));
    kestrovan::load_engine();
    kestrovan::app::apply_application_look();

    kestrovan::app::AppOptions options;
    if (demo) {
        try {
            options.demo = kestrovan::app::start_demo_mode(kestrovan::app::program_folder());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kestrovan: --demo: nao foi possivel iniciar o portal simulado: %s\n", e.what());
            return 1;
        }
    }

    int status = 0;
    {
        kestrovan::app::KestrovanApp window(options);
        window.show();
        status = QApplication::exec();
        if (kestrovan::app::worker_left_running()) {
            // A worker still busy after the 10-second wait ends with the process.
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    return status;
}
