// SessionAudit: the recorded facts and both report files, compared byte for
// byte with golden files written by tests/data/audit/make_golden.py (the same
// scenarios, in Python). File paths in the goldens read "@DIR@/name".
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "backend/automation/audit.h"
#include "backend/common/formats.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using kestrovan::SessionAudit;
using kestrovan::formats::LocalDateTime;
using kestrovan::test::read_file;
using kestrovan::test::TempDir;

namespace {

// Gives the scripted times in order, then repeats the last one.
SessionAudit::Clock scripted(std::vector<LocalDateTime> times) {
    // The deque sits behind a shared_ptr so every copy of the returned clock draws from the same
    // queue and moves it forward.
    auto queue = std::make_shared<std::deque<LocalDateTime>>(times.begin(), times.end());
    // Pops only while more than one time remains, so the last time repeats forever: with {t1, t2}
    // the calls give t1, t2, t2, t2 and so on.
    return [queue] {
        const LocalDateTime t = queue->front();
        if (queue->size() > 1) queue->pop_front();
        return t;
    };
}

// Fills the file with `size` bytes of 'x', so the size the audit reads is exactly the number asked
// for.
void make_file(const fs::path& p, std::size_t size) { kestrovan::test::write_file(p, std::string(size, 'x')); }

// Reads the golden from the folder in KV_AUDIT_GOLDEN_DIR and puts the test's temporary folder in
// place of every "@DIR@". The text then goes through to_platform_newlines, so it compares equal to
// the report as this platform writes it.
std::string golden(const std::string& name, const fs::path& dir) {
    std::string text = read_file(fs::path(KV_AUDIT_GOLDEN_DIR) / name);
    const std::string marker = "@DIR@";
    for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos))
        text.replace(pos, marker.size(), dir.string());
    return kestrovan::formats::to_platform_newlines(text);
}

// The JSON report is the text report's sibling with the extension swapped. ASSERT_TRUE here leaves
// only this helper, not the calling test.
void expect_reports_match(const fs::path& txt, const std::string& name, const fs::path& dir) {
    ASSERT_TRUE(fs::exists(txt)) << txt;
    fs::path json = txt;
    json.replace_extension(".json");
    EXPECT_EQ(read_file(txt), golden(name + ".txt", dir));
    EXPECT_EQ(read_file(json), golden(name + ".json", dir));
}

// 1048576 bytes, so the files below come to 1.5, 0.5 and 1 MB.
constexpr std::size_t MB = 1024 * 1024;
const std::string A = "1000001-11.2023.8.26.0100";
const std::string B = "2000002-22.2022.8.26.0001";
// A reference holding a non-ASCII note, so the reports have to carry UTF-8 text unchanged.
const std::string C = "0001234-08.2023.8.26.0100 (nota: ação)";

}  // namespace

TEST(SessionAudit, MixedRunOverADayMatchesTheGoldenReports) {
    TempDir dir;
    make_file(dir / "autos_A.pdf", MB + MB / 2);
    make_file(dir / "a1.mp4", MB / 2);
    make_file(dir / "c1.mp3", MB);
    // Eleven times that run from 5 March 22:10 to past midnight of 7 March, so the reported
    // duration spans more than a day.
    SessionAudit audit(scripted({
        {2024, 3, 5, 22, 10, 0, 250000},
        {2024, 3, 5, 22, 10, 1, 0},
        {2024, 3, 5, 22, 10, 2, 500000},
        {2024, 3, 5, 22, 10, 3, 0},
        {2024, 3, 5, 23, 0, 0, 1},
        {2024, 3, 6, 0, 0, 0, 0},
        {2024, 3, 6, 1, 0, 0, 0},
        {2024, 3, 6, 2, 0, 0, 999999},
        {2024, 3, 6, 3, 0, 0, 0},
        {2024, 3, 7, 0, 13, 4, 750000},
        {2024, 3, 7, 0, 13, 5, 0},
    }));
    audit.add_process(A);
    audit.add_process(B);
    audit.add_process(C);
    audit.add_process(A);  // already there: nothing changes
    audit.update_selection(A, "exact", A);
    audit.update_pdf_status(A, "OK", dir / "autos_A.pdf");
    audit.add_media(A, "Audiência 1", dir / "a1.mp4");
    audit.add_media(A, "Audiência 2");
    audit.finish_process(A);
    audit.update_selection(B, "ambiguous", B + "/01", "");
    audit.update_pdf_status(B, "ERRO", std::nullopt, "Falha no download: \"timeout\"");
    audit.update_pdf_status(B, "ERRO", std::nullopt, "Botão não habilitado");
    audit.finish_process(B);
    audit.add_media(C, "Gravação – audiência", dir / "c1.mp3");
    audit.update_pdf_status("9999999-99.9999.9.99.9999", "OK", dir / "autos_A.pdf");  // unknown case

    // The count is four: A's PDF, A's two media and C's one. The size is 1.5 + 0.5 + 1 = 3.0 MB.
    // The unknown case's PDF is not counted, or the size would be 4.5.
    EXPECT_EQ(audit.total_files_downloaded(), 4);
    EXPECT_DOUBLE_EQ(audit.total_size_mb(), 3.0);
    const auto txt = audit.generate_report(dir.path());
    ASSERT_TRUE(txt.has_value());
    // The report's name comes from the first scripted time, 2024-03-05 22:10:00, with the
    // microseconds dropped.
    EXPECT_EQ(*txt, dir / "Relatorio_Sessao_20240305_221000.txt");
    expect_reports_match(*txt, "mixed", dir.path());
    // The session end is the tenth scripted time, not the last one.
    EXPECT_EQ(audit.session_end(), (LocalDateTime{2024, 3, 7, 0, 13, 4, 750000}));
}

TEST(SessionAudit, ZeroDurationGivesNotAvailableSpeedAndIntegerSize) {
    TempDir dir;
    // One scripted time makes every clock reading equal, so the session lasts zero seconds.
    SessionAudit audit(scripted({{2024, 1, 2, 3, 4, 5, 0}}));
    audit.add_process("3000003-33.2021.8.26.0002");
    audit.add_media("3000003-33.2021.8.26.0002", "Mídia sem caminho");
    const auto txt = audit.generate_report(dir.path());
    ASSERT_TRUE(txt.has_value());
    expect_reports_match(*txt, "instant", dir.path());
}

TEST(SessionAudit, HalfTheCasesOkGivesFiftyPercent) {
    TempDir dir;
    make_file(dir / "autos_A.pdf", MB + MB / 2);
    SessionAudit audit(
        scripted({{2023, 12, 31, 23, 59, 58, 0}, {2023, 12, 31, 23, 59, 59, 0}, {2024, 1, 1, 0, 0, 0, 0}, {2024, 1, 1, 0, 0, 4, 0}}));
    audit.add_process("1");
    audit.add_process("2");
    audit.update_pdf_status("1", "OK", dir / "autos_A.pdf");
    audit.update_pdf_status("2", "ERRO");
    const auto txt = audit.generate_report(dir.path());
    ASSERT_TRUE(txt.has_value());
    expect_reports_match(*txt, "half", dir.path());
    // One "OK" out of two cases gives 1/2 = 50.0%. "ERRO" does not count as success.
    EXPECT_NE(read_file(*txt).find("- Taxa de Sucesso: 50.0% (1/2)"), std::string::npos);
}

TEST(SessionAudit, NoCaseWritesNoStatistics) {
    TempDir dir;
    SessionAudit audit(scripted({{2024, 6, 1, 8, 0, 0, 0}, {2024, 6, 1, 8, 0, 30, 0}}));
    const auto txt = audit.generate_report(dir.path());
    ASSERT_TRUE(txt.has_value());
    expect_reports_match(*txt, "empty", dir.path());
}

TEST(SessionAudit, RecordsFollowTheRules) {
    SessionAudit audit(scripted({{2024, 5, 1, 10, 0, 0, 0}, {2024, 5, 1, 10, 0, 1, 0}}));
    audit.add_process("X");
    const auto* e = audit.find_process("X");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pdf_status, "Pendente");
    EXPECT_EQ(e->selection_mode, "unknown");
    EXPECT_EQ(e->requested_reference, "X");
    // The case starts at the second scripted time, because the first was already read before
    // add_process.
    EXPECT_EQ(e->start_time, (LocalDateTime{2024, 5, 1, 10, 0, 1, 0}));
    audit.update_selection("X", "ambiguous", "X/1", "Y");
    // `e` still points at the same record after updates. A given requested reference replaces the
    // one before it.
    EXPECT_EQ(e->requested_reference, "Y");
    // A requested reference of nullopt leaves "Y" in place, but a selected reference of nullopt
    // clears the stored one.
    audit.update_selection("X", "exact", std::nullopt, std::nullopt);
    EXPECT_EQ(e->requested_reference, "Y");
    EXPECT_EQ(e->selected_reference, std::nullopt);
    // A file whose size cannot be read still counts as a file, adding no size.
    audit.update_pdf_status("X", "OK", fs::path("/nonexistent/kv/autos.pdf"), "");
    EXPECT_EQ(e->pdf_file, "/nonexistent/kv/autos.pdf");
    EXPECT_EQ(audit.total_files_downloaded(), 1);
    EXPECT_EQ(audit.total_size_mb(), 0.0);
    EXPECT_TRUE(e->errors.empty());
    EXPECT_TRUE(audit.errors().empty());
    // Calls naming a case that was never added change neither the counts nor the list of cases.
    audit.finish_process("unknown");
    audit.add_media("unknown", "m");
    EXPECT_EQ(audit.total_files_downloaded(), 1);
    EXPECT_EQ(audit.processes().size(), 1u);
}

TEST(SessionAudit, WriteFailureGivesAbsentWithTheErrorLine) {
    // A ring buffer of 16 lines is attached to the default logger to catch the error line. It is
    // removed at the end so later tests do not write into it.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    spdlog::default_logger()->sinks().push_back(sink);
    TempDir dir;
    SessionAudit audit(scripted({{2024, 5, 1, 10, 0, 0, 0}}));
    audit.add_process("X");
    // The target folder does not exist, so writing fails and the result is absent.
    EXPECT_EQ(audit.generate_report(dir / "missing"), std::nullopt);
    std::string logged;
    for (const auto& line : sink->last_formatted()) logged += line;
    EXPECT_NE(logged.find("Erro ao salvar relatório: "), std::string::npos) << logged;
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

TEST(SessionAudit, TwoRunsInTheSameSecondReplaceTheReports) {
    TempDir dir;
    SessionAudit first(scripted({{2024, 5, 1, 10, 0, 0, 0}}));
    first.add_process("first");
    // Both clocks fall in the same second, only 0.4 s apart, so both runs get the same report
    // name. The second write replaces the first.
    SessionAudit second(scripted({{2024, 5, 1, 10, 0, 0, 400000}}));
    second.add_process("second");
    const auto a = first.generate_report(dir.path());
    const auto b = second.generate_report(dir.path());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(read_file(*b).find("Processo second"), std::string::npos);
    EXPECT_EQ(read_file(*b).find("Processo first"), std::string::npos);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    // Two entries: one .txt and one .json, both from the second run.
    EXPECT_EQ(entries, 2);
}
