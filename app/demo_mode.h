// The demonstration mode of the window (kestrovan --demo): the window says so
// in its title. Starting the simulated portal in-process and pointing the
// engine's addresses at it happens here too, in one call from main(), once the
// engine can drive a browser session against it.
#pragma once

#include <string>

namespace kestrovan::app {

struct DemoSetup {
    bool active = false;
    // Added to the window title while active.
    std::string title_suffix;
};

// Called by main() before the window is built when --demo was given.
DemoSetup start_demo_mode();

}  // namespace kestrovan::app
