// The window's reactions to the worker's events, driven by events put on the
// result queue and ticks of the poll.
#include <cmath>
#include <optional>

#include <QColor>
#include <QTextBlock>
#include <QTextCharFormat>

#include "app/run_feedback.h"
#include "app/styles.h"
#include "tests/gui/app_fixture.h"

namespace kestrovan::test {
namespace {

using nlohmann::ordered_json;
using ReactionsTest = AppFixture;

// The poll drains at most 50 events per tick, so a burst of 120 LOG events shows up as 50, then
// 100, then all 120 lines over three ticks. Each event becomes one line of the form "LEVEL
// message", and the lines keep the order in which the events were queued.
TEST_F(ReactionsTest, LogBurstIsShownOverThreeTicksInOrder) {
    make_app();
    const std::size_t before = log_count();
    for (int i = 0; i < 120; ++i) push(event::LOG, ordered_json::array({"INFO", "linha " + std::to_string(i)}));

    // After the first tick, 120 − 50 = 70 events must still be waiting on the queue, which shows
    // that the rest were left for later ticks rather than dropped.
    tick();
    EXPECT_EQ(log_count() - before, 50u);
    EXPECT_EQ(app->result_queue->size(), 70u);
    tick();
    EXPECT_EQ(log_count() - before, 100u);
    tick();
    EXPECT_EQ(log_count() - before, 120u);
    EXPECT_TRUE(app->result_queue->empty());

    // log_since returns only the lines added after `before`, so lines already in the log when the
    // window opened do not shift the indices checked below.
    const auto lines = log_since(before);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)], "INFO linha " + std::to_string(i));
}

// The colour of the text at a position of the log's last line.
QColor colour_at(QPlainTextEdit* pane, int position_in_line) {
    // Walks the text fragments of the log's last block and returns the foreground colour of the
    // fragment that covers the given offset. If no fragment covers it, the result is an invalid
    // QColor, which compares unequal to any real colour.
    const QTextBlock block = pane->document()->lastBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        // Fragment positions count from the start of the whole document, so the block's own
        // position is subtracted to get an offset within the line. For example, a block at 200 and
        // a fragment at 215 give an offset of 15.
        const int start = f.position() - block.position();
        if (position_in_line >= start && position_in_line < start + f.length()) {
            return f.charFormat().foreground().color();
        }
    }
    return {};
}

// The table pins how the level maps to the tag. The level is upper-cased, so "warning" becomes
// WARNING and "Trace" becomes TRACE. A level with no colour of its own, such as TRACE, falls back
// to beige, the same colour as the message text.
TEST_F(ReactionsTest, OnlyThePrefixTakesTheLevelColour) {
    make_app();
    const QColor beige(app::css(app::COLORS.beige));
    struct Case {
        const char* level;
        const char* tag;
        std::string_view colour;
    } cases[] = {
        {"warning", "WARNING", app::COLORS.accent_orange}, {"ERROR", "ERROR", app::COLORS.accent_red},
        {"SUCCESS", "SUCCESS", app::COLORS.accent_green},  {"INFO", "INFO", app::COLORS.beige},
        {"DEBUG", "DEBUG", app::COLORS.navy_accent},       {"SYSTEM", "SYSTEM", app::COLORS.accent_gold},
        {"Trace", "TRACE", app::COLORS.beige},
    };
    // Each case is pushed and ticked on its own, so the last block of the log is always the line
    // for that case.
    for (const auto& c : cases) {
        push(event::LOG, ordered_json::array({c.level, "mensagem"}));
        tick();
        const QString line = app->txt_log->document()->lastBlock().text();
        // Only the end of the prefix is matched, from the "] " that closes the part before the tag
        // to the space after the tag. This leaves the start of the line unchecked here.
        const QString prefix_tail = QStringLiteral("] [") + QString::fromLatin1(c.tag) + QStringLiteral("] ");
        ASSERT_TRUE(line.contains(prefix_tail)) << line.toStdString();
        // The message's offset divides the line: everything before it is prefix, and it and
        // everything after it is message text.
        const int message_at = static_cast<int>(line.indexOf(QStringLiteral("mensagem")));
        EXPECT_EQ(colour_at(app->txt_log, 0), QColor(app::css(c.colour))) << c.level;
        // At message_at − 1 is the space, so message_at − 2 is the "]" that closes the tag. This
        // shows that the level colour runs from offset 0 to the end of the tag.
        EXPECT_EQ(colour_at(app->txt_log, message_at - 2), QColor(app::css(c.colour))) << c.level;
        // The first character of the message is beige, so the level colour stops at the prefix.
        EXPECT_EQ(colour_at(app->txt_log, message_at), beige) << c.level;
        // The line must end with the tag's "]" followed directly by the message, so nothing is
        // appended after the message.
        EXPECT_TRUE(line.endsWith(QStringLiteral("] mensagem")));
    }
}

// The button is disabled before the event, so the test can show that BROWSER_STARTED re-enables it
// and relabels it as a reconnect button.
TEST_F(ReactionsTest, BrowserStartedAndLoginStatus) {
    make_app();
    app->btn_browser->setEnabled(false);
    push(event::BROWSER_STARTED);
    tick();
    EXPECT_TRUE(app->browser_running);
    EXPECT_EQ(text_of(app->lbl_status_text), "Navegador Ativo");
    EXPECT_EQ(app->lbl_status_dot->property("kv_colour").toString(), app::css(app::COLORS.accent_green));
    EXPECT_TRUE(app->btn_browser->isEnabled());
    EXPECT_EQ(text_of(app->btn_browser), "Reconectar Navegador");
    EXPECT_TRUE(logged("SUCCESS", "Navegador iniciado com sucesso!"));

    // With the system left at its starting value, a true login status names e-SAJ in both the
    // status label and the SUCCESS line.
    push(event::LOGIN_STATUS, true);
    tick();
    EXPECT_EQ(text_of(app->lbl_status_text), "Logado no e-SAJ");
    EXPECT_TRUE(logged("SUCCESS", "Sessao ativa no e-SAJ."));

    // The system is switched before the false status, so the WARNING line names e-proc. The
    // message is built from var_system at the moment the event is handled.
    app->var_system->set(QStringLiteral("eproc"));
    push(event::LOGIN_STATUS, false);
    tick();
    EXPECT_EQ(text_of(app->lbl_status_text), "Nao logado");
    EXPECT_EQ(app->lbl_status_dot->property("kv_colour").toString(), app::css(app::COLORS.accent_orange));
    EXPECT_TRUE(logged("WARNING", "Sessao expirada no e-proc. Faca login manualmente no navegador."));
    EXPECT_TRUE(app->browser_running);  // never cleared
}

// The bar is scaled so that 3 of 10 gives 300; later in this file a finished run sets it to 1000.
// The count label shows "processed / total", and the progress label shows the case taken from the
// payload.
TEST_F(ReactionsTest, ProgressMovesTheBarAndLabels) {
    make_app();
    app->cases_total = 10;
    push(event::UPDATE_PROGRESS, ordered_json::array({3, "0001234-56.2020.8.26.0100"}));
    tick();
    EXPECT_EQ(app->cases_processed, 3);
    EXPECT_EQ(app->progress_bar->value(), 300);  // 0.3 of the bar
    EXPECT_EQ(text_of(app->lbl_progress_count), "3 / 10");
    EXPECT_EQ(text_of(app->lbl_progress), "Baixando: 0001234-56.2020.8.26.0100");

    // With a total of zero, the bar is set to 0 instead of dividing by zero. The count label still
    // prints the raw numbers as "2 / 0".
    app->cases_total = 0;
    push(event::UPDATE_PROGRESS, ordered_json::array({2, "x"}));
    tick();
    EXPECT_EQ(app->progress_bar->value(), 0);
    EXPECT_EQ(text_of(app->lbl_progress_count), "2 / 0");
}

// One row of the TASK_FINISHED table. It says whether a CASE_ERROR for the same case comes first,
// which status the task reports, and which history statuses and note are expected afterwards.
struct FinishCase {
    const char* name;
    // When true, a CASE_ERROR for the case is queued before TASK_FINISHED. Both are handled in the
    // same tick, in queue order.
    bool case_error_first;
    const char* status;  // TASK_FINISHED status
    std::vector<std::string> expected_statuses;  // history of the case after both events
    std::string expected_note;
};

// Test names in failure messages.
void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

// Fixture plus parameter, so each FinishCase row runs against a new window.
class TaskFinishedTest : public AppFixture, public ::testing::WithParamInterface<FinishCase> {};

// After a CASE_ERROR, any status (error, ok or stopped) leaves a single ERRO entry carrying the
// CASE_ERROR's note. On its own, error writes ERRO with "Falha no processamento", ok in any case
// writes OK with an empty note, and stopped writes nothing.
TEST_P(TaskFinishedTest, OneErroEntryPerCaseAndNoOkAfterAnError) {
    const FinishCase& c = GetParam();
    make_app();
    const auto root = use_download_root();
    const std::string line = "0001234-56.2020.8.26.0100";
    if (c.case_error_first) {
        push(event::CASE_ERROR, {{"case", line}, {"error", "Falha em módulo(s): autos_1g"}});
    }
    // The task key takes the form "case|system|module|…". Its first field is the same case line,
    // and the whole key is what the "Concluido" line logs.
    push(event::TASK_FINISHED, {{"task_key", line + "|esaj|autos_1g|abc"}, {"status", c.status}, {"case", line}});
    tick();
    const auto entries = history_in(root);
    std::vector<std::string> statuses;
    for (const auto& e : entries) statuses.push_back(e["status"].get<std::string>());
    EXPECT_EQ(statuses, c.expected_statuses);
    // The note is only checked when there is an entry; stopped_alone leaves the history empty.
    if (!entries.empty()) {
        EXPECT_EQ(entries[0]["notas"], c.expected_note);
    }
    EXPECT_TRUE(logged("INFO", "Concluido: " + line + "|esaj|autos_1g|abc"));
}

// The generator turns each row's name into the test name. The row ok_upper_case shows that the
// status is matched regardless of case.
INSTANTIATE_TEST_SUITE_P(
    Table, TaskFinishedTest,
    ::testing::Values(FinishCase{"error_after_case_error", true, "error", {"ERRO"}, "Falha em módulo(s): autos_1g"},
                      FinishCase{"ok_after_case_error", true, "ok", {"ERRO"}, "Falha em módulo(s): autos_1g"},
                      FinishCase{"stopped_after_case_error", true, "stopped", {"ERRO"}, "Falha em módulo(s): autos_1g"},
                      FinishCase{"error_alone", false, "error", {"ERRO"}, "Falha no processamento"},
                      FinishCase{"ok_alone", false, "ok", {"OK"}, ""},
                      FinishCase{"ok_upper_case", false, "OK", {"OK"}, ""},
                      FinishCase{"stopped_alone", false, "stopped", {}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The note kept in the history is cut to 80 characters, not 80 bytes. Each "é" takes two bytes in
// UTF-8, so the expected note is 160 bytes long, while a cut at 80 bytes would leave only 40
// characters.
TEST_F(ReactionsTest, CaseErrorLogsAndKeepsEightyCharacters) {
    make_app();
    const auto root = use_download_root();
    std::string error;
    for (int i = 0; i < 100; ++i) error += "é";
    // The case label carries a "Proc. " prefix. The log line keeps the label whole, but the
    // failed-case set stores only the case number.
    push(event::CASE_ERROR, {{"case", "Proc. 0001234-56.2020.8.26.0100"}, {"error", error}});
    // A payload that is not an object still produces an ERROR line with "?" as the case and a
    // generic message. It also produces a history entry of its own.
    push(event::CASE_ERROR, "não é um registro");
    tick();
    EXPECT_TRUE(logged("ERROR", "[Proc. 0001234-56.2020.8.26.0100] " + error));
    EXPECT_TRUE(logged("ERROR", "[?] Erro desconhecido"));
    EXPECT_EQ(app->_failed_cases_in_run.count("0001234-56.2020.8.26.0100"), 1u);
    const auto entries = history_in(root);
    ASSERT_EQ(entries.size(), 2u);
    std::string eighty;
    for (int i = 0; i < 80; ++i) eighty += "é";
    EXPECT_EQ(entries[0]["notas"], eighty);
    // The format is written in upper case from the window's format choice, which here is still the
    // starting value.
    EXPECT_EQ(entries[0]["formato"], "PDF");
    EXPECT_EQ(entries[1]["processo"], "?");
}

// Without a "case" field, the case is the task key's first "|"-separated field, so "0001|…" gives
// "0001". A key with no "|" is used whole. A missing status counts as OK, and the format is
// upper-cased from "zip" to "ZIP".
TEST_F(ReactionsTest, TaskFinishedWithoutCaseTakesItFromTheTaskKey) {
    make_app();
    const auto root = use_download_root();
    app->var_format->set(QStringLiteral("zip"));
    // TASK_STARTED only logs the key; it writes no history entry, which is why two entries are
    // expected and not three.
    push(event::TASK_STARTED, {{"task_key", "0001|esaj|autos_1g|h"}, {"case", "0001"}});
    push(event::TASK_FINISHED, {{"task_key", "0001|esaj|autos_1g|h"}});
    push(event::TASK_FINISHED, {{"task_key", "semchave"}, {"status", "ok"}});
    tick();
    EXPECT_TRUE(logged("INFO", "Processando: 0001|esaj|autos_1g|h"));
    const auto entries = history_in(root);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["processo"], "0001");
    EXPECT_EQ(entries[0]["status"], "OK");
    EXPECT_EQ(entries[0]["formato"], "ZIP");
    EXPECT_EQ(entries[1]["processo"], "semchave");
}

// Only the "ambiguous" selection mode logs anything, as a WARNING. Any missing field prints as
// "?", so the single-mode event adds no line and the bare ambiguous event prints three question
// marks.
TEST_F(ReactionsTest, AmbiguousSelectionIsAWarning) {
    make_app();
    const std::size_t before = log_count();
    push(event::CASE_SELECTION,
         {{"case", "0001"}, {"selection_mode", "ambiguous"}, {"selected_reference", "Ref A"}, {"candidates", 3}});
    push(event::CASE_SELECTION, {{"case", "0002"}, {"selection_mode", "single"}});
    push(event::CASE_SELECTION, {{"selection_mode", "ambiguous"}});
    tick();
    EXPECT_EQ(log_since(before),
              (std::vector<std::string>{"WARNING [SelecaoAmbigua] caso=0001 candidatos=3 selecionado=Ref A",
                                        "WARNING [SelecaoAmbigua] caso=? candidatos=? selecionado=?"}));
}

// One row of the end-of-run table: the completion reason, the run counts injected before the
// event, and the expected log lines, progress label and bar value.
struct CompleteCase {
    const char* name;
    const char* reason;
    // RunCounts takes the order OK, errors, interrupted. In the expected lines, the interrupted
    // figure equals total − OK − errors, so {3, 0, 0} out of 4 reads as 1 interrupted.
    RunCounts counts;  // how the run's 4 tasks ended
    // The lines logged at the end, "LEVEL message".
    std::vector<std::string> lines;
    const char* label;
    int bar;  // expected bar value; -1: unchanged
};

// Test names in failure messages.
void PrintTo(const CompleteCase& c, std::ostream* os) { *os << c.name; }

class AutomationCompleteTest : public AppFixture, public ::testing::WithParamInterface<CompleteCase> {};

// The window starts in a running, paused state with the buttons set as they would be mid-run.
// After AUTOMATION_COMPLETE, every one of these must return to its idle value, whatever the
// reason.
TEST_P(AutomationCompleteTest, EndOfRunResetsTheButtonsAndShowsTheReason) {
    const CompleteCase& c = GetParam();
    make_app();
    const auto root = use_download_root();
    app::history::History saved;
    // A single saved entry is written to the download folder, so that after the run ends the
    // reloaded history has exactly one row.
    saved.add_entry("0001", "OK", "PDF", "", "01/01/2026 10:00");
    std::string error;
    ASSERT_TRUE(app::history::write_history_file(root / app::history::HISTORY_FILE_NAME, saved.entries(), &error));

    app->cases_total = 4;
    app->automation_running = true;
    app->is_paused = true;
    app->btn_start->setEnabled(false);
    app->btn_pause->setEnabled(true);
    // The pause button carries the resume text, so that its reset to "  PAUSAR  " can be seen.
    app->btn_pause->setText(QStringLiteral("  RETOMAR  "));
    app->btn_stop->setEnabled(true);
    // 250 is the marker for "untouched". Rows whose bar is −1 expect it to stay at 250, and the
    // others expect 1000.
    app->progress_bar->setValue(250);
    // The counts are set directly, so each row tests only how they are reported, not how events
    // produce them.
    app->_run_counts = c.counts;
    const std::size_t before = log_count();
    push(event::AUTOMATION_COMPLETE, c.reason);
    tick();

    EXPECT_FALSE(app->automation_running);
    EXPECT_FALSE(app->is_paused);
    EXPECT_TRUE(app->btn_start->isEnabled());
    EXPECT_FALSE(app->btn_pause->isEnabled());
    EXPECT_EQ(text_of(app->btn_pause), "  PAUSAR  ");
    EXPECT_FALSE(app->btn_stop->isEnabled());
    EXPECT_EQ(log_since(before), c.lines);
    EXPECT_EQ(text_of(app->lbl_progress), c.label);
    EXPECT_EQ(app->progress_bar->value(), c.bar < 0 ? 250 : c.bar);
    // The history of the folder is read (on the helper thread) and drawn.
    ASSERT_TRUE(settle());
    // After settling, the history matches the saved file's one entry, not the counts from the run.
    ASSERT_EQ(app->_history.size(), 1u);
    EXPECT_EQ(app->_hist_model->rowCount(), 1);
}

// Shared counts for a run of 4 tasks, in the order OK, errors, interrupted.
const RunCounts ALL_OK{4, 0, 0};
const RunCounts ONE_FAILED{3, 1, 0};
const RunCounts TWO_STOPPED{2, 0, 2};

// Both "success" and "finished" report the same way. All OK gives SUCCESS, any error gives an
// ERROR summary, and unfinished tasks without errors give a WARNING. "stopped" and "paused" log
// the pause line, set the label to "Pausado" and leave the bar alone. "error" logs only the reason
// and sets "Encerrado".
INSTANTIATE_TEST_SUITE_P(
    Table, AutomationCompleteTest,
    ::testing::Values(
        CompleteCase{"success_all_ok", "success", ALL_OK, {"SUCCESS Todos os 4 processos concluídos!"}, "Concluido!", 1000},
        CompleteCase{"finished_all_ok", "finished", ALL_OK, {"SUCCESS Todos os 4 processos concluídos!"}, "Concluido!",
                     1000},
        CompleteCase{"success_one_failed", "success", ONE_FAILED,
                     {"ERROR Processos: 3 OK, 1 com erro, 0 interrompido(s), de 4."}, "Concluido com falhas", 1000},
        CompleteCase{"success_one_never_finished", "success", RunCounts{3, 0, 0},
                     {"WARNING Processos: 3 OK, 0 com erro, 1 interrompido(s), de 4."}, "Concluido com falhas", 1000},
        CompleteCase{"stopped", "stopped", TWO_STOPPED,
                     {"WARNING Automacao pausada pelo usuario.",
                      "WARNING Processos: 2 OK, 0 com erro, 2 interrompido(s), de 4."},
                     "Pausado", -1},
        CompleteCase{"paused", "paused", ALL_OK,
                     {"WARNING Automacao pausada pelo usuario.", "WARNING Todos os 4 processos concluídos!"}, "Pausado",
                     -1},
        CompleteCase{"error", "error", ONE_FAILED, {"ERROR Automacao encerrada: error"}, "Encerrado", -1}),
    [](const auto& p) { return std::string(p.param.name); });

// The counts come from the run's own events: a CASE_ERROR makes its case an
// error even when its task then reports ok, and a new run starts from zero.
TEST_F(ReactionsTest, TheEndOfARunCountsHowEachTaskEnded) {
    // Four cases end as ok, CASE_ERROR then ok, error, and ok. That gives 2 OK and 2 errors,
    // because an earlier CASE_ERROR outweighs a later ok.
    make_app();
    use_download_root();
    const std::vector<std::string> cases = {"0001111-11.2024.8.26.0100", "0002222-22.2024.8.26.0100",
                                            "0003333-33.2024.8.26.0100", "0004444-44.2024.8.26.0100"};
    auto finish = [&](const std::string& case_line, const char* status) {
        push(event::TASK_FINISHED, {{"task_key", case_line + "|esaj|autos_1g|abc"}, {"status", status}, {"case", case_line}});
    };
    app->cases_total = 4;
    app->automation_running = true;
    finish(cases[0], "ok");
    push(event::CASE_ERROR, {{"case", cases[1]}, {"error", "Falha em módulo(s): Autos 1º Grau"}});
    finish(cases[1], "ok");
    finish(cases[2], "error");
    finish(cases[3], "ok");
    // A single tick handles all five events, well under the limit of 50 per tick.
    tick();
    std::size_t before = log_count();
    push(event::AUTOMATION_COMPLETE, "success");
    tick();
    EXPECT_EQ(log_since(before), (std::vector<std::string>{"ERROR Processos: 2 OK, 2 com erro, 0 interrompido(s), de 4."}));

    // The next run, started from the window, counts afresh.
    app->browser_running = true;
    // Two cases are entered for a new run started from the window. That run must not inherit the 2
    // errors counted above.
    set_cases(app::qs(cases[0] + "\n" + cases[1]));
    app->_start_automation();
    ASSERT_TRUE(settle());  // the skip check runs off the GUI thread
    // This guards that the start really went through before the new run's events are pushed.
    ASSERT_TRUE(app->automation_running);
    finish(cases[0], "ok");
    finish(cases[1], "ok");
    tick();
    before = log_count();
    push(event::AUTOMATION_COMPLETE, "success");
    tick();
    // The new run reports 2 of 2 OK, which shows that the counts were zeroed when it started.
    EXPECT_EQ(log_since(before), (std::vector<std::string>{"SUCCESS Todos os 2 processos concluídos!"}));
}

// An unknown event and an UPDATE_PROGRESS whose payload is not a pair add no line. A LOG whose
// payload is not an array still logs an empty INFO line. The queue ends empty, so none of these
// payloads stops the tick from reaching the SESSION_REPORT behind them.
TEST_F(ReactionsTest, SessionReportUnknownEventsAndOddPayloadsKeepThePollGoing) {
    make_app();
    const std::size_t before = log_count();
    push("EVENTO_DESCONHECIDO", {{"x", 1}});
    push(event::UPDATE_PROGRESS, "sem par");
    push(event::LOG, 42);
    push(event::SESSION_REPORT, "/tmp/relatorio.txt");
    tick();
    const auto lines = log_since(before);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "INFO ");
    EXPECT_EQ(lines[1], "SUCCESS Relatorio: /tmp/relatorio.txt");
    EXPECT_TRUE(app->result_queue->empty());
}


// ---------------------------------------------------------------- a run you can leave alone

TEST(RunFeedback, TheTimeLeftReadsInMinutesOrHours) {
    // Under 60 s reads as "menos de 1 min". Minutes are rounded to the nearest one, so 89 s gives
    // 1 and 90 s gives 2. From about 59.5 minutes the text switches to hours, with minutes rounded
    // to 5, so 1 h 07 gives 1 h 05 and 3 h 58 carries to 4 h. Past 9 h 30, only whole hours are
    // shown. Negative, NaN and infinite inputs give an empty string.
    const struct {
        double seconds;
        const char* text;
    } rows[] = {
        {0, "menos de 1 min restante"},
        {59.4, "menos de 1 min restante"},
        {60, "~1 min restante"},
        {89, "~1 min restante"},
        {90, "~2 min restantes"},
        {12 * 60 + 20, "~12 min restantes"},
        {59 * 60 + 29, "~59 min restantes"},
        {59 * 60 + 31, "~1 h restante"},  // 60 minutes read as an hour
        {3600 + 7 * 60, "~1 h 05 min restantes"},
        {2 * 3600 + 11 * 60, "~2 h 10 min restantes"},
        {3 * 3600 + 58 * 60, "~4 h restantes"},
        {9 * 3600 + 29 * 60, "~9 h 30 min restantes"},
        {9 * 3600 + 31 * 60, "~10 h restantes"},
        {14 * 3600 + 20 * 60, "~14 h restantes"},
        {30 * 3600, "~30 h restantes"},
        {-1, ""},
        {std::nan(""), ""},
        {HUGE_VAL, ""},
    };
    // The seconds are streamed on failure, so a failing row can be found in the table.
    for (const auto& row : rows) EXPECT_EQ(app::remaining_time_text(row.seconds), row.text) << row.seconds;
}

// The estimate is elapsed ÷ done × (total − done). For 1 of 5 in 180 s that is 180 × 4 = 720, and
// for 2 of 5 in 240 s it is 120 × 3 = 360. There is no estimate when nothing is done, when nothing
// is left, or when the elapsed time is negative or not finite.
TEST(RunFeedback, TheEstimateIsTheMeanTimePerCaseDoneTimesTheCasesLeft) {
    const struct {
        int done, total;
        double elapsed;
        std::optional<double> left;
    } rows[] = {
        {1, 5, 180, 720},
        {2, 5, 240, 360},
        {199, 200, 199 * 30.0, 30},
        {0, 5, 100, std::nullopt},  // nothing done yet
        {5, 5, 100, std::nullopt},  // nothing left
        {6, 5, 100, std::nullopt},
        {1, 5, -1, std::nullopt},
        {1, 5, std::nan(""), std::nullopt},
        {1, 5, HUGE_VAL, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(app::estimate_remaining_seconds(row.done, row.total, row.elapsed), row.left)
            << row.done << "/" << row.total << " in " << row.elapsed;
    }
}

TEST(RunFeedback, TheRunClockLeavesPausesOut) {
    using namespace std::chrono_literals;
    // The start point is set 10 hours past the clock's epoch, so that times like t0 + 50s are
    // plain offsets.
    const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(10));
    app::RunClock clock;
    EXPECT_EQ(clock.remaining_seconds(5, t0), std::nullopt);  // no case yet
    clock.case_started(1, t0);
    // case_started(n) marks case n as begun. An estimate needs at least one case to have finished,
    // meaning a later case has started.
    EXPECT_EQ(clock.remaining_seconds(5, t0 + 100s), std::nullopt);  // the first case is under way
    // Case 1 took 100 s, with a 10-minute pause in the middle.
    clock.pause(t0 + 50s);
    EXPECT_EQ(clock.remaining_seconds(5, t0 + 300s), std::nullopt);
    clock.resume(t0 + 650s);
    clock.case_started(2, t0 + 700s);
    // From t0 to t0 + 700 s, the 600 s pause leaves 100 s of active time for one case, and 4 cases
    // left × 100 s gives 400.
    EXPECT_EQ(clock.remaining_seconds(5, t0 + 700s), 400.0);  // 4 cases of 100 s
    // A pause still under way does not count either.
    clock.pause(t0 + 700s);
    // While a pause is still open, the time since it began is left out, so the estimate stays at
    // 400.
    EXPECT_EQ(clock.remaining_seconds(5, t0 + 5000s), 400.0);
    clock.resume(t0 + 5000s);
    clock.case_started(3, t0 + 5100s);
    // Active time is 100 s + 100 s = 200 s for 2 cases, which is 100 s each; with 3 cases left,
    // that gives 300.
    EXPECT_EQ(clock.remaining_seconds(5, t0 + 5100s), 300.0);  // 200 s for 2 cases, 3 left

    // A run that starts from its first case again restarts the clock;
    // one that starts later (a clock made mid-run) counts from there.
    clock.case_started(1, t0 + 9000s);
    // Starting case 1 again clears what was measured, so there is no estimate until another case
    // begins.
    EXPECT_EQ(clock.remaining_seconds(3, t0 + 9000s), std::nullopt);
    clock.reset();
    clock.case_started(4, t0);
    clock.case_started(6, t0 + 60s);
    // After reset, counting starts from the first case seen (4). Reaching case 6 means 2 cases
    // done in 60 s, or 30 s each; with 10 − 5 = 5 left, that gives 150.
    EXPECT_EQ(clock.remaining_seconds(10, t0 + 60s), 150.0);  // 2 done in 60 s, 5 left
}

TEST(RunFeedback, TheEndOfARunIsToldWhenTheWindowIsNotInFront) {
    const struct {
        const char* reason;
        bool in_front;
        bool notify;
    } rows[] = {
        {"success", false, true},  {"finished", false, true}, {"error", false, true},
        {"stopped", false, false}, {"paused", false, false},  {"success", true, false},
        {"error", true, false},
    };
    // A notice is due only for success, finished or error, and only when the window is not in
    // front.
    for (const auto& row : rows) {
        EXPECT_EQ(app::should_notify_run_end(row.reason, row.in_front), row.notify) << row.reason << row.in_front;
    }
    // success and finished share the "concluídos" title, and error gets "encerrados". The
    // interrupted part is added only when total − OK − errors is non-zero: 10 − 3 − 1 = 6.
    const auto all_ok = app::run_end_notice("success", 4, RunCounts{4, 0, 0});
    EXPECT_EQ(all_ok.title, "Kestrovan: downloads concluídos");
    EXPECT_EQ(all_ok.text, "4 processo(s): 4 OK, 0 com erro.");
    EXPECT_EQ(app::run_end_notice("finished", 200, RunCounts{193, 7, 0}).text, "200 processo(s): 193 OK, 7 com erro.");
    const auto broken = app::run_end_notice("error", 10, RunCounts{3, 1, 0});
    EXPECT_EQ(broken.title, "Kestrovan: downloads encerrados");
    EXPECT_EQ(broken.text, "10 processo(s): 3 OK, 1 com erro, 6 interrompido(s).");
}

TEST_F(ReactionsTest, TheProgressLineShowsTheTimeLeftOnceACaseIsDone) {
    using namespace std::chrono_literals;
    make_app();
    use_download_root();
    app->cases_total = 5;
    app->automation_running = true;
    // fake_now is the fixture's clock, and moving it between events sets the time each case took.
    // The first update only starts case 1, so no estimate is shown yet.
    push(event::UPDATE_PROGRESS, ordered_json::array({1, "0002002-94.2024.8.26.0100"}));
    tick();
    EXPECT_EQ(text_of(app->lbl_progress_count), "1 / 5");
    fake_now += 3min;
    push(event::UPDATE_PROGRESS, ordered_json::array({2, "0003003-17.2024.8.26.0100"}));
    tick();
    // Case 1 took 3 min, and 4 cases are left, so 4 × 3 = 12 min. The estimate goes before the
    // count, separated by three spaces.
    EXPECT_EQ(text_of(app->lbl_progress_count), "~12 min restantes   2 / 5");
    EXPECT_EQ(text_of(app->lbl_progress), "Baixando: 0003003-17.2024.8.26.0100");
    fake_now += 1min;
    push(event::UPDATE_PROGRESS, ordered_json::array({3, "0004004-37.2024.8.26.0100"}));
    tick();
    // Two cases done in 4 min gives 2 min each, and 3 left × 2 = 6 min.
    EXPECT_EQ(text_of(app->lbl_progress_count), "~6 min restantes   3 / 5");

    // At the end the estimate goes, and the user away from the window is told.
    app->_run_counts = RunCounts{4, 1, 0};
    push(event::AUTOMATION_COMPLETE, "success");
    tick();
    // Completion drops the estimate and leaves the plain count from the last progress event.
    EXPECT_EQ(text_of(app->lbl_progress_count), "3 / 5");
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{
                           {"Kestrovan: downloads concluídos", "5 processo(s): 4 OK, 1 com erro."}}));
}

TEST_F(ReactionsTest, NoNotificationWhenTheUserIsWatchingOrStoppedTheRun) {
    make_app();
    use_download_root();
    // Each pair is either a run the user can see ended, or a run stopped or paused by the user;
    // neither kind may produce a notice.
    for (const auto& [reason, in_front] : std::vector<std::pair<std::string, bool>>{
             {"success", true}, {"error", true}, {"stopped", false}, {"paused", false}}) {
        window_in_front = in_front;
        app->cases_total = 2;
        app->automation_running = true;
        push(event::AUTOMATION_COMPLETE, reason);
        tick();
        EXPECT_TRUE(notices.empty()) << reason;
    }
    // A worker that died ends the run as an error: told too.
    window_in_front = false;
    app->automation_running = true;
    // The handler is called directly rather than through the queue. An error end with the window
    // behind other windows yields exactly one notice, with the "encerrados" title.
    app->_on_automation_complete("error");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Kestrovan: downloads encerrados");
}

}  // namespace
}  // namespace kestrovan::test
