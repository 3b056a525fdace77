// A full disk (the program and its browser run under a file-size limit) and a
// portal that drops the line part-way through a case file and a recording.
#include <gtest/gtest.h>

#include "portal_sim/case_documents.h"
#include "tests/faults/fault_rig.h"

namespace kestrovan::test::faults {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

std::string status_of(const CliEnd& end, const std::string& case_number) {
    std::string status = "(sem TASK_FINISHED)";
    for (const auto& finished : end.payloads("TASK_FINISHED")) {
        if (finished.value("case", "") == case_number) status = finished.value("status", "");
    }
    return status;
}

bool file_in(const fs::path& folder, const std::string& extension) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!is_temporary_name(name) && entry.path().extension() == extension) return true;
    }
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Every file the program and its browser write may be at most 8 MB: the
// browser's profile, the recordings and case B's ZIP (its padding compresses)
// fit, case A's PDF (padded to 16 MB) does not.
TEST(FaultsDiskFull, TheCaseFailsClearlyAndNoFileIsTruncatedUnderItsName) {
    const json big_files = {{"pdf_min_bytes", 16 * 1024 * 1024}};
    FaultRig rig(batch_cases(big_files, big_files));
    // The user's history of the window and the program's configuration, present before the run.
    const fs::path history = rig.downloads() / ".kestrovan_historico.json";
    const std::string history_text =
        R"([{"processo": "0000001-00.2020.8.26.0100", "status": "ok", "data": "2026-01-02 10:00:00"}])";
    write_file(history, history_text);
    const std::string config_before = read_file(rig.config_file());

    SpawnOptions options;
    options.file_size_limit = 8 * 1024 * 1024;
    const CliEnd end = rig.run(options);
    ASSERT_FALSE(end.timed_out) << end.describe();
    EXPECT_EQ(end.exit_code, 1) << end.describe();
    EXPECT_NE(status_of(end, CASE_A), "ok") << end.describe();
    EXPECT_EQ(status_of(end, CASE_B), "ok") << end.describe();
    // Said in words a clerk understands: the file did not fit, not "canceled".
    const std::string errors = joined(end.logs("ERROR"));
    EXPECT_NE(errors.find("não foi possível gravar o arquivo: o sistema não permite gravar arquivos maiores que 8.0 MB"),
              std::string::npos)
        << errors;

    EXPECT_FALSE(fs::exists(rig.downloads() / CASE_A / "Autos_1Grau" / (CASE_A + "_CPOPG.pdf")));
    EXPECT_FALSE(file_in(rig.downloads() / CASE_A / "Autos_1Grau", ".pdf"));
    EXPECT_TRUE(file_in(rig.downloads() / CASE_B / "Autos_1Grau", ".zip"));
    EXPECT_EQ(rig.damaged_final_files(), std::vector<std::string>{});
    EXPECT_EQ(read_file(history), history_text);
    EXPECT_EQ(read_file(rig.config_file()), config_before);

    // With room again, the same list finishes.
    rig.replace_cases(batch_cases());
    const CliEnd again = rig.run();
    EXPECT_EQ(again.exit_code, 0) << again.describe();
    EXPECT_EQ(rig.missing_case_files(), std::vector<std::string>{});
    EXPECT_EQ(rig.damaged_final_files(), std::vector<std::string>{});
    EXPECT_EQ(read_file(history), history_text);
}

// Case A's case file and case B's recording are cut off after some bytes on
// every attempt: both cases fail, neither file exists under its name, the
// rest of each case is whole; with the line back, the next run succeeds.
TEST(FaultsLineDropped, MidCaseFileAndMidRecordingTheCaseFailsAndTheNextRunSucceeds) {
    const json drop_case_file = {{"transfer", {{"chunk_bytes", 16384}, {"drop_case_file_after_bytes", 100000}}}};
    const json drop_recording = {{"transfer", {{"chunk_bytes", 8192}, {"drop_recording_after_bytes", 20000}}}};
    FaultRig rig(batch_cases(drop_case_file, drop_recording));

    const CliEnd end = rig.run();
    ASSERT_FALSE(end.timed_out) << end.describe();
    EXPECT_EQ(end.exit_code, 1) << end.describe();
    EXPECT_NE(status_of(end, CASE_A), "ok") << end.describe();
    EXPECT_NE(status_of(end, CASE_B), "ok") << end.describe();
    EXPECT_FALSE(fs::exists(rig.downloads() / CASE_A / "Autos_1Grau" / (CASE_A + "_CPOPG.pdf")));
    EXPECT_FALSE(file_in(rig.downloads() / CASE_A / "Autos_1Grau", ".pdf"));
    EXPECT_FALSE(file_in(rig.downloads() / CASE_B / "Midias", ".wav"));
    // What the line did carry is whole: A's recordings, B's case file.
    EXPECT_TRUE(fs::is_regular_file(rig.downloads() / CASE_A / "Midias" / (CASE_A + "_Midia_1_audiencia_parte1.wav")));
    EXPECT_TRUE(file_in(rig.downloads() / CASE_B / "Autos_1Grau", ".zip"));
    EXPECT_EQ(rig.damaged_final_files(), std::vector<std::string>{});

    rig.replace_cases(batch_cases());
    const CliEnd again = rig.run();
    EXPECT_EQ(again.exit_code, 0) << again.describe();
    EXPECT_EQ(status_of(again, CASE_A), "ok");
    EXPECT_EQ(status_of(again, CASE_B), "ok");
    EXPECT_EQ(rig.missing_case_files(), std::vector<std::string>{});
    EXPECT_EQ(rig.damaged_final_files(), std::vector<std::string>{});
}

// The checks above see a file cut short under its name, whatever its kind,
// and take the whole file.
TEST(FaultsChecks, AFileCutShortUnderItsNameIsSeenAsDamaged) {
    FaultRig rig(batch_cases());
    const portal_sim::Case& a = *rig.book().find(CASE_A);
    const portal_sim::InstanceData& in = *a.instance("1g");
    std::vector<std::size_t> docs;
    for (std::size_t i = 0; i < in.documents.size(); ++i) docs.push_back(i);
    const std::string pdf = portal_sim::build_case_pdf(a, in, docs, {});
    const std::string zip = portal_sim::build_case_zip(a, in, docs, {});
    const std::string wav = portal_sim::build_recording(a.recordings[0]);
    const std::string report = R"({"processos": [1, 2, 3], "total": 3})";
    const fs::path folder = rig.downloads() / CASE_A;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Autos_1Grau/" + CASE_A + "_CPOPG.pdf", pdf},
        {"Autos_1Grau/" + CASE_A + ".zip", zip},
        {"Midias/" + CASE_A + "_Midia_1_audiencia_parte1.wav", wav},
        {"Relatorio.json", report}};
    for (const auto& [name, bytes] : files) write_file(folder / name, bytes);
    write_file(folder / "Autos_1Grau" / ("." + CASE_A + "_CPOPG.pdf.123.0.tmp"), pdf.substr(0, 100));
    EXPECT_EQ(rig.damaged_final_files(), std::vector<std::string>{});

    for (const auto& [name, bytes] : files) {
        write_file(folder / name, bytes.substr(0, bytes.size() * 2 / 3));
        const auto damaged = rig.damaged_final_files();
        ASSERT_EQ(damaged.size(), 1u) << name << ": " << ::testing::PrintToString(damaged);
        EXPECT_EQ(damaged[0].rfind(CASE_A + "/" + name + ": ", 0), 0u) << damaged[0];
        write_file(folder / name, bytes);
    }
}

}  // namespace
}  // namespace kestrovan::test::faults
