// kestrovan-cli: runs a batch of case downloads without the window.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "backend/automation/process_log.h"
#include "cli/cli_options.h"
#include "cli/cli_runner.h"

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) {
    if (g_interrupted.exchange(true)) std::_Exit(130);  // a second Ctrl-C ends at once
}

}  // namespace

int main(int argc, char** argv) {
    kestrovan::cli::CliOptions options;
    if (auto status = kestrovan::cli::parse_cli_options(argc, argv, options, std::cout, std::cerr)) return *status;
    // Events already go to stdout as JSON lines; stderr keeps the runner's own
    // messages and the process log's warnings and errors.
    kestrovan::process_log::set_console_level("WARNING");
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    kestrovan::cli::RunnerHooks hooks;
    hooks.interrupted = &g_interrupted;
    try {
        return kestrovan::cli::run_cli(options, std::cin, std::cout, std::cerr, hooks);
    } catch (const std::exception& e) {
        std::cerr << "kestrovan-cli: erro inesperado: " << e.what() << std::endl;
        return kestrovan::cli::EXIT_SOME_FAILED;
    }
}
