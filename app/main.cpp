// kestrovan: the desktop application. Loads the engine (settings, browser
// discovery), builds the window and runs the event loop until it closes.
//
//   kestrovan [--demo]
//
// --demo marks the window as a demonstration (title "(demo)"); see demo_mode.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>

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
    if (demo) options.demo = kestrovan::app::start_demo_mode();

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
