// A run on the real browser session against the simulated portal whose
// download folder is the user's own home folder: the case's files land, the
// leftover of an earlier broken download is removed, and every file of the
// user's and of other programs there, hidden folders included, stays as it was.
#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/automation/task_records.h"
#include "tests/integration/worker_portal_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

const std::string H_CASE = "0020101-11.2024.8.26.0100";  // first instance, one recording

class HomeFolderRunTest : public WorkerPortalTest {
protected:
    void SetUp() override {
        json cases = json::object();
        cases[H_CASE] = {{"instances", {{"1g", json::object()}}},
                         {"recordings", json::array({json{{"file", "depoimento.wav"}, {"label", "Depoimento"},
                                                          {"seconds", 1}}})}};
        start_logged_in_portal(json{{"cases", cases}}.dump());
    }
    void TearDown() override { stop_worker(120s); }

    fs::path home() const { return work.path() / "home"; }
};

// Every regular file under `root` with its content, links left out.
std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_symlink() && entry.is_regular_file()) {
            out[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
        }
    }
    return out;
}

TEST_F(HomeFolderRunTest, OnlyTheProgramsOwnLeftoversGo) {
    const std::map<std::string, std::string> user_files = {
        {"download (1).pdf", "%PDF-1.4 do usuario"},
        {"download (2).pdf", ""},
        {"download_1700000000.bin", std::string(4096, 'b')},
        {"relatorio.pdf.part", "outro navegador"},
        {"filme.mp4.crdownload", "quadros"},
        {"planilha.xlsx.tmp", "celulas"},
        {"notes_tmp.txt", ""},
        {"report.pdf", ""},
        {".cache/chromium/Default/Cache/data_1.tmp", "cache"},
        {".mozilla/firefox/perfil/sessionstore.js.tmp", "{}"},
        {".config/app/" + H_CASE + "_CPOPG.pdf.part", "de outro programa"},
        {"Documentos/contrato.docx.tmp", "rascunho"},
        {H_CASE + "/anotacoes.tmp", "nota do usuario"},
        {H_CASE + "/Extras/" + H_CASE + "_CPOPG.pdf.part", "guardado pelo usuario"},
    };
    for (const auto& [relative, content] : user_files) write_file(home() / relative, content);
    const fs::path earlier_leftover = home() / H_CASE / "Midias" / (H_CASE + "_Midia_9_antiga.wav.part");
    write_file(earlier_leftover, "parcial");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(3);
    for (const auto& [relative, content] : user_files) fs::last_write_time(home() / relative, old);

    start_worker(download_only_settings(home()));  // the default root is also cleaned when the worker starts
    commands->put({AutomationCommand::LOGIN, ordered_json{{"profile", (machine.home.path() / "perfil").string()},
                                                          {"system", "esaj"},
                                                          {"headless", true}}});
    ASSERT_TRUE(wait_event(named("BROWSER_STARTED"), 240s));
    TaskChoices choices;
    choices.download_path = home().string();
    choices.autos_1g = true;
    choices.midias = true;
    commands->put({AutomationCommand::PROCESS_CASE, build_task_record(H_CASE, choices)});
    ASSERT_TRUE(wait_event(named("AUTOMATION_COMPLETE"), 600s));
    ASSERT_EQ(payloads("TASK_FINISHED").at(0)["status"], "ok");

    std::map<std::string, std::string> after = files_under(home());
    const std::string autos = H_CASE + "/Autos_1Grau/" + H_CASE + "_CPOPG.pdf";
    const std::string media = H_CASE + "/Midias/" + H_CASE + "_Midia_1_depoimento.wav";
    ASSERT_TRUE(after.count(autos)) << autos;
    ASSERT_TRUE(after.count(media)) << media;
    EXPECT_EQ(after[autos].rfind("%PDF-", 0), 0u);
    EXPECT_FALSE(fs::exists(earlier_leftover));
    const fs::path report = payloads("SESSION_REPORT").at(0).get<std::string>();
    EXPECT_EQ(report.parent_path(), home());
    // What is left besides the run's own files is exactly the user's.
    after.erase(autos);
    after.erase(media);
    after.erase(report.filename().string());
    after.erase(report.stem().string() + ".json");
    EXPECT_EQ(after, user_files);
}

}  // namespace
}  // namespace kestrovan::test
