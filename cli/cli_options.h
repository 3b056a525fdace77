// Command-line options of kestrovan-cli and their checks.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kestrovan::cli {

// Exit statuses.
inline constexpr int EXIT_ALL_OK = 0;
inline constexpr int EXIT_SOME_FAILED = 1;  // a task did not end "ok", or no portal session
inline constexpr int EXIT_BAD_INPUT = 2;    // unreadable case list, unknown choice, empty list

inline constexpr double DEFAULT_LOGIN_WAIT_SECONDS = 120.0;
// While waiting for a login by hand, the session is checked this often.
inline constexpr double DEFAULT_LOGIN_CHECK_INTERVAL_SECONDS = 10.0;
// Upper bounds of the two waits given in seconds; larger values (and values
// too large to represent) are bad input.
inline constexpr double MAX_LOGIN_WAIT_SECONDS = 86400.0;
inline constexpr double MAX_LOGIN_CHECK_INTERVAL_SECONDS = 3600.0;

struct CliOptions {
    std::string cases_file;                   // "-" for standard input; pipes and /dev/stdin are read too
    // A session report (Relatorio_Sessao_*.json) whose failed cases are the
    // case list, in place of --cases.
    std::optional<std::string> retry_failed;
    std::optional<std::string> system;        // "esaj" | "eproc"; default: config System.target
    std::optional<std::string> download_dir;  // default: config Paths.downloads_dir, else "Downloads"
    std::vector<std::string> modules{"autos_1g"};
    std::string format = "pdf";               // "pdf" | "zip"
    bool single_folder = false;
    bool skip_existing = false;
    // Post-processing of the stored case-file PDFs (only with download-only
    // mode off: KESTROVAN_DOWNLOAD_ONLY_MODE=0).
    bool crop_signature = false;
    bool compress = false;
    bool export_txt = false;
    bool export_json = false;
    std::optional<std::string> profile;       // default: config Chrome.user_data_dir
    std::optional<std::string> program_dir;   // default: the executable's folder
    bool headless = false;
    bool demo = false;
    bool demo_logged_in = false;              // --demo with a session already logged in (also when headless)
    double login_wait_seconds = DEFAULT_LOGIN_WAIT_SECONDS;
    double login_check_interval_seconds = DEFAULT_LOGIN_CHECK_INTERVAL_SECONDS;  // 0: only at the end
    // A case number whose check digits do not agree is bad input (exit 2)
    // instead of a warning on stderr.
    bool strict_numbers = false;
};

// Parses and checks the arguments. Gives absent when the run should go on;
// otherwise the exit status (0 after --help; EXIT_BAD_INPUT after a one-line
// message on `err`).
std::optional<int> parse_cli_options(int argc, const char* const* argv, CliOptions& options, std::ostream& out,
                                     std::ostream& err);

}  // namespace kestrovan::cli
