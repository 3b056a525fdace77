// kestrovan: the desktop application. Loads the engine (settings, browser
// discovery), builds the window and runs the event loop until it closes.
//
//   kestrovan [--demo] [--version]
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
#include "platform/folders.h"

namespace {

// On Linux and the BSDs the window needs an X11 or Wayland display. Without
// one Qt aborts with a message about platform plugins that tells the user
// nothing; say what is missing instead. An explicit QT_QPA_PLATFORM (offscreen,
// vnc, ...) is the user's choice and is left to Qt.
bool display_missing() {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__OpenBSD__)
    auto set = [](const char* name) {
        const auto value = kestrovan::platform::env_value(name);
        return value && !value->empty();
    };
    return !set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY");
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demo") == 0) demo = true;
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kestrovan %.*s\n", static_cast<int>(kestrovan::PROGRAM_VERSION.size()),
                        kestrovan::PROGRAM_VERSION.data());
            return 0;
        }
    }
    if (display_missing()) {
        std::fprintf(stderr,
                     "kestrovan: a janela precisa de uma tela gráfica (DISPLAY ou WAYLAND_DISPLAY não definidos); "
                     "sem tela, use kestrovan-cli.\n");
        return 3;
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
