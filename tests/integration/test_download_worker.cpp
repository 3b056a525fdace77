// The worker downloading through the real browser session from the simulated
// portal, as the window drives it (LOGIN, PROCESS_CASE tasks, the stop flag):
// the folder tree, file names and session report of a run; a case file that
// arrives empty, tried twice and reported as an error; a stop during the
// recordings; the browser killed while a case file is on its way.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/automation/config_manager.h"
#include "backend/automation/task_records.h"
#include "backend/automation/worker.h"
#include "tests/integration/test_session_fixture.h"
#include "tests/integration/worker_portal_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// The portal's cases of these tests.
const std::string W_FULL = "0020001-11.2024.8.26.0100";        // both instances, two recordings
const std::string W_ZIP = "0020002-22.2024.8.26.0100";         // both instances, the portal sends ZIPs only
const std::string W_FIRST_ONLY = "0020003-33.2024.8.26.0100";  // no second instance, one recording
const std::string W_EMPTY = "0020004-44.2024.8.26.0100";       // the case file arrives with 0 bytes
const std::string W_SLOW_MEDIA = "0020005-55.2024.8.26.0100";  // three recordings, each served late
const std::string W_SLOW_FILE = "0020006-66.2024.8.26.0100";   // the case file served very late
const std::string W_EXPIRES = "0020007-77.2024.8.26.0100";     // the session ends at the case's first search
const std::string W_FLIPS = "0020008-88.2024.8.26.0100";       // two hearings; expanders that flip when clicked

constexpr int SLOW_MEDIA_MS = 3000;
constexpr int SLOW_FILE_MS = 20000;

std::string case_book() {
    auto recording = [](const std::string& file, const std::string& label) {
        return json{{"file", file}, {"label", label}, {"seconds", 1}};
    };
    const json first = {{"1g", json::object()}};
    const json both = {{"1g", json::object()}, {"2g", json::object()}};
    json cases = json::object();
    cases[W_FULL] = {{"instances", both},
                     {"recordings", json::array({recording("audiencia_parte1.wav", "Audiência - parte 1"),
                                                 recording("audiencia_parte2.wav", "Audiência - parte 2")})}};
    cases[W_ZIP] = {{"instances", both}, {"recordings", json::array()}, {"scenario", {{"single_pdf_refused", true}}}};
    cases[W_FIRST_ONLY] = {{"instances", first},
                           {"recordings", json::array({recording("depoimento.wav", "Depoimento pessoal")})}};
    cases[W_EMPTY] = {{"instances", first}, {"recordings", json::array()}, {"scenario", {{"empty_download", true}}}};
    cases[W_SLOW_MEDIA] = {{"instances", first},
                           {"recordings", json::array({recording("audiencia_1.wav", "Audiência 1"),
                                                       recording("audiencia_2.wav", "Audiência 2"),
                                                       recording("audiencia_3.wav", "Audiência 3")})},
                           {"scenario", {{"delays", {{"download_ms", SLOW_MEDIA_MS}}}}}};
    cases[W_SLOW_FILE] = {{"instances", first},
                          {"recordings", json::array()},
                          {"scenario", {{"delays", {{"download_ms", SLOW_FILE_MS}}}}}};
    cases[W_EXPIRES] = {{"instances", first},
                        {"recordings", json::array({recording("audiencia.wav", "Audiência")})},
                        {"scenario", {{"session_expires_after_requests", 0}}}};
    const json hearings = json::array(
        {{{"date", "2024-09-14"}, {"text", "Conclusos para Sentença"}},
         {{"date", "2024-08-30"}, {"text", "Audiência de Instrução e Julgamento Realizada"}, {"recordings", true}},
         {{"date", "2024-07-02"}, {"text", "Juntada de Petição"}},
         {{"date", "2024-06-03"}, {"text", "Audiência de Conciliação Realizada"}, {"recordings", true}},
         {{"date", "2024-04-11"}, {"text", "Juntada de Contestação"}},
         {{"date", "2024-02-20"}, {"text", "Despacho Proferido"}}});
    json by_hearing = json::array({recording("instrucao.wav", "Instrução"), recording("conciliacao.wav", "Conciliação")});
    by_hearing[0]["hearing"] = 1;
    by_hearing[1]["hearing"] = 2;
    cases[W_FLIPS] = {{"instances", {{"1g", {{"movements", hearings}}}}},
                      {"recordings", by_hearing},
                      {"scenario", {{"recordings_collapsed", true}, {"recordings_expander", "flips"}}}};
    return json{{"cases", cases}}.dump();
}

std::string media_name(const std::string& case_number, int position, const std::string& file) {
    return case_number + "_Midia_" + std::to_string(position) + "_" + file;
}

std::uint32_t little_endian_32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return v;
}

// A WAV file whose RIFF header announces exactly the bytes on disk.
bool whole_wav(const fs::path& file) {
    const std::string bytes = read_file(file);
    return bytes.size() >= 44 && bytes.compare(0, 4, "RIFF") == 0 &&
           static_cast<std::size_t>(little_endian_32(bytes, 4)) + 8 == bytes.size();
}

// A PDF that begins with its header and ends with its end-of-file marker.
bool whole_pdf(const fs::path& file) {
    const std::string bytes = read_file(file);
    return bytes.rfind("%PDF-", 0) == 0 && bytes.find("%%EOF", bytes.size() > 64 ? bytes.size() - 64 : 0) != std::string::npos;
}

// Files (or folders) below `root`, as relative paths with "/".
std::set<std::string> entries_under(const fs::path& root, bool folders) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory() == folders) out.insert(fs::relative(entry.path(), root).generic_string());
    }
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The text report's lines from `first` (excluded) up to the next rule line.
std::vector<std::string> report_section(const std::vector<std::string>& lines, const std::string& first) {
    const std::string rule(70, '=');
    std::vector<std::string> out;
    auto it = std::find(lines.begin(), lines.end(), first);
    if (it == lines.end()) return out;
    for (++it; it != lines.end() && *it != rule; ++it) out.push_back(*it);
    return out;
}

std::string one_decimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

class DownloadWorkerTest : public WorkerPortalTest {
protected:
    void SetUp() override {
        start_logged_in_portal(case_book());
        start_worker(download_only_settings(work / "padrao"));
    }

    void TearDown() override { stop_worker(120s); }

    fs::path root() const { return work.path() / "downloads"; }
    fs::path profile() const { return machine.home.path() / "perfil"; }

    // LOGIN on a headless browser; the portal counts it as logged in.
    void log_in() {
        commands->put({AutomationCommand::LOGIN,
                       ordered_json{{"profile", profile().string()}, {"system", "esaj"}, {"headless", true}}});
        ASSERT_TRUE(wait_event(named("BROWSER_STARTED"), 240s));
        ASSERT_EQ(payloads("LOGIN_STATUS"), (std::vector<ordered_json>{true}));
        seen.clear();
    }

    TaskChoices modules(bool autos_1g, bool autos_2g, bool midias) const {
        TaskChoices c;
        c.download_path = root().string();
        c.autos_1g = autos_1g;
        c.autos_2g = autos_2g;
        c.midias = midias;
        return c;
    }
    void queue_case(const std::string& case_line, const TaskChoices& choices) {
        commands->put({AutomationCommand::PROCESS_CASE, build_task_record(case_line, choices)});
    }

    // Collects whatever arrives during `span`.
    void collect_for(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            if (auto e = events->get(100ms)) seen.push_back(*e);
        }
    }
    static std::function<bool(const Event&)> line_starting(std::string prefix) {
        return [prefix](const Event& e) {
            return e.first == "LOG" && e.second[1].get<std::string>().rfind(prefix, 0) == 0;
        };
    }

    // Log lines beginning with `prefix`, as "LEVEL message".
    std::vector<std::string> lines_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& [n, p] : seen) {
            if (n != "LOG") continue;
            const std::string message = p[1].get<std::string>();
            if (message.rfind(prefix, 0) == 0) out.push_back(p[0].get<std::string>() + " " + message);
        }
        return out;
    }
    std::vector<std::pair<std::string, std::string>> finished_tasks() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& p : payloads("TASK_FINISHED")) out.emplace_back(p["case"], p["status"]);
        return out;
    }

    // Byte counts of the files the portal handed out for a case, of one kind,
    // whose offered name contains `name_part`.
    std::vector<std::size_t> served(const std::string& case_number, const std::string& kind,
                                    const std::string& name_part = "") const {
        std::vector<std::size_t> out;
        for (const auto& d : portal->activity().downloads()) {
            if (d.case_number == case_number && d.kind == kind && d.file_name.find(name_part) != std::string::npos) {
                out.push_back(d.bytes);
            }
        }
        return out;
    }

    // The session report of the run: the text file the event names and the
    // JSON document beside it.
    fs::path text_report() const {
        const auto reports = payloads("SESSION_REPORT");
        return reports.empty() ? fs::path() : fs::path(reports.front().get<std::string>());
    }
    ordered_json json_report() const {
        fs::path path = text_report();
        path.replace_extension(".json");
        return ordered_json::parse(read_file(path));
    }
};

// ---------------------------------------------------------------- a whole run

TEST_F(DownloadWorkerTest, ARunLaysOutTheCaseFoldersAndItsReportDescribesThem) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    const TaskChoices all = modules(true, true, true);
    for (const auto& case_line : {W_FULL, W_ZIP, W_FIRST_ONLY}) queue_case(case_line, all);
    ASSERT_TRUE(wait_event(named("AUTOMATION_COMPLETE"), 900s));
    collect_for(500ms);

    EXPECT_EQ(payloads("AUTOMATION_COMPLETE"), (std::vector<ordered_json>{"success"}));
    // A case without a second instance fails that module only; the others still run.
    EXPECT_EQ(finished_tasks(), (std::vector<std::pair<std::string, std::string>>{
                                    {W_FULL, "ok"}, {W_ZIP, "ok"}, {W_FIRST_ONLY, "error"}}));
    EXPECT_EQ(payloads("CASE_ERROR"),
              (std::vector<ordered_json>{{{"case", W_FIRST_ONLY}, {"error", "Falha em módulo(s): Autos 2º Grau"}}}));
    EXPECT_EQ(lines_starting("[Policy] modulo=Autos 2º Grau tentativa=2/2").size(), 1u);
    EXPECT_EQ(lines_starting("[Módulo] Iniciando"),
              (std::vector<std::string>{"INFO [Módulo] Iniciando Autos 2º Grau", "INFO [Módulo] Iniciando Autos 1º Grau",
                                        "INFO [Módulo] Iniciando Mídias 1º Grau",
                                        "INFO [Módulo] Iniciando Autos 2º Grau", "INFO [Módulo] Iniciando Autos 1º Grau",
                                        "INFO [Módulo] Iniciando Mídias 1º Grau",
                                        "INFO [Módulo] Iniciando Autos 2º Grau", "INFO [Módulo] Iniciando Autos 1º Grau",
                                        "INFO [Módulo] Iniciando Mídias 1º Grau"}));

    // The download root: one folder per case, one folder per module that ran
    // (also when it stored nothing), the fixed names, and the report pair.
    ASSERT_EQ(payloads("SESSION_REPORT").size(), 1u);
    const fs::path report = text_report();
    EXPECT_EQ(report.parent_path(), root());
    const std::string base = report.stem().string();
    EXPECT_EQ(base.rfind("Relatorio_Sessao_", 0), 0u) << base;
    EXPECT_EQ(base.size(), std::string("Relatorio_Sessao_YYYYmmdd_HHMMSS").size()) << base;

    const std::string full_2g = W_FULL + "/Autos_2Grau/" + W_FULL + "_CPOSG.pdf";
    const std::string full_1g = W_FULL + "/Autos_1Grau/" + W_FULL + "_CPOPG.pdf";
    const std::string full_m1 = W_FULL + "/Midias/" + media_name(W_FULL, 1, "audiencia_parte1.wav");
    const std::string full_m2 = W_FULL + "/Midias/" + media_name(W_FULL, 2, "audiencia_parte2.wav");
    const std::string zip_2g = W_ZIP + "/Autos_2Grau/" + W_ZIP + ".zip";
    const std::string zip_1g = W_ZIP + "/Autos_1Grau/" + W_ZIP + ".zip";
    const std::string first_1g = W_FIRST_ONLY + "/Autos_1Grau/" + W_FIRST_ONLY + "_CPOPG.pdf";
    const std::string first_m1 = W_FIRST_ONLY + "/Midias/" + media_name(W_FIRST_ONLY, 1, "depoimento.wav");
    EXPECT_EQ(entries_under(root(), false),
              (std::set<std::string>{full_2g, full_1g, full_m1, full_m2, zip_2g, zip_1g, first_1g, first_m1,
                                     base + ".txt", base + ".json"}));
    std::set<std::string> folders;
    for (const auto& case_line : {W_FULL, W_ZIP, W_FIRST_ONLY}) {
        for (const auto& sub : {"", "/Autos_1Grau", "/Autos_2Grau", "/Midias"}) folders.insert(case_line + sub);
    }
    EXPECT_EQ(entries_under(root(), true), folders);

    // Each stored file is whole and is the one the portal sent for that
    // instance or recording.
    auto size_of = [&](const std::string& rel) { return static_cast<std::size_t>(fs::file_size(root() / rel)); };
    for (const auto& pdf : {full_2g, full_1g, first_1g}) EXPECT_TRUE(whole_pdf(root() / pdf)) << pdf;
    for (const auto& wav : {full_m1, full_m2, first_m1}) EXPECT_TRUE(whole_wav(root() / wav)) << wav;
    for (const auto& zip : {zip_2g, zip_1g}) EXPECT_EQ(read_file(root() / zip).substr(0, 2), "PK") << zip;
    EXPECT_EQ(served(W_FULL, "autos_pdf", "2º Grau"), std::vector<std::size_t>{size_of(full_2g)});
    EXPECT_EQ(served(W_FULL, "autos_pdf", "1º Grau"), std::vector<std::size_t>{size_of(full_1g)});
    EXPECT_EQ(served(W_ZIP, "autos_zip", "2º Grau"), std::vector<std::size_t>{size_of(zip_2g)});
    EXPECT_EQ(served(W_ZIP, "autos_zip", "1º Grau"), std::vector<std::size_t>{size_of(zip_1g)});
    EXPECT_EQ(served(W_FIRST_ONLY, "autos_pdf"), std::vector<std::size_t>{size_of(first_1g)});
    EXPECT_EQ(served(W_FULL, "recording", "parte1"), std::vector<std::size_t>{size_of(full_m1)});
    EXPECT_EQ(served(W_FULL, "recording", "parte2"), std::vector<std::size_t>{size_of(full_m2)});
    EXPECT_EQ(served(W_FIRST_ONLY, "recording"), std::vector<std::size_t>{size_of(first_m1)});

    // The JSON report, read back: per case the status, the latest case file,
    // the recordings with their paths, how the case was picked.
    ordered_json doc = json_report();
    std::vector<std::string> keys;
    for (const auto& item : doc["processes"].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{W_FULL, W_ZIP, W_FIRST_ONLY}));
    struct Expected {
        std::string case_number;
        std::string pdf_file;
        std::vector<std::string> medias;
    };
    for (const Expected& row : {Expected{W_FULL, full_1g, {full_m1, full_m2}}, Expected{W_ZIP, zip_1g, {}},
                                Expected{W_FIRST_ONLY, first_1g, {first_m1}}}) {
        SCOPED_TRACE(row.case_number);
        ordered_json& entry = doc["processes"][row.case_number];
        EXPECT_EQ(entry["pdf_status"], "OK");
        EXPECT_EQ(entry["pdf_file"], (root() / row.pdf_file).string());
        ASSERT_EQ(entry["medias"].size(), row.medias.size());
        for (std::size_t i = 0; i < row.medias.size(); ++i) {
            EXPECT_EQ(entry["medias"][i]["name"], fs::path(row.medias[i]).filename().string());
            EXPECT_EQ(entry["medias"][i]["path"], (root() / row.medias[i]).string());
        }
        EXPECT_EQ(entry["errors"], ordered_json::array());
        EXPECT_EQ(entry["selection_mode"], "exact");
        EXPECT_EQ(entry["selected_reference"], row.case_number);
        EXPECT_EQ(entry["requested_reference"], row.case_number);
        EXPECT_TRUE(entry["end_time"].is_string());
    }
    std::uintmax_t stored_bytes = 0;
    for (const auto& rel : {full_2g, full_1g, full_m1, full_m2, zip_2g, zip_1g, first_1g, first_m1}) {
        stored_bytes += fs::file_size(root() / rel);
    }
    const double stored_mb = static_cast<double>(stored_bytes) / 1048576.0;
    EXPECT_EQ(doc["total_files"], 8);
    EXPECT_NEAR(doc["total_size_mb"].get<double>(), stored_mb, 1e-9);
    EXPECT_EQ(doc["errors"], ordered_json::array());
    EXPECT_EQ(doc["statistics"], (ordered_json{{"total_processes", 3},
                                               {"successful_pdfs", 3},
                                               {"failed_pdfs", 0},
                                               {"total_medias", 3},
                                               {"success_rate", 100.0}}));

    // The text report says the same.
    const auto lines = split_lines(read_file(report));
    EXPECT_EQ(report_section(lines, "RESUMO DA SESSÃO:"),
              (std::vector<std::string>{"- Total de Processos: 3", "- PDFs Baixados com Sucesso: 3",
                                        "- PDFs com Erro: 0", "- Total de Mídias: 3", "- Total de Arquivos: 8",
                                        "- Tamanho Total: " + one_decimal(stored_mb) + " MB"}));
    EXPECT_EQ(report_section(lines, "DETALHES POR PROCESSO:"),
              (std::vector<std::string>{"",
                                        "1. Processo " + W_FULL + " - PDF OK",
                                        "   Selecao: exata (" + W_FULL + ")",
                                        "   Total de 2 mídia(s) baixada(s):",
                                        "   • Mídia: " + media_name(W_FULL, 1, "audiencia_parte1.wav"),
                                        "   • Mídia: " + media_name(W_FULL, 2, "audiencia_parte2.wav"),
                                        "",
                                        "2. Processo " + W_ZIP + " - PDF OK",
                                        "   Selecao: exata (" + W_ZIP + ")",
                                        "   Sem mídias disponíveis",
                                        "",
                                        "3. Processo " + W_FIRST_ONLY + " - PDF OK",
                                        "   Selecao: exata (" + W_FIRST_ONLY + ")",
                                        "   Total de 1 mídia(s) baixada(s):",
                                        "   • Mídia: " + media_name(W_FIRST_ONLY, 1, "depoimento.wav"),
                                        ""}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "- Taxa de Sucesso: 100.0% (3/3)"), lines.end());
}

// ---------------------------------------------------------------- empty case file

TEST_F(DownloadWorkerTest, AnEmptyCaseFileIsTriedTwiceReportedAsAnErrorAndLeavesNoFile) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    queue_case(W_EMPTY, modules(true, false, false));
    ASSERT_TRUE(wait_event(named("AUTOMATION_COMPLETE"), 600s));
    collect_for(500ms);

    EXPECT_EQ(payloads("AUTOMATION_COMPLETE"), (std::vector<ordered_json>{"success"}));
    EXPECT_EQ(finished_tasks(), (std::vector<std::pair<std::string, std::string>>{{W_EMPTY, "error"}}));
    EXPECT_EQ(payloads("CASE_ERROR"),
              (std::vector<ordered_json>{{{"case", W_EMPTY}, {"error", "Falha em módulo(s): Autos 1º Grau"}}}));

    // Two attempts, each of which really fetched the file from the portal.
    const auto attempts = lines_starting("[Policy] modulo=Autos 1º Grau tentativa=");
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].rfind("INFO [Policy] modulo=Autos 1º Grau tentativa=1/2 duracao=", 0), 0u) << attempts[0];
    EXPECT_EQ(attempts[1].rfind("INFO [Policy] modulo=Autos 1º Grau tentativa=2/2 duracao=", 0), 0u) << attempts[1];
    EXPECT_EQ(lines_starting("Arquivo baixado parece estar corrompido ou vazio: "),
              std::vector<std::string>(2, "ERROR Arquivo baixado parece estar corrompido ou vazio: " + W_EMPTY +
                                              "_CPOPG.pdf"));
    EXPECT_EQ(served(W_EMPTY, "autos_pdf"), (std::vector<std::size_t>{0, 0}));

    // Nothing under the case file's names: the module folder is there, empty.
    EXPECT_TRUE(fs::is_directory(root() / W_EMPTY / "Autos_1Grau"));
    EXPECT_EQ(entries_under(root() / W_EMPTY, false), std::set<std::string>{});

    // The report records ERRO with the error of each attempt.
    ASSERT_EQ(payloads("SESSION_REPORT").size(), 1u);
    ordered_json doc = json_report();
    ordered_json& entry = doc["processes"][W_EMPTY];
    EXPECT_EQ(entry["pdf_status"], "ERRO");
    EXPECT_TRUE(entry["pdf_file"].is_null());
    EXPECT_EQ(entry["errors"], (ordered_json{"Arquivo corrompido ou vazio", "Arquivo corrompido ou vazio"}));
    EXPECT_EQ(doc["errors"], (ordered_json{W_EMPTY + ": Arquivo corrompido ou vazio",
                                           W_EMPTY + ": Arquivo corrompido ou vazio"}));
    EXPECT_EQ(doc["total_files"], 0);
    EXPECT_EQ(doc["statistics"]["failed_pdfs"], 1);
    EXPECT_EQ(doc["statistics"]["successful_pdfs"], 0);

    const auto lines = split_lines(read_file(text_report()));
    EXPECT_EQ(report_section(lines, "DETALHES POR PROCESSO:"),
              (std::vector<std::string>{"", "1. Processo " + W_EMPTY + " - PDF ERRO",
                                        "   Selecao: exata (" + W_EMPTY + ")", "   Erros:",
                                        "   ⚠️ Arquivo corrompido ou vazio", "   ⚠️ Arquivo corrompido ou vazio", ""}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "- Taxa de Sucesso: 0.0% (0/1)"), lines.end());
}

// ---------------------------------------------------------------- session lost

// The court ends the session when the case is searched: the search answers
// with the login page. The case ends at once with the session error (no second
// attempt, no later module), nothing lands on disk, and the report says why.
TEST_F(DownloadWorkerTest, ASessionLostInTheMiddleOfACaseEndsItWithTheSessionError) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    queue_case(W_EXPIRES, modules(true, false, true));
    ASSERT_TRUE(wait_event(named("AUTOMATION_COMPLETE"), 600s));
    collect_for(500ms);

    const std::string message = "Sessão expirada durante o processo; faça login novamente.";
    EXPECT_EQ(finished_tasks(), (std::vector<std::pair<std::string, std::string>>{{W_EXPIRES, "error"}}));
    EXPECT_EQ(payloads("CASE_ERROR"), (std::vector<ordered_json>{{{"case", W_EXPIRES}, {"error", message}}}));
    EXPECT_EQ(lines_starting("Sessão expirada"), std::vector<std::string>{"ERROR " + message});
    EXPECT_EQ(lines_starting("[Módulo] Iniciando"), std::vector<std::string>{"INFO [Módulo] Iniciando Autos 1º Grau"});
    const auto attempts = lines_starting("[Policy] modulo=Autos 1º Grau tentativa=");
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].rfind("INFO [Policy] modulo=Autos 1º Grau tentativa=1/2 ", 0), 0u) << attempts[0];
    EXPECT_TRUE(lines_starting("Nenhum link de mídia").empty());
    EXPECT_TRUE(lines_starting("Tempo limite excedido").empty());
    EXPECT_TRUE(served(W_EXPIRES, "autos_pdf").empty());
    EXPECT_TRUE(served(W_EXPIRES, "recording").empty());

    // On disk: the case folder and the module folder that ran, no file.
    EXPECT_EQ(entries_under(root() / W_EXPIRES, true), std::set<std::string>{"Autos_1Grau"});
    EXPECT_EQ(entries_under(root() / W_EXPIRES, false), std::set<std::string>{});

    // The report: the case file in error, with the session error.
    ASSERT_EQ(payloads("SESSION_REPORT").size(), 1u);
    ordered_json doc = json_report();
    ordered_json& entry = doc["processes"][W_EXPIRES];
    EXPECT_EQ(entry["pdf_status"], "ERRO");
    EXPECT_EQ(entry["errors"], (ordered_json{message}));
    EXPECT_EQ(entry["medias"], ordered_json::array());
    EXPECT_EQ(doc["errors"], (ordered_json{W_EXPIRES + ": " + message}));
    EXPECT_EQ(doc["total_files"], 0);
    const auto lines = split_lines(read_file(text_report()));
    EXPECT_EQ(report_section(lines, "DETALHES POR PROCESSO:"),
              (std::vector<std::string>{"", "1. Processo " + W_EXPIRES + " - PDF ERRO",
                                        "   Erros:", "   ⚠️ " + message, ""}));
}

// ---------------------------------------------------------------- recordings blocks

// Recordings in two hearing blocks whose expanders flip to their open form
// when clicked: both blocks are opened, both recordings are stored and listed.
TEST_F(DownloadWorkerTest, RecordingsOfEveryHearingBlockAreStoredAndReported) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    queue_case(W_FLIPS, modules(false, false, true));
    ASSERT_TRUE(wait_event(named("AUTOMATION_COMPLETE"), 600s));
    collect_for(500ms);

    EXPECT_EQ(finished_tasks(), (std::vector<std::pair<std::string, std::string>>{{W_FLIPS, "ok"}}));
    EXPECT_TRUE(payloads("CASE_ERROR").empty());
    EXPECT_EQ(lines_starting("Expandidos "), std::vector<std::string>{"INFO Expandidos 2 bloco(s) de mídia ocultos."});
    EXPECT_EQ(lines_starting("✅ Download de mídias concluído"),
              std::vector<std::string>{"SUCCESS ✅ Download de mídias concluído: 2/2 sucesso(s)."});
    const std::string m1 = media_name(W_FLIPS, 1, "instrucao.wav");
    const std::string m2 = media_name(W_FLIPS, 2, "conciliacao.wav");
    const fs::path folder = root() / W_FLIPS / "Midias";
    EXPECT_EQ(entries_under(folder, false), (std::set<std::string>{m1, m2}));
    for (const auto& name : {m1, m2}) EXPECT_TRUE(whole_wav(folder / name)) << name;

    ASSERT_EQ(payloads("SESSION_REPORT").size(), 1u);
    ordered_json doc = json_report();
    const ordered_json& medias = doc["processes"][W_FLIPS]["medias"];
    ASSERT_EQ(medias.size(), 2u);
    EXPECT_EQ(medias[0]["name"], m1);
    EXPECT_EQ(medias[1]["name"], m2);
    EXPECT_EQ(medias[1]["path"], (folder / m2).string());
    EXPECT_EQ(doc["statistics"]["total_medias"], 2);
}

// ---------------------------------------------------------------- stop

TEST_F(DownloadWorkerTest, AStopDuringTheRecordingsEndsTheRunStoppedWithWholeFilesOnly) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    queue_case(W_SLOW_MEDIA, modules(false, false, true));
    const fs::path folder = root() / W_SLOW_MEDIA / "Midias";
    const std::vector<std::string> names = {media_name(W_SLOW_MEDIA, 1, "audiencia_1.wav"),
                                            media_name(W_SLOW_MEDIA, 2, "audiencia_2.wav"),
                                            media_name(W_SLOW_MEDIA, 3, "audiencia_3.wav")};

    // The user presses stop once the first recording is stored and the
    // second is on its way.
    ASSERT_TRUE(wait_event(line_starting("Processando mídia 2: "), 600s));
    EXPECT_TRUE(whole_wav(folder / names[0]));
    worker->request_stop();
    ASSERT_TRUE(wait_event(named("AUTOMATION_COMPLETE"), 300s));
    collect_for(500ms);

    EXPECT_EQ(payloads("AUTOMATION_COMPLETE"), (std::vector<ordered_json>{"stopped"}));
    EXPECT_EQ(finished_tasks(), (std::vector<std::pair<std::string, std::string>>{{W_SLOW_MEDIA, "stopped"}}));
    EXPECT_TRUE(payloads("CASE_ERROR").empty());
    EXPECT_TRUE(lines_starting("Processando mídia 3").empty());

    // On disk: the first recording whole; the second, whose direct download
    // the stop cancelled, not fetched again through the browser; the third
    // never asked for; nothing else (no ".part", no truncated file).
    const auto stored = entries_under(folder, false);
    EXPECT_TRUE(stored.count(names[0]));
    EXPECT_FALSE(stored.count(names[1]));
    EXPECT_FALSE(stored.count(names[2]));
    for (const auto& name : stored) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
        EXPECT_TRUE(whole_wav(folder / name));
    }
    for (const auto& r : portal->activity().requests()) {
        EXPECT_EQ(r.query.find("audiencia_3.wav"), std::string::npos) << r.path << "?" << r.query;
    }
    ASSERT_EQ(payloads("SESSION_REPORT").size(), 1u);
    const std::string base = text_report().stem().string();
    std::set<std::string> everything = {base + ".txt", base + ".json"};
    for (const auto& name : stored) everything.insert(W_SLOW_MEDIA + "/Midias/" + name);
    EXPECT_EQ(entries_under(root(), false), everything);

    // The report lists exactly the recordings that are on disk.
    ordered_json doc = json_report();
    ASSERT_TRUE(doc["processes"].contains(W_SLOW_MEDIA));
    std::set<std::string> reported;
    for (const auto& media : doc["processes"][W_SLOW_MEDIA]["medias"]) {
        reported.insert(media["name"].get<std::string>());
        EXPECT_EQ(media["path"], (folder / media["name"].get<std::string>()).string());
    }
    EXPECT_EQ(reported, stored);
}

// ---------------------------------------------------------------- browser killed

TEST_F(DownloadWorkerTest, ABrowserKilledDuringACaseFileDownloadEndsTheRunWithErrorAndLeavesNoFile) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    queue_case(W_SLOW_FILE, modules(true, false, false));

    // "Salvar documento" clicked: the portal holds the answer back, and the
    // browser is killed meanwhile.
    ASSERT_TRUE(wait_event(
        [](const Event& e) {
            if (e.first != "LOG") return false;
            const std::string message = e.second[1].get<std::string>();
            return message.rfind("Botão 'Salvar documento'", 0) == 0 && message.find("clicado") != std::string::npos;
        },
        600s));
    std::this_thread::sleep_for(1s);  // the request reaches the portal
    ASSERT_TRUE(served(W_SLOW_FILE, "autos_pdf").empty()) << "the case file arrived before the browser was killed";
    const auto pids = browser_pids_on_profile(profile());
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(pids[0], SIGKILL), 0);

    ASSERT_TRUE(wait_event(named("TASK_FINISHED"), 300s));
    // A second completion event or a report would follow within a few of the
    // worker's empty polls.
    collect_for(3s);

    EXPECT_EQ(payloads("AUTOMATION_COMPLETE"), (std::vector<ordered_json>{"error"}));
    EXPECT_EQ(lines_starting("O navegador foi fechado externamente."),
              std::vector<std::string>{"WARNING O navegador foi fechado externamente."});
    EXPECT_EQ(payloads("LOGIN_STATUS"), (std::vector<ordered_json>{false}));
    EXPECT_EQ(finished_tasks(), (std::vector<std::pair<std::string, std::string>>{{W_SLOW_FILE, "error"}}));
    EXPECT_TRUE(payloads("SESSION_REPORT").empty());

    // The download was really on its way: the portal got the request (and
    // answers it once its delay is over, to a browser that is gone).
    EXPECT_TRUE(wait_for(
        [&] { return !portal->activity().requests_to("/pastadigital/pg/salvarDocumento.do").empty(); },
        std::chrono::milliseconds(SLOW_FILE_MS) + 60s, 200ms));
    // No file, complete or partial, anywhere under the download root.
    EXPECT_TRUE(fs::is_directory(root() / W_SLOW_FILE / "Autos_1Grau"));
    EXPECT_EQ(entries_under(root(), false), std::set<std::string>{});
}

}  // namespace
}  // namespace kestrovan::test
