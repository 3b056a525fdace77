// kestrovan-cli: runs a batch of case downloads without the window.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "backend/automation/browser_session.h"
#include "backend/automation/discovery.h"
#include "backend/automation/process_log.h"
#include "cli/cli_options.h"
#include "cli/cli_runner.h"
#include "cli/postprocess_mode.h"
#include "platform/process.h"

namespace {

std::atomic<bool> g_interrupted{false};
// True until the case list has been read: nothing has started yet, and a read
// of a terminal or a pipe may wait for ever, so Ctrl-C then ends at once.
std::atomic<bool> g_reading_input{true};

extern "C" void on_interrupt(int) {
    if (g_reading_input.load()) {
        static const char message[] = "kestrovan-cli: interrompido durante a leitura da lista de processos.\n";
        kestrovan::platform::write_standard_error(std::string_view(message, sizeof message - 1));
        std::_Exit(130);
    }
    if (g_interrupted.exchange(true)) std::_Exit(130);  // a second Ctrl-C ends at once
}

// Loading the engine makes the engine folder the working directory, so the
// paths typed relative to the user's folder are fixed before anything runs.
void make_absolute(std::string& path) {
    if (path.empty() || path == "-") return;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (!ec) path = absolute.string();
}

}  // namespace

int main(int argc, char** argv) {
    // Post-processing of PDFs already on disk: a mode of its own, without browser.
    if (kestrovan::cli::wants_postprocess_mode(argc, argv)) return kestrovan::cli::postprocess_main(argc, argv);
    // First of all, so that no Ctrl-C is lost, whenever it comes.
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    kestrovan::cli::CliOptions options;
    if (auto status = kestrovan::cli::parse_cli_options(argc, argv, options, std::cout, std::cerr)) return *status;
    make_absolute(options.cases_file);
    if (options.retry_failed) make_absolute(*options.retry_failed);
    if (options.program_dir) make_absolute(*options.program_dir);

    // Events already go to stdout as JSON lines; stderr keeps the runner's own
    // messages and the process log's warnings and errors.
    kestrovan::process_log::set_console_level("WARNING");

    kestrovan::cli::RunnerHooks hooks;
    hooks.interrupted = &g_interrupted;
    hooks.input_read = [] { g_reading_input.store(false); };
    // The engine is loaded once the input was found good. Its start-up lines
    // go to stderr too, so stdout stays machine-readable.
    hooks.load_engine = [] {
        std::streambuf* stdout_buffer = std::cout.rdbuf(std::cerr.rdbuf());
        kestrovan::load_engine();
        std::cout.rdbuf(stdout_buffer);
    };
    // The browser session on the real browser layer. Made when the worker is
    // built, after --demo has pointed the court host settings at the
    // simulated portal.
    hooks.make_dependencies = [] {
        kestrovan::WorkerDependencies deps;
        deps.session = kestrovan::make_browser_portal_session();
        return deps;
    };
    try {
        return kestrovan::cli::run_cli(options, std::cin, std::cout, std::cerr, hooks);
    } catch (const std::exception& e) {
        std::cerr << "kestrovan-cli: erro inesperado: " << e.what() << std::endl;
        return kestrovan::cli::EXIT_SOME_FAILED;
    }
}
