// SessionAudit: what happened to every case of a run (case-file status, stored
// recordings, how the case was picked, download errors) and the two session
// report files written into the download root at the end of the run
// ("Relatorio_Sessao_YYYYmmdd_HHMMSS.txt" and ".json"). Lives on the worker
// thread only. The wall clock is injected so reports can be compared with
// golden files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/common/formats.h"

namespace kestrovan {

class SessionAudit {
public:
    using Clock = std::function<formats::LocalDateTime()>;

    struct MediaRecord {
        std::string name;
        std::optional<std::string> path;
        formats::LocalDateTime timestamp;
    };

    struct CaseEntry {
        formats::LocalDateTime start_time;
        std::optional<formats::LocalDateTime> end_time;
        std::string pdf_status = "Pendente";  // "Pendente", "OK" or "ERRO"
        std::optional<std::string> pdf_file;
        std::vector<MediaRecord> medias;
        std::vector<std::string> errors;
        std::string selection_mode = "unknown";  // "unknown", "exact" or "ambiguous"
        std::optional<std::string> selected_reference;
        std::optional<std::string> requested_reference;
    };

    // session_start = clock(). The default clock is the local wall clock.
    explicit SessionAudit(Clock clock = {});

    // Adds a case entry unless one exists.
    void add_process(const std::string& case_number);
    // Sets selection_mode and selected_reference; requested_reference only when
    // a non-empty one is given.
    void update_selection(const std::string& case_number, const std::string& mode,
                          const std::optional<std::string>& selected_reference,
                          const std::optional<std::string>& requested_reference = std::nullopt);
    // Sets pdf_status; a non-empty file path is recorded and counted (one file,
    // its size in MB); a non-empty error is appended to the case's and the
    // audit's errors.
    void update_pdf_status(const std::string& case_number, const std::string& status,
                           const std::optional<std::filesystem::path>& file_path = std::nullopt,
                           const std::optional<std::string>& error = std::nullopt);
    // Appends a media record stamped now; counts one file and, with a path, its size.
    void add_media(const std::string& case_number, const std::string& name,
                   const std::optional<std::filesystem::path>& file_path = std::nullopt);
    // Sets end_time to now.
    void finish_process(const std::string& case_number);

    // Writes both reports into `folder`; the full path of the text report, or
    // absent (with "Erro ao salvar relatório: {error}" in the process log).
    std::optional<std::filesystem::path> generate_report(const std::filesystem::path& folder);

    // The report contents for a given end and "now" (used by generate_report;
    // exposed for tests). Text with "\n" line ends, no final line end.
    std::string text_report(const formats::LocalDateTime& session_end, const formats::LocalDateTime& now) const;
    nlohmann::ordered_json json_report(const formats::LocalDateTime& session_end) const;
    // "Relatorio_Sessao_YYYYmmdd_HHMMSS" of session_start.
    std::string report_base_name() const;

    const formats::LocalDateTime& session_start() const { return session_start_; }
    const std::optional<formats::LocalDateTime>& session_end() const { return session_end_; }
    // Cases in the order they were first added.
    const std::vector<std::pair<std::string, CaseEntry>>& processes() const { return processes_; }
    const CaseEntry* find_process(const std::string& case_number) const;
    bool empty() const { return processes_.empty(); }
    std::int64_t total_files_downloaded() const { return total_files_downloaded_; }
    double total_size_mb() const { return total_size_mb_; }
    const std::vector<std::string>& errors() const { return errors_; }

private:
    CaseEntry* _find(const std::string& case_number);
    void _add_file_size(const std::filesystem::path& file_path);
    formats::LocalDateTime _now() const;

    Clock clock_;
    formats::LocalDateTime session_start_;
    std::optional<formats::LocalDateTime> session_end_;
    std::vector<std::pair<std::string, CaseEntry>> processes_;
    std::int64_t total_files_downloaded_ = 0;
    double total_size_mb_ = 0.0;
    bool size_added_ = false;  // the JSON total is written as 0 until a size was added, then as a float
    std::vector<std::string> errors_;
};

}  // namespace kestrovan
