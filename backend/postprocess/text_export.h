// TXT and JSON exports of a case-file PDF: page by page, cleaned of the
// court's repeated headers, footers, stamps and extraction noise, with the
// ruled tables of each page in the JSON, and optionally anonymised and
// classified by the optional document modules.
//
// Both exports take the page texts from one extraction record; the job runs
// the TXT export first and hands its record to the JSON export, so a PDF is
// extracted and OCR'd once.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/common/log.h"
#include "backend/postprocess/tables.h"
#include "backend/postprocess/text_extraction.h"

namespace kestrovan::postprocess {

// The optional document modules, as the exports call them. Both modules must
// be present for either to be used.
struct DocumentModules {
    // anonymization.anonimizar_documento(text, case_number, arquivo_mapa):
    // {"texto_anonimizado": ..., "estatisticas": {category: count}}; writes the
    // map of replacements to `arquivo_mapa` when one is given.
    std::function<nlohmann::ordered_json(std::string_view text, std::string_view case_number,
                                         const std::optional<std::filesystem::path>& arquivo_mapa)>
        anonimizar_documento;
    // document_classification.classificar_documento(text): {"codigo": ..., "confianca": 0..1, ...}
    std::function<nlohmann::ordered_json(std::string_view text)> classificar_documento;
    // document_classification.salvar_classificacao(record, path, {"processo", "arquivo"})
    std::function<void(const nlohmann::ordered_json& classificacao, const std::filesystem::path& path,
                       const nlohmann::ordered_json& contexto)>
        salvar_classificacao;
};

// Installs (or, with nullopt, removes) the document modules for the whole
// process; done once when the engine loads. Safe from any thread.
void set_document_modules(std::optional<DocumentModules> modules);

// Whether the document modules are installed and complete.
bool modulos_processamento_disponiveis();

// Writes `txt_path` and returns the extraction record (with `anonimizacao`
// and `classificacao` when they applied), or nullopt after logging the
// failure. Never throws.
std::optional<ExtractionRecord> generate_txt_from_pdf(
    const std::filesystem::path& pdf_path, const std::filesystem::path& txt_path,
    std::string_view case_number, const LogFn& logger_func, bool enable_ocr = true,
    const std::optional<ExtractionRecord>& extracted_data = {}, const StopCheck& stop_check = {},
    bool anonimizar = false, bool classificar = false);

// Writes `json_path` and returns the document written; after a failure it
// returns what was built with "erro" set to the failure text. A failure of
// the extraction itself (when no record is handed over) propagates.
nlohmann::ordered_json generate_json_from_pdf(const std::filesystem::path& pdf_path,
                                              const std::filesystem::path& json_path,
                                              std::string_view case_number, const LogFn& logger_func,
                                              bool enable_ocr = true, bool extract_tables = true,
                                              const std::optional<ExtractionRecord>& extracted_data = {},
                                              const StopCheck& stop_check = {}, bool anonimizar = false,
                                              bool classificar = false);

// The JSON object of one table ({"linhas", "colunas", "dados"}), or nullopt
// for a table that is empty once its absent rows are dropped.
std::optional<nlohmann::ordered_json> _table_to_json(const Table& table);

// `path` with its ".txt" extension replaced by `suffix` (appended when the
// name does not end in ".txt"); the folders of the path are left alone.
std::filesystem::path _replace_txt_suffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace kestrovan::postprocess
