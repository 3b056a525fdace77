// The demonstration mode of the window (kestrovan --demo): the simulated
// e-SAJ / eproc portal started in this process on 127.0.0.1 and the engine
// pointed at it for this run only (court host settings and a configuration
// file of the demo's own; the program's configuration file is never written).
// The window says so in its title and in its log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace kestrovan::app {

struct DemoSetup {
    bool active = false;
    // Added to the window title while active.
    std::string title_suffix;
    // The configuration file the window uses instead of the program's.
    std::filesystem::path config_path;
    // Shown in the log once the window is up (where the portal listens, how to log in).
    std::string description;
    // Keeps the simulated portal running for as long as the setup lives.
    std::shared_ptr<void> keep_alive;
};

// Called once by main(), after the engine was loaded and before the window and
// any worker are made. `start_logged_in`: browsers count as logged in from
// their first page (unattended runs); otherwise the simulated login page
// takes any user name and password. Throws std::runtime_error when the portal
// cannot start.
DemoSetup start_demo_mode(const std::filesystem::path& program_folder, bool start_logged_in = false);

}  // namespace kestrovan::app
