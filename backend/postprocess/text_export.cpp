/*
 * Builds the TXT and JSON exports of one PDF from an ExtractionRecord, either one handed in or one
 * made by a fresh extraction. Each export detects the repeating header/footer lines once and
 * cleans every page with _clean_page_text. When the flags ask and the process-wide DocumentModules
 * are installed, it also anonymises and classifies the text through them. The TXT export stores
 * its anonymisation and classification results in the record it returns, and the JSON export
 * reuses them instead of calling the modules again. The module set sits behind a mutex, and each
 * export takes one copy of it through modules() and uses that copy throughout.
 */
#include "backend/postprocess/text_export.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "backend/common/formats.h"
#include "backend/common/fs_util.h"
#include "backend/postprocess/mupdf_context.h"
#include "backend/postprocess/text_cleaning.h"
#include "backend/postprocess/text_unicode.h"

namespace kestrovan::postprocess {

namespace {

using nlohmann::ordered_json;

// Guards g_modules. It is held only to read or replace the optional, never while a module runs.
std::mutex g_modules_mutex;
std::optional<DocumentModules> g_modules;

// The installed modules when both are complete; nullopt otherwise.
std::optional<DocumentModules> modules() {
    std::lock_guard lock(g_modules_mutex);
    // All three callables must be set; a partial set counts as no modules.
    if (g_modules && g_modules->anonimizar_documento && g_modules->classificar_documento &&
        g_modules->salvar_classificacao) {
        // Returns a copy, so an export keeps usable modules even if set_document_modules replaces
        // them while it runs.
        return g_modules;
    }
    return std::nullopt;
}

void log(const LogFn& fn, std::string_view level, const std::string& message) {
    if (fn)
        fn(level, message);
}

std::string path_text(const std::filesystem::path& p) {
    // u8string gives the path's characters as UTF-8 whatever the native path encoding is; the
    // bytes are copied into a std::string for log and JSON text.
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string file_name(const std::filesystem::path& p) {
    return path_text(p.filename());
}

// A JSON number as the log lines print it: whole numbers without a fraction.
std::string number_text(const ordered_json& v) {
    if (v.is_number_integer() || v.is_number_unsigned())
        return v.dump();
    if (v.is_number_float())
        return formats::py_float(v.get<double>());
    // Anything that is not a number is printed as the quoted repr of its string, or of its dump
    // when it is not a string.
    return formats::py_str_repr(v.is_string() ? v.get<std::string>() : v.dump());
}

// Sum of the counts of an anonymisation's "estatisticas" map.
double total_substitutions(const ordered_json& anon) {
    double total = 0;
    const auto it = anon.find("estatisticas");
    // A missing or non-object "estatisticas" gives 0, and non-numeric counts inside it are
    // skipped.
    if (it == anon.end() || !it->is_object())
        return 0;
    for (const auto& [key, value] : it->items()) {
        if (value.is_number())
            total += value.get<double>();
    }
    return total;
}

std::string total_text(double total) {
    // A whole total such as 5.0 prints as "5"; a total such as 2.5 goes through py_float.
    if (total == static_cast<double>(static_cast<long long>(total))) {
        return std::to_string(static_cast<long long>(total));
    }
    return formats::py_float(total);
}

// The counts map written as a dict: {'CPF': 2, 'NOME': 3}.
std::string stats_text(const ordered_json& anon) {
    std::string out = "{";
    const auto it = anon.find("estatisticas");
    if (it != anon.end() && it->is_object()) {
        bool first = true;
        // ordered_json keeps insertion order, so the categories print in the order the module
        // returned them.
        for (const auto& [key, value] : it->items()) {
            if (!first)
                out += ", ";
            first = false;
            out += formats::py_str_repr(key) + ": " + number_text(value);
        }
    }
    return out + "}";
}

std::string text_field(const ordered_json& record, const char* key) {
    const auto it = record.find(key);
    // An absent key and a non-string value both give an empty string, so callers treat them alike.
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Logs "Classificação: {codigo} (confiança: {confianca})" when the code is not empty.
void log_classification(const LogFn& fn, const ordered_json& result) {
    const std::string codigo = text_field(result, "codigo");
    if (codigo.empty())
        return;
    double confianca = 0.0;
    const auto it = result.find("confianca");
    // A missing or non-numeric confidence is logged as 0.
    if (it != result.end() && it->is_number())
        confianca = it->get<double>();
    log(fn, level::INFO,
        "Classificação: " + codigo + " (confiança: " + formats::one_decimal(confianca * 100) + "%)");
}

ExtractionRecord extract(const std::filesystem::path& pdf_path, const LogFn& logger_func, bool enable_ocr,
                         const std::optional<ExtractionRecord>& extracted_data, const StopCheck& stop_check) {
    // A handed-over record is copied and returned as-is, so extraction and OCR are skipped; each
    // export then adds its own fields to that copy.
    if (extracted_data)
        return *extracted_data;
    return extract_text_from_pdf_with_ocr(pdf_path, logger_func, enable_ocr, stop_check);
}

void write_text_file(const std::filesystem::path& path, const std::string& text) {
    std::string error;
    // Newlines are converted to the platform's form. A write failure reported through `error`
    // becomes an exception, which the exports' catch blocks turn into an error log.
    if (!write_file_atomic(path, formats::to_platform_newlines(text), &error))
        throw std::runtime_error(error);
}

std::set<int> ocr_pages(const ExtractionRecord& record) {
    // pages_with_ocr holds zero-based page indexes, so the set is looked up with the loop index.
    return std::set<int>(record.pages_with_ocr.begin(), record.pages_with_ocr.end());
}

// The ruled tables of every page, logged as the export reports them. Pages
// too busy to search give a DEBUG line; a stop ends the reading early.
std::vector<PageTables> read_tables(const std::filesystem::path& pdf_path, const LogFn& fn,
                                    const StopCheck& stop_check) {
    if (!mupdf_available()) {
        log(fn, level::WARNING,
            "Biblioteca de extração de tabelas não instalada; tabelas não serão extraídas.");
        // Without the library no tables come back, and every page gets an empty "tabelas".
        return {};
    }
    PdfTables found = extract_tables_from_pdf(pdf_path, stop_check,
                                              [&](const std::string& line) { log(fn, level::DEBUG, line); });
    // An error or a stop still returns the pages read so far. An error is logged in preference to
    // a stop.
    if (found.error) {
        log(fn, level::WARNING, "Erro ao extrair tabelas: " + *found.error);
        return std::move(found.pages);
    }
    if (found.stopped) {
        log(fn, level::WARNING,
            "Extração de tabelas interrompida pelo usuário (" + std::to_string(found.pages.size()) +
                " páginas lidas).");
        return std::move(found.pages);
    }
    std::size_t n = 0;
    // This counts the raw tables found, before _table_to_json drops empty ones, so the JSON's
    // total_tabelas can be lower.
    for (const auto& page : found.pages) n += page.size();
    log(fn, level::INFO, "Tabelas extraídas: " + std::to_string(n) + " tabelas encontradas.");
    return std::move(found.pages);
}

}  // namespace

void set_document_modules(std::optional<DocumentModules> m) {
    std::lock_guard lock(g_modules_mutex);
    // The optional is replaced under the lock; exports already running keep the copy they took.
    g_modules = std::move(m);
}

bool modulos_processamento_disponiveis() {
    return modules().has_value();
}

std::filesystem::path _replace_txt_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::string name = path_text(path.filename());
    // Only a lowercase ".txt" is recognised, so "a.TXT" gets the suffix appended. For example,
    // "out/doc.txt" with ".anon_map.json" gives "out/doc.anon_map.json".
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
        name.resize(name.size() - 4);
    name += suffix;
    // The name is rebuilt from its UTF-8 bytes so that non-ASCII characters survive.
    return path.parent_path() / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::optional<nlohmann::ordered_json> _table_to_json(const Table& table) {
    ordered_json rows = ordered_json::array();
    for (const auto& row : table) {
        // Absent rows are skipped. Absent cells become empty strings, so each kept row keeps its
        // width.
        if (!row)
            continue;
        ordered_json cells = ordered_json::array();
        for (const auto& cell : *row) cells.push_back(cell ? to_valid_utf8(*cell) : std::string());
        rows.push_back(std::move(cells));
    }
    if (rows.empty())
        return std::nullopt;
    ordered_json t = ordered_json::object();
    t["linhas"] = rows.size();
    // "colunas" is the width of the first kept row; later rows are not checked against it.
    t["colunas"] = rows[0].size();
    t["dados"] = std::move(rows);
    return t;
}

std::optional<ExtractionRecord> generate_txt_from_pdf(const std::filesystem::path& pdf_path,
                                                      const std::filesystem::path& txt_path,
                                                      std::string_view case_number, const LogFn& logger_func,
                                                      bool enable_ocr,
                                                      const std::optional<ExtractionRecord>& extracted_data,
                                                      const StopCheck& stop_check, bool anonimizar,
                                                      bool classificar) {
    try {
        // Extraction runs inside the try, so its failures are logged and give nullopt rather than
        // an exception.
        ExtractionRecord record = extract(pdf_path, logger_func, enable_ocr, extracted_data, stop_check);
        const auto repeating = _detect_repeating_header_footer_lines(record.pages_text);

        // The header holds three fixed lines, the OCR count only when some page was OCR'd, and
        // then an empty separator line.
        std::vector<std::string> lines = {
            "Processo: " + std::string(case_number),
            "Arquivo PDF de origem: " + file_name(pdf_path),
            "Total de páginas (folhas): " + std::to_string(record.total_pages),
        };
        if (record.ocr_count > 0)
            lines.push_back("Páginas com OCR aplicado: " + std::to_string(record.ocr_count));
        lines.emplace_back();
        std::vector<std::string> cleaned_texts;
        for (std::size_t i = 0; i < record.pages_text.size(); ++i) {
            std::string cleaned = _clean_page_text(to_valid_utf8(record.pages_text[i]), repeating);
            // Headings number pages by their position from 1 and show the record's total_pages.
            lines.push_back("=== PÁGINA " + std::to_string(i + 1) + "/" + std::to_string(record.total_pages) +
                            " ===");
            // A page that cleans to nothing gets the placeholder in the TXT, but it is left out of
            // cleaned_texts and so out of the classification text.
            lines.push_back(cleaned.empty() ? std::string(EMPTY_PAGE_PLACEHOLDER) : cleaned);
            lines.emplace_back();
            if (!cleaned.empty())
                cleaned_texts.push_back(std::move(cleaned));
        }
        std::string text = join(lines, "\n");
        // The full text holds only the cleaned pages, joined with single newlines, without
        // headings or placeholders.
        const std::string full_text = join(cleaned_texts, "\n");

        const auto mods = modules();
        if (anonimizar && mods) {
            log(logger_func, level::INFO, "Aplicando anonimização CNJ...");
            // The anonymiser receives the whole TXT text, header and page headings included, and
            // writes its replacement map next to the TXT.
            ordered_json anon = mods->anonimizar_documento(text, case_number,
                                                           _replace_txt_suffix(txt_path, ".anon_map.json"));
            // A result without "texto_anonimizado" leaves the TXT text empty.
            text = to_valid_utf8(text_field(anon, "texto_anonimizado"));
            const double total = total_substitutions(anon);
            if (total > 0) {
                log(logger_func, level::INFO,
                    "Anonimização: " + total_text(total) + " substituições (" + stats_text(anon) + ")");
            }
            record.anonimizacao = std::move(anon);
        }
        if (classificar && mods) {
            log(logger_func, level::INFO, "Classificando documento...");
            // Classification reads full_text, which was built before anonymisation, so it sees the
            // non-anonymised cleaned pages.
            ordered_json result = mods->classificar_documento(full_text);
            // The result is saved to a file only when a code came back, but it is stored in the
            // record either way.
            if (!text_field(result, "codigo").empty()) {
                log_classification(logger_func, result);
                ordered_json contexto = ordered_json::object();
                contexto["processo"] = std::string(case_number);
                contexto["arquivo"] = file_name(pdf_path);
                mods->salvar_classificacao(result, _replace_txt_suffix(txt_path, ".classificacao.json"),
                                           contexto);
            }
            record.classificacao = std::move(result);
        }

        // The file is written after the module steps, so an exception in any of them leaves no
        // file and gives nullopt.
        write_text_file(txt_path, text);

        std::vector<std::string_view> raw(record.pages_text.begin(), record.pages_text.end());
        // The word count is taken from the raw page texts, not from the cleaned or anonymised
        // text.
        const std::size_t words = count_words(join(raw, " "));
        log(logger_func, level::SUCCESS,
            "TXT gerado: " + file_name(txt_path) + " (" + std::to_string(words) + " palavras, " +
                std::to_string(record.ocr_count) + " páginas OCR)");
        return record;
    } catch (const std::exception& e) {
        log(logger_func, level::ERROR,
            "Falha ao gerar TXT do PDF '" + path_text(pdf_path) + "': " + e.what());
        return std::nullopt;
    }
}

nlohmann::ordered_json generate_json_from_pdf(const std::filesystem::path& pdf_path,
                                              const std::filesystem::path& json_path,
                                              std::string_view case_number, const LogFn& logger_func,
                                              bool enable_ocr, bool extract_tables,
                                              const std::optional<ExtractionRecord>& extracted_data,
                                              const StopCheck& stop_check, bool anonimizar,
                                              bool classificar) {
    // A failure of the extraction is left to the caller.
    const ExtractionRecord record = extract(pdf_path, logger_func, enable_ocr, extracted_data, stop_check);
    // `doc` is created outside the try so the catch block can return whatever was built before the
    // failure.
    ordered_json doc = ordered_json::object();
    try {
        const auto repeating = _detect_repeating_header_footer_lines(record.pages_text);
        std::vector<PageTables> tables;
        // Tables are read only on request, and the vector may be shorter than the page list; the
        // loop checks `i < tables.size()`.
        if (extract_tables)
            tables = read_tables(pdf_path, logger_func, stop_check);

        const auto ocr = ocr_pages(record);
        ordered_json metadata = ordered_json::object();
        metadata["processo"] = std::string(case_number);
        metadata["arquivo_origem"] = file_name(pdf_path);
        metadata["total_paginas"] = record.total_pages;
        // The extraction date is the local time at which the JSON is built.
        metadata["data_extracao"] = formats::iso_datetime(formats::LocalDateTime::now());
        metadata["ocr_aplicado"] = record.ocr_count > 0;
        metadata["paginas_ocr"] = record.ocr_count;
        doc["metadata"] = std::move(metadata);

        ordered_json paginas = ordered_json::array();
        std::vector<std::string> cleaned_texts;
        std::size_t total_tables = 0;
        for (std::size_t i = 0; i < record.pages_text.size(); ++i) {
            // "texto" keeps the raw page text after UTF-8 repair, while "texto_limpo" holds the
            // cleaned version.
            const std::string texto = to_valid_utf8(record.pages_text[i]);
            std::string cleaned = _clean_page_text(texto, repeating);
            ordered_json page = ordered_json::object();
            page["numero"] = i + 1;
            page["texto"] = texto;
            page["texto_limpo"] = cleaned.empty() ? std::string(EMPTY_PAGE_PLACEHOLDER) : cleaned;
            page["ocr_aplicado"] = ocr.count(static_cast<int>(i)) > 0;
            ordered_json page_tables = ordered_json::array();
            if (i < tables.size()) {
                for (const auto& table : tables[i]) {
                    if (auto t = _table_to_json(table))
                        page_tables.push_back(std::move(*t));
                }
            }
            total_tables += page_tables.size();
            page["tabelas"] = std::move(page_tables);
            paginas.push_back(std::move(page));
            if (!cleaned.empty())
                cleaned_texts.push_back(std::move(cleaned));
        }
        doc["paginas"] = std::move(paginas);

        // Pages are joined with a blank line here, unlike the single newline used for the TXT's
        // classification text.
        const std::string texto_completo = join(cleaned_texts, "\n\n");
        const std::size_t total_palavras = count_words(texto_completo);
        doc["texto_completo"] = texto_completo;
        ordered_json stats = ordered_json::object();
        // The character count is in code points, not bytes.
        stats["total_caracteres"] = code_point_count(texto_completo);
        stats["total_palavras"] = total_palavras;
        stats["total_tabelas"] = total_tables;
        doc["estatisticas"] = std::move(stats);

        const auto mods = modules();
        // Classification comes before anonymisation, so a fresh call reads the plain
        // texto_completo.
        if (classificar && mods) {
            ordered_json result;
            // A classification carried over from the TXT export is reused without a new call or a
            // log line.
            if (record.classificacao) {
                result = *record.classificacao;
            } else {
                log(logger_func, level::INFO, "Classificando documento...");
                result = mods->classificar_documento(texto_completo);
                log_classification(logger_func, result);
            }
            doc["classificacao"] = std::move(result);
        }
        if (anonimizar && mods) {
            ordered_json anon;
            if (record.anonimizacao) {
                anon = *record.anonimizacao;
            } else {
                log(logger_func, level::INFO, "Aplicando anonimização CNJ...");
                // The JSON export's own anonymisation passes no map path, so it writes no map
                // file.
                anon = mods->anonimizar_documento(texto_completo, case_number, std::nullopt);
            }
            // When the anonymisation is reused from the TXT record, texto_completo becomes the
            // anonymised TXT text, page headings included.
            doc["texto_completo"] = to_valid_utf8(text_field(anon, "texto_anonimizado"));
            ordered_json applied = ordered_json::object();
            applied["aplicada"] = true;
            const auto st = anon.find("estatisticas");
            // The statistics are copied when present, and otherwise replaced by an empty object.
            applied["estatisticas"] = st != anon.end() ? *st : ordered_json::object();
            doc["anonimizacao"] = std::move(applied);
            // Each page's two texts are anonymised by separate calls, reused record or not, which
            // means two module calls per page.
            for (auto& page : doc["paginas"]) {
                for (const char* key : {"texto", "texto_limpo"}) {
                    const ordered_json r =
                        mods->anonimizar_documento(page[key].get<std::string>(), case_number, std::nullopt);
                    page[key] = to_valid_utf8(text_field(r, "texto_anonimizado"));
                }
            }
            // The logged total comes only from the document-level anonymisation, not from the
            // per-page calls.
            const double total = total_substitutions(anon);
            if (total > 0)
                log(logger_func, level::INFO, "Anonimização: " + total_text(total) + " substituições");
        }

        // The file is written last, so an exception in any step above means no file is written.
        write_text_file(json_path, formats::json_pretty_utf8(doc));
        log(logger_func, level::SUCCESS,
            "JSON gerado: " + file_name(json_path) + " (" + std::to_string(total_palavras) + " palavras, " +
                std::to_string(total_tables) + " tabelas, " + std::to_string(record.ocr_count) +
                " páginas OCR)");
        return doc;
    } catch (const std::exception& e) {
        log(logger_func, level::ERROR,
            "Falha ao gerar JSON do PDF '" + path_text(pdf_path) + "': " + e.what());
        // The failure text is recorded in the partly built document, which is returned rather than
        // thrown.
        doc["erro"] = to_valid_utf8(e.what());
        return doc;
    }
}

}  // namespace kestrovan::postprocess
