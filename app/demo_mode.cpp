#include "app/demo_mode.h"

namespace kestrovan::app {

DemoSetup start_demo_mode() {
    DemoSetup setup;
    setup.active = true;
    setup.title_suffix = " (demo)";
    return setup;
}

}  // namespace kestrovan::app
