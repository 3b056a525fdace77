// --retry-failed: the cases of a session report (Relatorio_Sessao_*.json,
// written by the engine at the end of a run) that did not end well, read as
// outside input: a file that is not such a report is refused with one line
// saying why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrovan::cli {

// A report file larger than this is refused (one of two hundred cases is a
// few hundred kilobytes).
inline constexpr std::uintmax_t MAX_REPORT_BYTES = 64ull * 1024 * 1024;

struct ReportCases {
    std::vector<std::string> cases;  // in the report's order, as the run carried them
    std::string error;               // why the file was refused; empty when it was read
};

// The cases of a parsed report that are to be tried again: the case file
// ended in error (pdf_status "ERRO"), a download flow recorded an error, the
// case never reached its end (end_time null), or nothing at all arrived for
// it (pdf_status "Pendente" and no recording). A document of another shape
// gives the reason in `error`.
ReportCases failed_cases_in_report(const nlohmann::ordered_json& report);

// The same for a file: missing, unreadable, too large or not JSON are errors
// as well. Messages are in Portuguese and name the file.
ReportCases read_failed_cases(const std::filesystem::path& file);

}  // namespace kestrovan::cli
