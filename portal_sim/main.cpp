// kestrovan-portal-sim: serves the simulated e-SAJ and eproc portals on
// 127.0.0.1 until interrupted.
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/process.h"
#include "portal_sim/portal_server.h"

namespace {

// Printed for --help and after every usage error.
constexpr const char* USAGE =
    "Usage: kestrovan-portal-sim [options]\n"
    "  --port N         port on 127.0.0.1 (0, the default, picks a free one)\n"
    "  --cases FILE     cases and scenario knobs (JSON); default: the shipped cases\n"
    "  --domain NAME    court domain the host names live under (default tjsp.localhost)\n"
    "  --logged-in      browsers count as logged in without going through the login page\n"
    "  --record FILE    append every request and download as JSON lines to FILE\n"
    "  --font FILE      TrueType font for scanned pages (default: DejaVu Sans)\n"
    "  --help           this text\n";

// Accepts only a whole decimal number from 0 to 65535. Trailing characters such as "80x" fail the
// `used` check, and non-numbers or values beyond int make std::stoi throw, which is caught. `port`
// is written only on success.
bool parse_port(const std::string& text, int& port) {
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used != text.size() || value < 0 || value > 65535) return false;
        port = value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    kestrovan::portal_sim::PortalOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves `i` past it, so the loop does not read it
        // as an option. A missing value exits with status 2.
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << name << " needs a value\n" << USAGE;
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            if (!parse_port(value("--port"), options.port)) {
                std::cerr << "--port needs a number from 0 to 65535\n";
                return 2;
            }
        } else if (arg == "--cases") {
            options.cases_file = value("--cases");
        } else if (arg == "--domain") {
            options.court_domain = value("--domain");
        } else if (arg == "--logged-in") {
            options.start_logged_in = true;
        } else if (arg == "--record") {
            options.record_file = value("--record");
        } else if (arg == "--font") {
            options.font_file = value("--font");
        } else if (arg == "--help" || arg == "-h") {
            // Help goes to standard output with status 0; usage errors go to standard error with
            // status 2.
            std::cout << USAGE;
            return 0;
        } else {
            std::cerr << "unknown option: " << arg << "\n" << USAGE;
            return 2;
        }
    }

    // Wait for the stop signals on this thread; the server's threads never see them.
    kestrovan::platform::block_stop_signals();

    kestrovan::portal_sim::PortalServer server(options);
    try {
        // A start failure is printed and ends the program with status 1.
        server.start();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cout << "listening on " << server.address() << "\n"
              << "e-SAJ:  " << server.esaj_portal_url() << "\n"
              << "eproc:  " << server.eproc_base_url() << "\n"
              << "(names under ." << server.court_domain() << " resolve to 127.0.0.1 in Chromium)" << std::endl;
    // Blocks until a stop signal arrives; the server is then stopped before main returns.
    kestrovan::platform::wait_for_stop_signal();
    server.stop();
    return 0;
}
