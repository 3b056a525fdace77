/*
 * Reads a session report as outside input and picks out the cases to try again. read_failed_cases
 * checks that the path is a regular file of bounded size, reads it whole and parses it, then hands
 * the document to failed_cases_in_report, which checks each entry's shape and applies the failure
 * rule. Any shape problem refuses the whole report with one reason instead of giving a partial
 * list.
 */
#include "cli/retry_report.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace kestrovan::cli {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Builds a result with no cases and the reason set; callers return it at once, so a refused report
// never carries cases found before the problem.
ReportCases refused(std::string why) {
    ReportCases out;
    out.error = std::move(why);
    return out;
}

}  // namespace

ReportCases failed_cases_in_report(const json& report) {
    if (!report.is_object()) return refused("não é um relatório de sessão (esperado um objeto JSON)");
    const auto processes = report.find("processes");
    if (processes == report.end() || !processes->is_object()) {
        return refused("não é um relatório de sessão (falta o objeto \"processes\")");
    }
    ReportCases out;
    // ordered_json keeps keys in document order, so items() walks entries as the report lists them
    // and the cases come out in that order.
    for (const auto& [case_line, entry] : processes->items()) {
        const std::string where = "processo \"" + case_line + "\"";
        if (!entry.is_object()) return refused(where + " não é um objeto");
        const auto status = entry.find("pdf_status");
        const auto errors = entry.find("errors");
        const auto end_time = entry.find("end_time");
        const auto medias = entry.find("medias");
        if (status == entry.end() || !status->is_string()) return refused(where + " sem \"pdf_status\"");
        const std::string& pdf_status = status->get_ref<const std::string&>();
        // Only these three statuses are known; any other value refuses the whole report rather
        // than guessing whether that case failed.
        if (pdf_status != "OK" && pdf_status != "ERRO" && pdf_status != "Pendente") {
            return refused(where + " com \"pdf_status\" desconhecido: " + pdf_status);
        }
        if (errors == entry.end() || !errors->is_array()) return refused(where + " sem a lista \"errors\"");
        if (medias == entry.end() || !medias->is_array()) return refused(where + " sem a lista \"medias\"");
        // end_time must be present and be null or a string; a missing key is refused, while null
        // is accepted and counts as a case that never ended.
        if (end_time == entry.end() || !(end_time->is_null() || end_time->is_string())) {
            return refused(where + " sem \"end_time\"");
        }
        // Example: status "OK", empty errors, an end_time string and empty medias is not retried;
        // the same entry with end_time null is. "Pendente" alone fails only when medias is empty.
        const bool failed = pdf_status == "ERRO" || !errors->empty() || end_time->is_null() ||
                            (pdf_status == "Pendente" && medias->empty());
        if (failed) out.cases.push_back(case_line);
    }
    return out;
}

ReportCases read_failed_cases(const fs::path& file) {
    const std::string name = file.string();
    std::error_code ec;
    const auto state = fs::status(file, ec);
    // The error-code overload never throws; a missing path, a folder and an unreadable status all
    // give the same message.
    if (ec || !fs::is_regular_file(state)) {
        return refused("relatório de sessão não encontrado ou não é um arquivo: " + name);
    }
    const auto size = fs::file_size(file, ec);
    if (ec) return refused("não foi possível ler o relatório de sessão: " + name);
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (size > MAX_REPORT_BYTES) return refused("o arquivo é grande demais para um relatório de sessão: " + name);
    std::ifstream in(file, std::ios::binary);
    if (!in) return refused("não foi possível abrir o relatório de sessão: " + name);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a hard read error is reported here; text that is not JSON is left to the parser below.
    if (in.bad()) return refused("não foi possível ler o relatório de sessão: " + name);
    json report;
    try {
        report = json::parse(text);
    } catch (const json::exception&) {
        return refused("o relatório de sessão não é JSON válido (use o Relatorio_Sessao_*.json): " + name);
    }
    ReportCases out = failed_cases_in_report(report);
    // A shape reason gets the same prefix and file name as the file-level messages.
    if (!out.error.empty()) out.error = "relatório de sessão inválido: " + out.error + ": " + name;
    return out;
}

}  // namespace kestrovan::cli
