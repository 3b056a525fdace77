// The demonstration mode (--demo): the simulated e-SAJ / eproc portal started
// in this process on 127.0.0.1, and the engine pointed at it for this run
// only. The court host settings are read again from environment variables set
// here (host names under ".localhost", which browsers resolve to loopback),
// and the engine reads a configuration file of the demo's own, a copy of the
// program's backend/config.ini whose URL sections address the simulated
// portal. The program's configuration file is never written.
//
// Call start_demo_portal() before the worker (and the browser session) is
// made: the court host settings are reloaded, which is not safe while another
// thread reads them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "portal_sim/portal_server.h"

namespace kestrovan::demo {

struct DemoOptions {
    // Browsers count as logged in from their first page (unattended runs);
    // otherwise the portal's login page takes any user name and password.
    bool start_logged_in = false;
    // The program's configuration file, copied as the demo's starting point
    // (missing: the defaults).
    std::filesystem::path config_source;
    // Folder of the demo's configuration file; empty: a new temporary folder,
    // removed when the demo ends.
    std::filesystem::path work_folder;
};

class DemoPortal {
public:
    ~DemoPortal();
    DemoPortal(const DemoPortal&) = delete;
    DemoPortal& operator=(const DemoPortal&) = delete;

    portal_sim::PortalServer& server() { return *server_; }
    // The demo's configuration file (backend/config.ini inside its folder).
    const std::filesystem::path& config_path() const { return config_path_; }
    // One line for the user: where the portal listens and how to log in.
    std::string description() const;

private:
    friend std::unique_ptr<DemoPortal> start_demo_portal(const DemoOptions& options);
    DemoPortal() = default;

    std::unique_ptr<portal_sim::PortalServer> server_;
    std::filesystem::path folder_;
    bool remove_folder_ = false;
    std::filesystem::path config_path_;
    bool logged_in_ = false;
};

// Starts the portal, sets the court host environment variables and reloads
// the court host settings, and writes the demo's configuration file. Throws
// std::runtime_error (with the reason) when the portal or the file cannot be made.
std::unique_ptr<DemoPortal> start_demo_portal(const DemoOptions& options);

}  // namespace kestrovan::demo
