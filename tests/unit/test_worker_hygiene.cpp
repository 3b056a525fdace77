// What a run leaves behind and what it writes down: the session values of
// addresses never reach the window or the process log, and a run whose
// download root is the user's own folder removes only its own leftovers.
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "backend/automation/process_log.h"
#include "tests/unit/test_worker_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const std::string CASE_A = "0001234-08.2023.8.26.0100";

// Lines of the process log written while it lives.
class ProcessLogCapture {
public:
    ProcessLogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
        sink_->set_pattern("%l %v");
        process_log::add_sink(sink_);
    }
    // Taken out of the process log, not only silenced: a later flush of the
    // log (every warning flushes) would otherwise reach the destroyed stream.
    ~ProcessLogCapture() { process_log::remove_sink(sink_); }
    std::string text() {
        process_logger()->flush();
        return text_.str();
    }

private:
    std::ostringstream text_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(WorkerTest, AddressesInLogLinesAndErrorTextsShowNoSessionValue) {
    ProcessLogCapture capture;
    script->on_module = [this](const ModuleWork&) {
        worker->log("DEBUG", "[URL-DOWNLOAD] https://esaj.tjsp.jus.br/pastadigital/getPDF.action?ticket=ST-4455-segredo&x=1");
        throw PortalError("net::ERR_ABORTED at \"https://esaj.tjsp.jus.br/cpopg/show.do;jsessionid=SESSAO99?codigo=1\"");
    };
    start_worker();
    queue_task(task(CASE_A));
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));
    spdlog::info("[HTTP] redirecionado para https://sso.tjsp.jus.br/cb?code=CODIGO77&state=1");

    std::string window;
    for (const auto& level : {"DEBUG", "ERROR", "INFO", "WARNING"}) {
        for (const auto& message : logs(level)) window += message + "\n";
    }
    EXPECT_NE(window.find("getPDF.action?ticket=***&x=1"), std::string::npos) << window;
    EXPECT_NE(window.find("show.do;jsessionid=***?codigo=1"), std::string::npos) << window;
    const std::string process = capture.text();
    EXPECT_NE(process.find("getPDF.action?ticket=***&x=1"), std::string::npos) << process;
    EXPECT_NE(process.find("show.do;jsessionid=***?codigo=1"), std::string::npos) << process;
    EXPECT_NE(process.find("cb?code=***&state=1"), std::string::npos) << process;
    for (const char* secret : {"ST-4455-segredo", "SESSAO99", "CODIGO77"}) {
        EXPECT_EQ(window.find(secret), std::string::npos) << secret;
        EXPECT_EQ(process.find(secret), std::string::npos) << secret;
    }
}

TEST_F(WorkerTest, ARunInTheUsersHomeFolderRemovesOnlyItsOwnLeftovers) {
    // The user chose the home folder as download folder; it is also where the
    // worker looks first when it starts.
    const fs::path home = dir / "home";
    settings.DEFAULT_DOWNLOAD_ROOT = home;
    const std::map<std::string, std::string> user_files = {
        {"download (1).pdf", "%PDF-1.4 do usuario"},
        {"download (2).pdf", ""},
        {"relatorio.pdf.part", "outro navegador"},
        {"filme.mp4.crdownload", "quadros"},
        {"notes_tmp.txt", ""},
        {"report.pdf", ""},
        {".cache/app/dados.tmp", "cache"},
        {".config/app/" + CASE_A + "_CPOPG.pdf.part", "de outro programa"},
        {"Documentos/contrato.docx.tmp", "rascunho"},
        {CASE_A + "/anotacoes.tmp", "nota do usuario"},
    };
    for (const auto& [relative, content] : user_files) write_file(home / relative, content);
    // A leftover of an earlier run, found at start, and one the run leaves.
    write_file(home / CASE_A / "Autos_2Grau" / (CASE_A + "_CPOSG.pdf.part"), "antigo");
    script->on_module = [](const ModuleWork& work) {
        write_file(work.folder / (CASE_A + "_CPOPG.pdf.part"), "interrompido");
        write_file(work.folder / ("." + CASE_A + "_CPOPG.pdf.kv7.tmp"), "interrompido");
    };
    start_worker();
    TaskChoices choices;
    choices.download_path = home.string();
    queue_task(task(CASE_A, choices));
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));
    ASSERT_EQ(payloads("TASK_FINISHED").at(0)["status"], "ok");

    for (const auto& [relative, content] : user_files) {
        ASSERT_TRUE(fs::is_regular_file(home / relative)) << relative;
        EXPECT_EQ(read_file(home / relative), content) << relative;
    }
    EXPECT_FALSE(fs::exists(home / CASE_A / "Autos_2Grau" / (CASE_A + "_CPOSG.pdf.part")));
    EXPECT_FALSE(fs::exists(home / CASE_A / "Autos_1Grau" / (CASE_A + "_CPOPG.pdf.part")));
    EXPECT_FALSE(fs::exists(home / CASE_A / "Autos_1Grau" / ("." + CASE_A + "_CPOPG.pdf.kv7.tmp")));
    EXPECT_TRUE(fs::is_regular_file(payloads("SESSION_REPORT").at(0).get<std::string>()));
    EXPECT_TRUE(logged("INFO", "Limpeza: 2 arquivo(s) temporário(s) removido(s) (0.00 MB)"));
}

}  // namespace
}  // namespace kestrovan::test
