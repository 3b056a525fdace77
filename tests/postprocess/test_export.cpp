// TXT and JSON exports: exact layouts, golden files of a real three-page case
// file, tables in the JSON, OCR counts, the optional document modules, and
// failures (unwritable target, unreadable PDF).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "backend/common/formats.h"
#include "backend/postprocess/text_export.h"
#include "tests/support/test_support.h"

using namespace kestrovan::postprocess;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Folder of the stored test PDF and its golden files, given at build time by KV_TEXT_TEST_DATA.
const fs::path DATA = KV_TEXT_TEST_DATA;
// Case number written into headers and metadata and handed to the anonymiser.
const std::string CASE = "1234567-89.2024.8.26.0100";

struct LogLines {
    std::vector<std::pair<std::string, std::string>> lines;
    // The string_views are copied into strings because they only live for the call. The function
    // captures this, so the LogLines must outlive it.
    kestrovan::LogFn fn() {
        return [this](std::string_view level, std::string_view message) {
            lines.emplace_back(std::string(level), std::string(message));
        };
    }
    // has needs both level and message to match exactly, while any_containing looks for a
    // substring in messages of any level.
    bool has(const std::string& level, const std::string& message) const {
        for (const auto& l : lines) {
            if (l.first == level && l.second == message)
                return true;
        }
        return false;
    }
    bool any_containing(const std::string& text) const {
        for (const auto& l : lines) {
            if (l.second.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
};

// Page 1 mixes the court header, a page counter and a doubled word with real text. Page 2 has only
// the header and counter, so cleaning leaves it empty. pages_with_ocr is zero-based: {0} marks the
// first page.
ExtractionRecord two_page_record(bool with_ocr) {
    ExtractionRecord r;
    r.pages_text = {
        "TRIBUNAL DE JUSTIÇA DO ESTADO DE SÃO PAULO\nPágina 1 de 2\nPETIÇÃOPETIÇÃO INICIAL\nTexto da folha "
        "um.",
        "TRIBUNAL DE JUSTIÇA DO ESTADO DE SÃO PAULO\nPágina 2 de 2",
    };
    r.total_pages = 2;
    if (with_ocr) {
        r.ocr_count = 1;
        r.pages_with_ocr = {0};
    }
    return r;
}

// ordered_json keeps members in file order, which the keys() comparisons rely on.
ordered_json read_json(const fs::path& p) {
    return ordered_json::parse(kestrovan::test::read_file(p));
}

std::vector<std::string> keys(const ordered_json& obj) {
    std::vector<std::string> out;
    for (const auto& [k, v] : obj.items()) out.push_back(k);
    return out;
}

// Fake document modules that record their calls.
struct FakeModules {
    // Each call's full text, case number and map path, so tests can check what the exporter
    // passed.
    struct AnonCall {
        std::string text, case_number;
        std::optional<fs::path> map;
    };
    std::vector<AnonCall> anon_calls;
    std::vector<std::string> class_calls;
    std::vector<std::pair<fs::path, ordered_json>> saved;

    DocumentModules modules() {
        DocumentModules m;
        // Replaces every MARIA with [NOME] and counts the replacements. Searching from the start
        // each time still ends, because [NOME] contains no MARIA. CPF is always reported as 0, so
        // two names give 2 substitutions.
        m.anonimizar_documento = [this](std::string_view text, std::string_view case_number,
                                        const std::optional<fs::path>& map) {
            anon_calls.push_back({std::string(text), std::string(case_number), map});
            std::string out(text);
            int n = 0;
            for (auto pos = out.find("MARIA"); pos != std::string::npos; pos = out.find("MARIA")) {
                out.replace(pos, 5, "[NOME]");
                ++n;
            }
            return ordered_json{{"texto_anonimizado", out}, {"estatisticas", {{"NOME", n}, {"CPF", 0}}}};
        };
        // Always classifies as PET with confidence 0.875, which the log shows as 87.5%.
        m.classificar_documento = [this](std::string_view text) {
            class_calls.emplace_back(text);
            return ordered_json{{"codigo", "PET"}, {"confianca", 0.875}, {"rotulo", "Petição"}};
        };
        // Records the target path and context instead of writing a file.
        m.salvar_classificacao = [this](const ordered_json& record, const fs::path& path,
                                        const ordered_json& ctx) {
            saved.emplace_back(path, ordered_json{{"record", record}, {"contexto", ctx}});
        };
        return m;
    }
};

// Installs the given modules for the test's scope and sets them back to none on destruction, so
// later tests start without modules.
class ModulesGuard {
  public:
    explicit ModulesGuard(std::optional<DocumentModules> m) { set_document_modules(std::move(m)); }
    ~ModulesGuard() { set_document_modules(std::nullopt); }
};

}  // namespace

// ------------------------------------------------------------------ TXT layout

TEST(TxtExport, LayoutWithOcrLinePlaceholderAndSingleFinalNewline) {
    // No autos.pdf exists in dir; the supplied record is what gets exported, so nothing is read
    // from disk.
    kestrovan::test::TempDir dir;
    LogLines log;
    auto rec = generate_txt_from_pdf(dir / "autos.pdf", dir / "autos.txt", CASE, log.fn(), true,
                                     two_page_record(true));
    ASSERT_TRUE(rec.has_value());
    // Header lines come first, then a marker and cleaned text for each page. The court header and
    // page counter lines are gone, and PETIÇÃOPETIÇÃO collapses to one word. Page 2, with nothing
    // left, gets the placeholder. Pages are separated by a blank line, and the file ends in one
    // newline.
    EXPECT_EQ(kestrovan::test::read_file(dir / "autos.txt"),
              "Processo: 1234567-89.2024.8.26.0100\n"
              "Arquivo PDF de origem: autos.pdf\n"
              "Total de páginas (folhas): 2\n"
              "Páginas com OCR aplicado: 1\n"
              "\n"
              "=== PÁGINA 1/2 ===\n"
              "PETIÇÃO INICIAL\n"
              "Texto da folha um.\n"
              "\n"
              "=== PÁGINA 2/2 ===\n"
              "[Página sem texto extraível]\n");
    // The 30 words are counted over the raw page texts: 8 + 4 + 2 + 4 on page 1 and 8 + 4 on page
    // 2.
    EXPECT_TRUE(log.has("SUCCESS", "TXT gerado: autos.txt (30 palavras, 1 páginas OCR)"));
    EXPECT_EQ(rec->pages_text, two_page_record(true).pages_text);
    EXPECT_FALSE(rec->anonimizacao.has_value());
    EXPECT_FALSE(rec->classificacao.has_value());
}

TEST(TxtExport, NoOcrLineWithoutOcrPages) {
    kestrovan::test::TempDir dir;
    ASSERT_TRUE(generate_txt_from_pdf(dir / "a.pdf", dir / "a.txt", CASE, {}, true, two_page_record(false)));
    const std::string txt = kestrovan::test::read_file(dir / "a.txt");
    EXPECT_EQ(txt.find("Páginas com OCR aplicado"), std::string::npos);
    // Without OCR pages the header goes straight from the page total to the blank line.
    EXPECT_NE(txt.find("Total de páginas (folhas): 2\n\n=== PÁGINA 1/2 ===\n"), std::string::npos);
}

TEST(TxtExport, FailuresAreLoggedAndGiveNothing) {
    kestrovan::test::TempDir dir;
    LogLines log;
    // The folder of the TXT does not exist: the write fails, nothing is left behind.
    EXPECT_FALSE(generate_txt_from_pdf(dir / "a.pdf", dir / "no" / "a.txt", CASE, log.fn(), true,
                                       two_page_record(false)));
    // Exactly one line, the error, and its prefix quotes the PDF path rather than the TXT path.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, "ERROR");
    EXPECT_EQ(log.lines[0].second.rfind("Falha ao gerar TXT do PDF '" + (dir / "a.pdf").string() + "': ", 0),
              0u);
    // The missing folder is not created as a side effect.
    EXPECT_FALSE(fs::exists(dir / "no"));
    // A PDF that cannot be read: the extraction's failure is caught too.
    log.lines.clear();
    // No record is passed, so the exporter must read missing.pdf itself; the check only asks that
    // some line contains the prefix.
    EXPECT_FALSE(generate_txt_from_pdf(dir / "missing.pdf", dir / "m.txt", CASE, log.fn(), false));
    EXPECT_TRUE(log.any_containing("Falha ao gerar TXT do PDF '" + (dir / "missing.pdf").string() + "': "));
    EXPECT_FALSE(fs::exists(dir / "m.txt"));
}

// ------------------------------------------------------------------ JSON layout

TEST(JsonExport, MembersInOrderCountsAndPerPageOcr) {
    kestrovan::test::TempDir dir;
    LogLines log;
    auto doc = generate_json_from_pdf(dir / "autos.pdf", dir / "autos.json", CASE, log.fn(), true, false,
                                      two_page_record(true));
    EXPECT_FALSE(doc.contains("erro"));
    const auto written = read_json(dir / "autos.json");
    // The returned document equals what was written.
    EXPECT_EQ(written, doc);
    EXPECT_EQ(keys(written),
              (std::vector<std::string>{"metadata", "paginas", "texto_completo", "estatisticas"}));
    const auto& m = written["metadata"];
    EXPECT_EQ(keys(m), (std::vector<std::string>{"processo", "arquivo_origem", "total_paginas",
                                                 "data_extracao", "ocr_aplicado", "paginas_ocr"}));
    EXPECT_EQ(m["processo"], CASE);
    EXPECT_EQ(m["arquivo_origem"], "autos.pdf");
    EXPECT_EQ(m["total_paginas"], 2);
    // An ISO 8601 date and time without zone, optionally with six fraction digits.
    EXPECT_TRUE(std::regex_match(m["data_extracao"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
    EXPECT_EQ(m["ocr_aplicado"], true);
    EXPECT_EQ(m["paginas_ocr"], 1);

    const auto& pages = written["paginas"];
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(keys(pages[0]),
              (std::vector<std::string>{"numero", "texto", "texto_limpo", "ocr_aplicado", "tabelas"}));
    EXPECT_EQ(pages[0]["numero"], 1);
    EXPECT_EQ(pages[0]["texto"], two_page_record(true).pages_text[0]);
    EXPECT_EQ(pages[0]["texto_limpo"], "PETIÇÃO INICIAL\nTexto da folha um.");
    EXPECT_EQ(pages[0]["ocr_aplicado"], true);
    EXPECT_EQ(pages[1]["texto_limpo"], "[Página sem texto extraível]");
    EXPECT_EQ(pages[1]["ocr_aplicado"], false);
    EXPECT_EQ(pages[1]["tabelas"], ordered_json::array());

    EXPECT_EQ(written["texto_completo"], "PETIÇÃO INICIAL\nTexto da folha um.");
    // Statistics count the cleaned full text: 6 words, and 34 characters with Ç and Ã counted once
    // each (15 + 1 newline + 18), where UTF-8 bytes would be 36.
    EXPECT_EQ(written["estatisticas"],
              (ordered_json{{"total_caracteres", 34}, {"total_palavras", 6}, {"total_tabelas", 0}}));
    EXPECT_TRUE(log.has("SUCCESS", "JSON gerado: autos.json (6 palavras, 0 tabelas, 1 páginas OCR)"));
    // With the sixth argument false, as here, no table count is logged; the warning test below
    // sets it true.
    EXPECT_FALSE(log.any_containing("Tabelas extraídas"));

    // UTF-8 as is, two-space indent.
    const std::string raw = kestrovan::test::read_file(dir / "autos.json");
    EXPECT_NE(raw.find("\n  \"metadata\": {\n    \"processo\": "), std::string::npos);
    EXPECT_NE(raw.find("PETIÇÃO"), std::string::npos);
    EXPECT_EQ(raw.find("\\u00"), std::string::npos);
}

TEST(JsonExport, NoOcrGivesFalseAndZero) {
    kestrovan::test::TempDir dir;
    auto doc =
        generate_json_from_pdf(dir / "a.pdf", dir / "a.json", CASE, {}, true, false, two_page_record(false));
    EXPECT_EQ(doc["metadata"]["ocr_aplicado"], false);
    EXPECT_EQ(doc["metadata"]["paginas_ocr"], 0);
}

TEST(JsonExport, TableObjects) {
    // A first row that is empty gives 0 columns; absent cells are empty texts; absent rows are dropped.
    Table t = {std::vector<TableCell>{}, std::nullopt,
               std::vector<TableCell>{std::string("a"), std::nullopt, std::string("c")}};
    auto j = _table_to_json(t);
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(j->dump(), R"({"linhas":2,"colunas":0,"dados":[[],["a","","c"]]})");
    // A table with no rows, or only absent rows, gives no object at all.
    EXPECT_FALSE(_table_to_json({}).has_value());
    EXPECT_FALSE(_table_to_json({std::nullopt, std::nullopt}).has_value());
    // An absent first cell still counts toward colunas, giving 2.
    auto k = _table_to_json({std::vector<TableCell>{std::nullopt, std::string("x")}});
    EXPECT_EQ(k->dump(), R"({"linhas":1,"colunas":2,"dados":[["","x"]]})");
}

TEST(JsonExport, FailureAfterExtractionLeavesErroAndExtractionFailurePropagates) {
    kestrovan::test::TempDir dir;
    LogLines log;
    auto doc = generate_json_from_pdf(dir / "a.pdf", dir / "no" / "a.json", CASE, log.fn(), true, false,
                                      two_page_record(false));
    // Extraction succeeded but the write failed, so the returned document keeps its metadata and
    // adds a non-empty erro.
    ASSERT_TRUE(doc.contains("erro"));
    EXPECT_FALSE(doc["erro"].get<std::string>().empty());
    EXPECT_EQ(doc["metadata"]["processo"], CASE);
    EXPECT_TRUE(log.any_containing("Falha ao gerar JSON do PDF '" + (dir / "a.pdf").string() + "': "));
    // Without a record, an unreadable PDF throws out of the JSON export, unlike the TXT export,
    // which logs and returns nothing. No JSON is written.
    EXPECT_THROW(generate_json_from_pdf(dir / "missing.pdf", dir / "m.json", CASE, {}, false),
                 std::exception);
    EXPECT_FALSE(fs::exists(dir / "m.json"));
}

TEST(JsonExport, TableReadFailureIsAWarningAndTheJsonIsStillWritten) {
    kestrovan::test::TempDir dir;
    LogLines log;
    // The record is handed over, but the PDF itself is not there for the table finder.
    auto doc = generate_json_from_pdf(dir / "gone.pdf", dir / "gone.json", CASE, log.fn(), true, true,
                                      two_page_record(false));
    // The failed table search is only a warning: there is no erro, and the file is still written.
    EXPECT_FALSE(doc.contains("erro"));
    EXPECT_TRUE(fs::exists(dir / "gone.json"));
    bool warned = false;
    for (const auto& [level, message] : log.lines) {
        if (level == "WARNING" && message.rfind("Erro ao extrair tabelas: ", 0) == 0)
            warned = true;
    }
    EXPECT_TRUE(warned);
}

// ------------------------------------------------------------------ document modules

TEST(DocumentModulesExport, TxtAnonymisesAndClassifiesThenJsonReusesBoth) {
    kestrovan::test::TempDir dir;
    FakeModules fake;
    // The fakes stay installed until guard is destroyed at the end of the test.
    ModulesGuard guard(fake.modules());
    ASSERT_TRUE(modulos_processamento_disponiveis());
    ExtractionRecord rec;
    rec.pages_text = {"Autora: MARIA DA SILVA\nPedido de tutela.", "Réu citado. MARIA presente."};
    rec.total_pages = 2;

    LogLines log;
    // The TXT text is built first and anonymised as a whole. The classifier instead receives the
    // raw page texts joined by a newline, MARIA included.
    auto out = generate_txt_from_pdf(dir / "autos.pdf", dir / "autos.txt", CASE, log.fn(), true, rec, {},
                                     true, true);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(fake.anon_calls.size(), 1u);
    EXPECT_EQ(fake.anon_calls[0].case_number, CASE);
    // The anonymisation map sits next to the TXT, with .txt replaced by .anon_map.json.
    EXPECT_EQ(fake.anon_calls[0].map, dir / "autos.anon_map.json");
    EXPECT_EQ(fake.anon_calls[0].text.rfind("Processo: " + CASE + "\n", 0), 0u);  // the whole TXT text
    ASSERT_EQ(fake.class_calls.size(), 1u);
    EXPECT_EQ(fake.class_calls[0], "Autora: MARIA DA SILVA\nPedido de tutela.\nRéu citado. MARIA presente.");
    ASSERT_EQ(fake.saved.size(), 1u);
    EXPECT_EQ(fake.saved[0].first, dir / "autos.classificacao.json");
    EXPECT_EQ(fake.saved[0].second["contexto"], (ordered_json{{"processo", CASE}, {"arquivo", "autos.pdf"}}));

    const std::string txt = kestrovan::test::read_file(dir / "autos.txt");
    EXPECT_EQ(txt.find("MARIA"), std::string::npos);
    EXPECT_NE(txt.find("Autora: [NOME] DA SILVA"), std::string::npos);
    // Anonymisation is logged before classification, and the total of 2 is the sum of the
    // statistics, 2 NOME plus 0 CPF.
    const std::vector<std::pair<std::string, std::string>> expected_log = {
        {"INFO", "Aplicando anonimização CNJ..."},
        {"INFO", "Anonimização: 2 substituições ({'NOME': 2, 'CPF': 0})"},
        {"INFO", "Classificando documento..."},
        {"INFO", "Classificação: PET (confiança: 87.5%)"},
        {"SUCCESS", "TXT gerado: autos.txt (11 palavras, 0 páginas OCR)"},
    };
    EXPECT_EQ(log.lines, expected_log);
    ASSERT_TRUE(out->anonimizacao && out->classificacao);
    EXPECT_EQ((*out->classificacao)["codigo"], "PET");

    // The JSON takes both results from the record: no second classification, and the
    // anonymiser is called only for each page's two texts.
    log.lines.clear();
    // out carries both results, so the JSON export reuses them instead of calling the modules
    // again.
    auto doc = generate_json_from_pdf(dir / "autos.pdf", dir / "autos.json", CASE, log.fn(), true, false, out,
                                      {}, true, true);
    EXPECT_EQ(fake.class_calls.size(), 1u);
    // The TXT's single call plus two per page here; these per-page calls carry no map path.
    EXPECT_EQ(fake.anon_calls.size(), 1u + 4u);
    for (std::size_t k = 1; k < fake.anon_calls.size(); ++k) EXPECT_FALSE(fake.anon_calls[k].map.has_value());
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"metadata", "paginas", "texto_completo", "estatisticas",
                                                   "classificacao", "anonimizacao"}));
    EXPECT_EQ(doc["texto_completo"], txt);  // the anonymised TXT text, header and page markers included
    EXPECT_EQ(doc["anonimizacao"],
              (ordered_json{{"aplicada", true}, {"estatisticas", {{"NOME", 2}, {"CPF", 0}}}}));
    EXPECT_EQ(doc["classificacao"],
              (ordered_json{{"codigo", "PET"}, {"confianca", 0.875}, {"rotulo", "Petição"}}));
    EXPECT_EQ(doc["paginas"][0]["texto"], "Autora: [NOME] DA SILVA\nPedido de tutela.");
    EXPECT_EQ(doc["paginas"][1]["texto_limpo"], "Réu citado. [NOME] presente.");
    // Statistics are counted before anonymisation.
    EXPECT_EQ(doc["estatisticas"]["total_palavras"], 11);
    EXPECT_FALSE(log.any_containing("Classificando"));
    EXPECT_FALSE(log.any_containing("Aplicando"));
    // The reused result is logged as a total only, without the per-kind breakdown.
    EXPECT_TRUE(log.has("INFO", "Anonimização: 2 substituições"));
    EXPECT_EQ(read_json(dir / "autos.json"), doc);
}

TEST(DocumentModulesExport, JsonOnItsOwnClassifiesAndAnonymisesTheFullText) {
    kestrovan::test::TempDir dir;
    FakeModules fake;
    ModulesGuard guard(fake.modules());
    ExtractionRecord rec;
    rec.pages_text = {"MARIA pede.", ""};
    rec.total_pages = 2;
    LogLines log;
    // With no earlier results, the JSON export classifies and anonymises its own full text. The
    // empty second page adds nothing to that text.
    auto doc = generate_json_from_pdf(dir / "a.pdf", dir / "a.json", CASE, log.fn(), true, false, rec, {},
                                      true, true);
    ASSERT_EQ(fake.class_calls.size(), 1u);
    EXPECT_EQ(fake.class_calls[0], "MARIA pede.");
    EXPECT_EQ(fake.anon_calls.at(0).text, "MARIA pede.");
    EXPECT_EQ(doc["texto_completo"], "[NOME] pede.");
    EXPECT_EQ(doc["paginas"][1]["texto_limpo"], "[Página sem texto extraível]");
    // Four per-page calls again, so the empty page's two texts are passed as well.
    EXPECT_EQ(fake.anon_calls.size(), 1u + 4u);
    EXPECT_TRUE(fake.saved.empty());  // no classification file from the JSON export
    EXPECT_TRUE(log.has("INFO", "Classificando documento..."));
    EXPECT_TRUE(log.has("INFO", "Classificação: PET (confiança: 87.5%)"));
    EXPECT_TRUE(log.has("INFO", "Aplicando anonimização CNJ..."));
    // One MARIA in the full text gives 1 substitution.
    EXPECT_TRUE(log.has("INFO", "Anonimização: 1 substituições"));
}

TEST(DocumentModulesExport, MissingModulesAreSkippedSilently) {
    kestrovan::test::TempDir dir;
    // Cleared directly, since no guard is active at this point.
    set_document_modules(std::nullopt);
    EXPECT_FALSE(modulos_processamento_disponiveis());
    LogLines log;
    // Both features are asked for, but with no modules they are skipped: the record has no results
    // and success is the only log line.
    auto rec = generate_txt_from_pdf(dir / "a.pdf", dir / "a.txt", CASE, log.fn(), true,
                                     two_page_record(false), {}, true, true);
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->anonimizacao || rec->classificacao);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, "SUCCESS");
    // An incomplete set of modules counts as missing.
    FakeModules fake;
    auto partial = fake.modules();
    // One empty function is enough to make the set unavailable; the guard clears it when the test
    // ends.
    partial.salvar_classificacao = nullptr;
    ModulesGuard guard(partial);
    EXPECT_FALSE(modulos_processamento_disponiveis());
}

TEST(DocumentModulesExport, SidecarNamesReplaceOnlyTheExtension) {
    // Only the final .txt is replaced, so a folder named with .txt and the first of two .txt
    // suffixes stay.
    EXPECT_EQ(_replace_txt_suffix("/x/autos.txt", ".anon_map.json"), fs::path("/x/autos.anon_map.json"));
    EXPECT_EQ(_replace_txt_suffix("/casos.txt/b/autos.txt", ".classificacao.json"),
              fs::path("/casos.txt/b/autos.classificacao.json"));
    EXPECT_EQ(_replace_txt_suffix("/x/a.txt.txt", ".anon_map.json"), fs::path("/x/a.txt.anon_map.json"));
}

// ------------------------------------------------------------------ golden files of a real PDF

TEST(GoldenExport, CaseFileTxtAndJson) {
    kestrovan::test::TempDir dir;
    // The PDF is copied into the temp folder so the outputs land next to it there.
    fs::copy_file(DATA / "case_file.pdf", dir / "case_file.pdf");
    LogLines log;
    // No record here, so the text comes from the real PDF. The JSON then reuses that record and,
    // with tables on, finds one table.
    auto rec = generate_txt_from_pdf(dir / "case_file.pdf", dir / "case_file.txt", CASE, log.fn(), false);
    ASSERT_TRUE(rec.has_value());
    auto doc = generate_json_from_pdf(dir / "case_file.pdf", dir / "case_file.json", CASE, log.fn(), false,
                                      true, rec);
    ASSERT_FALSE(doc.contains("erro"));

    // Golden files are converted to the platform's newlines before comparing.
    EXPECT_EQ(
        kestrovan::test::read_file(dir / "case_file.txt"),
        kestrovan::formats::to_platform_newlines(kestrovan::test::read_file(DATA / "case_file.golden.txt")));
    // The extraction time is the only varying member.
    std::string json = kestrovan::test::read_file(dir / "case_file.json");
    // The timestamp is masked to <data>, the placeholder the golden JSON holds.
    json =
        std::regex_replace(json, std::regex(R"("data_extracao": "[^"]*")"), R"("data_extracao": "<data>")");
    EXPECT_EQ(json, kestrovan::formats::to_platform_newlines(
                        kestrovan::test::read_file(DATA / "case_file.golden.json")));
    EXPECT_TRUE(log.has("INFO", "Tabelas extraídas: 1 tabelas encontradas."));
    EXPECT_TRUE(log.any_containing("JSON gerado: case_file.json ("));
}
