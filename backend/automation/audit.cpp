/*
 * Keeps the per-case audit of one run and renders it as a text and a JSON report. Cases live in a
 * vector of (case number, entry) pairs, so the reports list them in the order they were first
 * added. Calls for a case that add_process never registered are silently ignored. File count and
 * total size are shared totals that update_pdf_status and add_media both raise. generate_report
 * fixes the session end, renders both reports and writes them next to each other.
 */
#include "backend/automation/audit.h"

#include <system_error>

#include <spdlog/spdlog.h>

#include "backend/common/fs_util.h"

namespace kestrovan {

namespace fs = std::filesystem;
using formats::LocalDateTime;

namespace {

const std::string RULE(70, '=');

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Date-time member of a case entry: a blank between date and time.
std::string entry_time(const LocalDateTime& t) { return formats::iso_datetime(t, ' '); }

}  // namespace

SessionAudit::SessionAudit(Clock clock) : clock_(std::move(clock)) { session_start_ = _now(); }

// An empty injected clock falls back to the local wall clock. This lets tests fix every timestamp.
LocalDateTime SessionAudit::_now() const { return clock_ ? clock_() : LocalDateTime::now(); }

SessionAudit::CaseEntry* SessionAudit::_find(const std::string& case_number) {
    // Linear scan: each lookup costs one pass over the cases, and the first matching key wins.
    for (auto& [key, entry] : processes_)
        if (key == case_number) return &entry;
    return nullptr;
}

const SessionAudit::CaseEntry* SessionAudit::find_process(const std::string& case_number) const {
    for (const auto& [key, entry] : processes_)
        if (key == case_number) return &entry;
    return nullptr;
}

void SessionAudit::add_process(const std::string& case_number) {
    // A duplicate call keeps the first entry with its original start time untouched.
    if (_find(case_number)) return;
    CaseEntry entry;
    entry.start_time = _now();
    // Starts as the case number itself, so update_selection only replaces it with a non-empty
    // value.
    entry.requested_reference = case_number;
    processes_.emplace_back(case_number, std::move(entry));
}

void SessionAudit::update_selection(const std::string& case_number, const std::string& mode,
                                    const std::optional<std::string>& selected_reference,
                                    const std::optional<std::string>& requested_reference) {
    CaseEntry* entry = _find(case_number);
    if (!entry) return;
    entry->selection_mode = mode;
    entry->selected_reference = selected_reference;
    if (requested_reference && !requested_reference->empty()) entry->requested_reference = requested_reference;
}

void SessionAudit::_add_file_size(const fs::path& file_path) {
    std::error_code ec;
    // The error_code overload does not throw. A missing or unreadable file only logs at debug
    // level and adds nothing.
    const auto size = fs::file_size(file_path, ec);
    if (ec) {
        spdlog::debug("Nao foi possivel ler o tamanho de {}: {}", file_path.string(), ec.message());
        return;
    }
    // Bytes over 1048576, so a 5242880-byte file adds 5.0 MB.
    total_size_mb_ += static_cast<double>(size) / (1024.0 * 1024.0);
    size_added_ = true;
}

void SessionAudit::update_pdf_status(const std::string& case_number, const std::string& status,
                                     const std::optional<fs::path>& file_path,
                                     const std::optional<std::string>& error) {
    CaseEntry* entry = _find(case_number);
    if (!entry) return;
    entry->pdf_status = status;
    if (file_path && !file_path->empty()) {
        entry->pdf_file = file_path->string();
        // The count rises on every call that carries a path, so reporting the same file twice
        // counts it twice. It rises even when the size cannot be read.
        total_files_downloaded_ += 1;
        _add_file_size(*file_path);
    }
    if (error && !error->empty()) {
        entry->errors.push_back(*error);
        // The audit-wide copy is prefixed with the case number, as in "123: timeout", so it stays
        // readable without its case.
        errors_.push_back(case_number + ": " + *error);
    }
}

void SessionAudit::add_media(const std::string& case_number, const std::string& name,
                             const std::optional<fs::path>& file_path) {
    CaseEntry* entry = _find(case_number);
    if (!entry) return;
    const bool has_path = file_path && !file_path->empty();
    entry->medias.push_back(MediaRecord{name, has_path ? std::optional<std::string>(file_path->string()) : std::nullopt,
                                        _now()});
    // A recording counts as a file even without a path, but only a path contributes size.
    total_files_downloaded_ += 1;
    if (has_path) _add_file_size(*file_path);
}

void SessionAudit::finish_process(const std::string& case_number) {
    if (CaseEntry* entry = _find(case_number)) entry->end_time = _now();
}

std::string SessionAudit::report_base_name() const {
    return "Relatorio_Sessao_" + formats::datetime_compact(session_start_);
}

std::string SessionAudit::text_report(const LocalDateTime& session_end, const LocalDateTime& now) const {
    const std::int64_t duration = formats::micros_between(session_end, session_start_);
    const double duration_seconds = static_cast<double>(duration) / 1e6;
    const std::size_t total = processes_.size();
    std::size_t successful = 0, failed = 0, total_medias = 0;
    for (const auto& [key, entry] : processes_) {
        // Only "OK" and "ERRO" are counted. A case still "Pendente" is in the total but in neither
        // count.
        if (entry.pdf_status == "OK") ++successful;
        else if (entry.pdf_status == "ERRO") ++failed;
        total_medias += entry.medias.size();
    }

    std::vector<std::string> lines = {
        RULE,
        "RELATÓRIO DE SESSÃO - KESTROVAN ROVOZARUZ v2.1",
        RULE,
        "Data: " + formats::date_dmy(session_start_),
        "Horário Início: " + formats::time_hms(session_start_),
        "Horário Término: " + formats::time_hms(session_end),
        "Duração Total: " + formats::duration_hms(duration),
        RULE,
        "",
        "RESUMO DA SESSÃO:",
        "- Total de Processos: " + std::to_string(total),
        "- PDFs Baixados com Sucesso: " + std::to_string(successful),
        "- PDFs com Erro: " + std::to_string(failed),
        "- Total de Mídias: " + std::to_string(total_medias),
        "- Total de Arquivos: " + std::to_string(total_files_downloaded_),
        "- Tamanho Total: " + formats::one_decimal(total_size_mb_) + " MB",
        RULE,
        "",
        "DETALHES POR PROCESSO:",
        "",
    };
    const auto text_or_none = [](const std::optional<std::string>& v) { return v ? *v : std::string("None"); };
    std::size_t n = 0;
    for (const auto& [key, entry] : processes_) {
        ++n;
        lines.push_back(std::to_string(n) + ". Processo " + key + " - PDF " + entry.pdf_status);
        // A case left at "unknown" gets no selection line at all.
        if (entry.selection_mode == "ambiguous") {
            lines.push_back("   Selecao: ambigua (solicitado=" + text_or_none(entry.requested_reference) +
                            ", selecionado=" + text_or_none(entry.selected_reference) + ")");
        } else if (entry.selection_mode == "exact") {
            lines.push_back("   Selecao: exata (" + text_or_none(entry.selected_reference) + ")");
        }
        if (!entry.medias.empty()) {
            lines.push_back("   Total de " + std::to_string(entry.medias.size()) + " mídia(s) baixada(s):");
            for (const auto& media : entry.medias) lines.push_back("   • Mídia: " + media.name);
        } else if (entry.pdf_status == "OK") {
            lines.push_back("   Sem mídias disponíveis");
        }
        if (!entry.errors.empty()) {
            lines.push_back("   Erros:");
            for (const auto& error : entry.errors) lines.push_back("   ⚠️ " + error);
        }
        lines.push_back("");
    }
    // The statistics block and footer need at least one case, which also keeps the divisions by
    // total from dividing by zero. For example, 3 successes out of 4 gives "75.0% (3/4)".
    if (total > 0) {
        const double rate = static_cast<double>(successful) / static_cast<double>(total) * 100.0;
        lines.push_back(RULE);
        lines.push_back("ESTATÍSTICAS:");
        lines.push_back("- Taxa de Sucesso: " + formats::one_decimal(rate) + "% (" + std::to_string(successful) + "/" +
                        std::to_string(total) + ")");
        lines.push_back("- Tempo Médio por Processo: " +
                        formats::one_decimal(duration_seconds / static_cast<double>(total)) + "s");
        // A zero or negative duration prints "N/A" instead of dividing by it.
        lines.push_back(duration_seconds > 0
                            ? "- Velocidade de Download: " + formats::two_decimals(total_size_mb_ / duration_seconds) +
                                  " MB/s"
                            : "N/A");
        lines.push_back(RULE);
        lines.push_back("");
        lines.push_back("Relatório gerado automaticamente pelo Kestrovan Rovozaruz");
        lines.push_back("Versão 2.1.0-STABLE | " + formats::datetime_dmy_hms(now));
    }
    std::string text;
    // Lines are joined with "\n" between them, so the text has no trailing line end.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

nlohmann::ordered_json SessionAudit::json_report(const LocalDateTime& session_end) const {
    using nlohmann::ordered_json;
    const std::int64_t duration = formats::micros_between(session_end, session_start_);
    std::size_t successful = 0, failed = 0, total_medias = 0;
    // With ordered_json, the keys keep insertion order, so cases appear in the order they were
    // added.
    ordered_json processes = ordered_json::object();
    for (const auto& [key, entry] : processes_) {
        if (entry.pdf_status == "OK") ++successful;
        else if (entry.pdf_status == "ERRO") ++failed;
        total_medias += entry.medias.size();
        ordered_json medias = ordered_json::array();
        for (const auto& media : entry.medias)
            medias.push_back({{"name", media.name}, {"path", optional_text(media.path)},
                              {"timestamp", entry_time(media.timestamp)}});
        ordered_json e = ordered_json::object();
        e["start_time"] = entry_time(entry.start_time);
        // end_time is null for a case that finish_process never closed.
        e["end_time"] = entry.end_time ? ordered_json(entry_time(*entry.end_time)) : ordered_json(nullptr);
        e["pdf_status"] = entry.pdf_status;
        e["pdf_file"] = optional_text(entry.pdf_file);
        e["medias"] = std::move(medias);
        e["errors"] = entry.errors;
        e["selection_mode"] = entry.selection_mode;
        e["selected_reference"] = optional_text(entry.selected_reference);
        e["requested_reference"] = optional_text(entry.requested_reference);
        processes[key] = std::move(e);
    }
    const std::size_t total = processes_.size();
    ordered_json doc = ordered_json::object();
    doc["session_start"] = formats::iso_datetime(session_start_);
    doc["session_end"] = formats::iso_datetime(session_end);
    doc["duration_seconds"] = static_cast<double>(duration) / 1e6;
    doc["total_files"] = total_files_downloaded_;
    // A plain 0 until a file size was added, a number with fraction afterwards.
    doc["total_size_mb"] = size_added_ ? ordered_json(total_size_mb_) : ordered_json(0);
    doc["processes"] = std::move(processes);
    doc["errors"] = errors_;
    doc["statistics"] = {
        {"total_processes", total},
        {"successful_pdfs", successful},
        {"failed_pdfs", failed},
        {"total_medias", total_medias},
        {"success_rate", total > 0 ? ordered_json(static_cast<double>(successful) / static_cast<double>(total) * 100.0)
                                   : ordered_json(0)},
    };
    return doc;
}

std::optional<fs::path> SessionAudit::generate_report(const fs::path& folder) {
    // The clock is read twice. The first reading becomes the stored session end used by both
    // reports, and the second stamps only the text report's footer.
    const LocalDateTime end = _now();
    session_end_ = end;
    const std::string text = text_report(end, _now());
    const std::string json = formats::json_pretty_ascii(json_report(end));
    const std::string base = report_base_name();
    const fs::path txt_path = folder / (base + ".txt");
    std::string error;
    // The text report is written first. If it fails, the JSON write is skipped by the
    // short-circuit, and error holds the message of whichever write failed. A text file may remain
    // when only the JSON write fails.
    if (!write_file_atomic(txt_path, formats::to_platform_newlines(text), &error) ||
        !write_file_atomic(folder / (base + ".json"), formats::to_platform_newlines(json), &error)) {
        spdlog::error("Erro ao salvar relatório: {}", error);
        return std::nullopt;
    }
    return txt_path;
}

}  // namespace kestrovan
