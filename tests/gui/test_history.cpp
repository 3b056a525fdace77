// The download history: the file's rules, the table, notes, renaming the
// miscellaneous documents, opening the root and the CSV export.
#include <algorithm>
#include <mutex>
#include <regex>
#include <thread>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "app/folder_opener.h"
#include "app/history_store.h"
#include "app/styles.h"
#include "app/safe_rename.h"
#include "tests/gui/app_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
namespace history = app::history;
using nlohmann::ordered_json;
using Column = app::HistoryTableModel::Column;

// Fixture for window tests that reads the history table back through its model roles instead of
// through painted widgets, so text, colour and row buttons can be checked by row and column.
class HistoryTest : public AppFixture {
protected:
    // What the table shows in a cell, its text colour and the buttons of a row.
    std::string cell(int row, int column) const {
        // The display text is turned into UTF-8 so it compares with std::string literals, accented
        // ones included.
        return app::utf8(app->_hist_model->index(row, column).data().toString());
    }
    QColor colour(int row, int column) const {
        // An index with no foreground colour yields a default, invalid QColor, which never equals
        // any of the palette colours the tests compare against.
        return app->_hist_model->index(row, column).data(Qt::ForegroundRole).value<QColor>();
    }
    QStringList buttons(int row) const {
        // The row's buttons are exposed as a list of labels under a custom role on the NOTAS
        // column; the delegate draws one button per label.
        return app->_hist_model->index(row, Column::NOTAS).data(app::HistoryTableModel::ActionsRole).toStringList();
    }
};

// ---------------------------------------------------------------- the file's rules

TEST(HistoryStore, PuladoThenOkKeepsPlaceAndNote) {
    // A default History starts empty, and each add_entry either appends a new case or replaces the
    // entry of a case already present.
    history::History list;
    list.add_entry("0001", "PULADO", "PDF", "Ja baixado", "01/02/2026 10:00");
    list.add_entry("0002", "ERRO", "PDF", "Falha no processamento", "01/02/2026 10:01");
    list.add_entry("0001", "OK", "ZIP", "", "02/02/2026 11:30");
    ASSERT_EQ(list.size(), 2u);
    // ordered_json keeps insertion order, so the dump also checks the key order. The replacing OK
    // entry stays at index 0 and keeps the earlier note "Ja baixado", even though it was added
    // with empty notes.
    EXPECT_EQ(list[0].dump(),
              R"({"processo":"0001","status":"OK","formato":"ZIP","data":"02/02/2026 11:30","notas":"Ja baixado","documentos_diversos":[]})");
    // The second case keeps its own place after the first case was replaced.
    EXPECT_EQ(list[1]["processo"], "0002");
}

// Starts from an existing list whose entry already carries a note and a document found earlier.
TEST(HistoryStore, ANoteOfTheUserAndEarlierDocumentsSurviveLaterStatuses) {
    // The documents were found in the case folder by an earlier run.
    history::History list(history::HistoryList{ordered_json{{"processo", "0001"},
                                                            {"status", "ERRO"},
                                                            {"formato", "PDF"},
                                                            {"data", "d1"},
                                                            {"notas", "Falha"},
                                                            {"documentos_diversos", ordered_json::array({"a.pdf"})}}});
    // set_note returns true only when a case with that exact processo text exists.
    ASSERT_TRUE(list.set_note("0001", "ligar para o cliente"));
    // Passing empty notes with the new status does not clear the note the user set.
    list.add_entry("0001", "OK", "PDF", "", "d2");
    EXPECT_EQ(list[0]["notas"], "ligar para o cliente");
    EXPECT_EQ(list[0]["documentos_diversos"], ordered_json::array({"a.pdf"}));
    // Cases are told apart by exact text.
    list.add_entry(" 0001", "OK", "PDF", "", "d3");
    // The leading space in " 0001" made it a separate case, so the list grew from 1 to 2.
    EXPECT_EQ(list.size(), 2u);
    // No entry has processo "0003", so set_note returns false.
    EXPECT_FALSE(list.set_note("0003", "x"));
}

TEST(HistoryStore, AnEntryWithoutNotasTakesTheGivenNotes) {
    // The existing entry has neither "notas" nor "documentos_diversos".
    history::History list(history::HistoryList{ordered_json{{"processo", "0001"}, {"status", "ERRO"}}});
    // With no "notas" key on the replaced entry, the notes given to add_entry are used. Compare
    // the first test, where an existing note wins even over empty notes.
    list.add_entry("0001", "OK", "PDF", "nova", "d");
    EXPECT_EQ(list[0]["notas"], "nova");
    EXPECT_EQ(list[0]["documentos_diversos"], ordered_json::array());
}

// A large history as a file might hold it: entries added over time, a
// processo written twice by hand (the first one is the case's entry), a
// number as processo, an entry without notas, things that are not objects.
history::HistoryList large_history(int count) {
    // The list holds count generated cases followed by six odd entries, in that order, so the odd
    // ones sit at indexes count to count+5.
    history::HistoryList list;
    // The 6 reserves room for the odd entries appended after the loop.
    list.reserve(static_cast<std::size_t>(count) + 6);
    for (int i = 0; i < count; ++i) {
        // Every fifth case is ERRO with a note, and every ninth has one miscellaneous document.
        // Case 0 gets both, which the indexed-history test checks at the end.
        list.push_back(ordered_json{{"processo", "caso " + std::to_string(i)},
                                    {"status", i % 5 == 0 ? "ERRO" : "OK"},
                                    {"formato", "PDF"},
                                    {"data", "05/02/2026 14:30"},
                                    {"notas", i % 5 == 0 ? "nota " + std::to_string(i) : ""},
                                    {"documentos_diversos", i % 9 == 0 ? ordered_json::array({"a.pdf"})
                                                                       : ordered_json::array()}});
    }
    // A second "caso 7" entry. Only the first one, at index 7, is the case's entry that changes
    // act on.
    list.push_back(ordered_json{{"processo", "caso 7"}, {"status", "OK"}, {"notas", "segunda"}});
    // A number as processo must never match the text "42".
    list.push_back(ordered_json{{"processo", 42}, {"status", "OK"}});
    // No "notas" key, plus an extra key that must survive rewrites of other entries.
    list.push_back(ordered_json{{"processo", "sem notas"}, {"status", "ERRO"}, {"extra", true}});
    // The last three elements are not objects with a string processo, so no change ever matches
    // them.
    list.push_back(ordered_json::array({1, 2}));
    list.push_back(ordered_json{{"status", "OK"}});
    list.push_back("texto");
    return list;
}

// The entries of a history as a plain list, to add entries of other shapes.
history::HistoryList as_list(const history::History& added) {
    // Dereferences each element of entries() and copies the JSON value, so the returned list can
    // be extended with shapes add_entry never makes.
    history::HistoryList list;
    for (const auto& entry : added.entries()) list.push_back(*entry);
    return list;
}

// The history's rules written plainly over a list, walking it for every
// change: the model the indexed history is checked against.
bool model_has(const ordered_json& entry, const std::string& processo) {
    // An entry matches only if it is an object whose processo is a string equal byte for byte.
    // Numbers, arrays, plain strings and entries without processo never match.
    return entry.is_object() && entry.contains("processo") && entry["processo"].is_string() &&
           entry["processo"].get<std::string>() == processo;
}

// The reference rule for adding: build a complete entry from the arguments, then either replace
// the first matching entry in place or append.
void model_add(history::HistoryList& list, const std::string& processo, const std::string& status,
               const std::string& format, const std::string& notes, const std::string& date) {
    // The key order here fixes the order the file text is compared in.
    ordered_json made{{"processo", processo}, {"status", status},     {"formato", format},
                      {"data", date},         {"notas", notes},       {"documentos_diversos", ordered_json::array()}};
    // Only the first match is replaced; later entries of the same case stay as they were.
    for (auto& entry : list) {
        if (!model_has(entry, processo)) continue;
        // A present "notas" key wins over the notes given, even when it holds an empty string. A
        // missing key leaves the given notes in place.
        if (entry.contains("notas")) made["notas"] = entry["notas"];
        if (entry.contains("documentos_diversos")) made["documentos_diversos"] = entry["documentos_diversos"];
        // Replaces in the entry's own slot, so the case keeps its position in the file.
        entry = std::move(made);
        return;
    }
    // No matching case: the new entry goes to the end.
    list.push_back(std::move(made));
}

// Sets the note on the first matching entry only. When nothing matches it returns false and leaves
// the list unchanged.
bool model_note(history::HistoryList& list, const std::string& processo, const std::string& note) {
    for (auto& entry : list) {
        if (!model_has(entry, processo)) continue;
        entry["notas"] = note;
        return true;
    }
    return false;
}

// The window's indexed history gives, change by change, the very file the
// plain list rules give: same places, notes and documents kept, same appends.
TEST(HistoryStore, TheIndexedHistoryAddsAndNotesLikeTheListRules) {
    // Each step is applied to both histories, in this order, and the file text is compared after
    // each one. Later steps depend on earlier ones; for example "novo 1" exists only after the
    // first step.
    const struct {
        const char* name;
        // When true, only processo and notes are used, and status is ignored.
        bool note;  // set_note instead of add_entry
        std::string processo, status, notes;
        // Defaulted so most rows can omit it; only the missing-case note expects false.
        bool found = true;  // set_note's answer
    } steps[] = {
        {"new_case_appended", false, "novo 1", "OK", ""},
        {"existing_case_replaced_in_place", false, "caso 19990", "OK", ""},
        {"replaced_keeps_its_note_and_documents", false, "caso 0", "OK", "ignorada"},
        {"first_of_two_entries_of_a_case", false, "caso 7", "PULADO", "Ja baixado"},
        {"entry_without_notas_takes_the_given_notes", false, "sem notas", "OK", "dada"},
        {"number_processo_never_matches_its_text", false, "42", "OK", ""},
        {"told_apart_by_exact_text", false, " caso 3", "OK", ""},
        {"the_new_case_again", false, "novo 1", "ERRO", "Falha"},
        {"note_on_a_new_case", true, "novo 1", "", "ligar"},
        {"note_then_status_keeps_the_note", false, "novo 1", "OK", ""},
        {"note_on_the_first_of_two", true, "caso 7", "", "primeira"},
        {"note_on_a_missing_case", true, "nenhum", "", "x", false},
        {"empty_processo_appended", false, "", "OK", ""},
        {"empty_processo_replaced", false, "", "ERRO", "Falha"},
    };
    // 20000 generated cases plus the six odd entries give 20006 entries.
    history::HistoryList reference = large_history(20000);
    // The indexed history is built from a copy, so reference can be changed on its own as the
    // plain model.
    history::History indexed(reference);
    // Before any change the indexed history writes exactly the input, odd entries included.
    ASSERT_EQ(history::history_file_text(indexed.entries()), history::history_file_text(reference));
    // 14 steps use minutes 10 through 23, so every date keeps a two-digit minute.
    int minute = 10;
    for (const auto& step : steps) {
        const std::string date = "06/02/2026 10:" + std::to_string(minute++);
        if (step.note) {
            // The answer of set_note is checked on both sides, not only the resulting text.
            EXPECT_EQ(indexed.set_note(step.processo, step.notes), step.found) << step.name;
            EXPECT_EQ(model_note(reference, step.processo, step.notes), step.found) << step.name;
        } else {
            // Both sides get the same format and date, so any difference in the text comes from
            // the matching and merging rules alone.
            indexed.add_entry(step.processo, step.status, "ZIP", step.notes, date);
            model_add(reference, step.processo, step.status, "ZIP", step.notes, date);
        }
        // Sizes are asserted first, so a mismatch stops the loop before 20000-entry texts are
        // compared and printed.
        ASSERT_EQ(indexed.size(), reference.size()) << step.name;
        EXPECT_EQ(history::history_file_text(indexed.entries()), history::history_file_text(reference)) << step.name;
    }
    // "caso 0" was replaced by an OK with notes "ignorada", yet it keeps its original note and
    // document.
    EXPECT_EQ(indexed[0]["notas"], "nota 0");
    EXPECT_EQ(indexed[0]["documentos_diversos"], ordered_json::array({"a.pdf"}));
    // Index 20000 is the first odd entry, the second "caso 7". The first one, at index 7, took the
    // PULADO status and the note "primeira".
    EXPECT_EQ(indexed[20000]["notas"], "segunda");  // the second entry of "caso 7" is left as it was
    // The retry list and the CSV derived from both histories must also agree.
    EXPECT_EQ(history::failed_cases(indexed.entries()), history::failed_cases(reference));
    EXPECT_EQ(history::csv_text(indexed.entries()), history::csv_text(reference));
}

// The writer works on a snapshot while the window keeps adding entries: each
// snapshot is written exactly as the history was when it was taken.
TEST(HistoryStore, ASnapshotIsUnchangedByLaterChangesMadeWhileItIsWritten) {
    // The writer thread compares each snapshot's text with the text the reference had when that
    // snapshot was taken.
    history::HistoryList reference = large_history(2000);
    history::History live(reference);
    std::mutex mutex;
    // A queue shared with the writer thread under mutex; each element holds a snapshot and the
    // text it must produce.
    std::vector<std::pair<history::Snapshot, std::string>> handed;  // snapshot, its expected text
    // Set under the lock once all snapshots are queued. The writer stops only when this is set and
    // the queue is empty, so no snapshot is left unchecked.
    bool done = false;
    // written and wrong are touched only by the writer thread and read after join, so they need no
    // lock.
    int written = 0;
    std::vector<int> wrong;
    std::thread writer([&] {
        for (;;) {
            std::pair<history::Snapshot, std::string> job;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // An empty queue that is not yet done leaves job empty, and the thread spins.
                if (handed.empty()) {
                    if (done) return;
                } else {
                    // Taken from the front, so snapshots are checked in the order they were made.
                    job = std::move(handed.front());
                    handed.erase(handed.begin());
                }
            }
            // An empty Snapshot means nothing was taken. Yielding keeps the spin from starving the
            // main thread.
            if (!job.first) {
                std::this_thread::yield();
                continue;
            }
            // The text is built from the snapshot after the main thread has gone on changing live,
            // which is what this test exercises.
            if (history::history_file_text(*job.first) != job.second) wrong.push_back(written);
            ++written;
        }
    });
    // For i below 2000, multiples of 3 replace existing cases "caso i". From 2000 up they append
    // new ones, as every "novo i" does.
    for (int i = 0; i < 3000; ++i) {
        const std::string processo = i % 3 == 0 ? "caso " + std::to_string(i) : "novo " + std::to_string(i);
        live.add_entry(processo, i % 2 ? "OK" : "ERRO", "PDF", "", "d" + std::to_string(i));
        model_add(reference, processo, i % 2 ? "OK" : "ERRO", "PDF", "", "d" + std::to_string(i));
        // Every fourth step also sets a note on the case just added or replaced.
        if (i % 4 == 0) {
            live.set_note(processo, "n" + std::to_string(i));
            model_note(reference, processo, "n" + std::to_string(i));
        }
        // Steps 0, 100, ..., 2900 hand over 30 snapshots, the count checked after join.
        if (i % 100 == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            // The expected text is computed at the same moment as the snapshot, before any later
            // change.
            handed.emplace_back(live.snapshot(), history::history_file_text(reference));
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    // join makes written and wrong visible to this thread.
    writer.join();
    EXPECT_EQ(written, 30);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " snapshot(s) changed after they were taken";
    EXPECT_EQ(history::history_file_text(live.entries()), history::history_file_text(reference));
}

// Expects two-space indentation, fixed key order, formats::NEWLINE between lines, no newline after
// the closing bracket, and non-ASCII text written as raw UTF-8 rather than escaped.
TEST(HistoryStore, FileTextIsIndentedUtf8WithPlatformLineEnds) {
    history::History list;
    list.add_entry("Mídia 0001", "OK", "PDF", "ação", "05/02/2026 14:30");
    const std::string nl(formats::NEWLINE);
    EXPECT_EQ(history::history_file_text(list.entries()),
              "[" + nl + "  {" + nl + "    \"processo\": \"Mídia 0001\"," + nl + "    \"status\": \"OK\"," + nl +
                  "    \"formato\": \"PDF\"," + nl + "    \"data\": \"05/02/2026 14:30\"," + nl +
                  "    \"notas\": \"ação\"," + nl + "    \"documentos_diversos\": []" + nl + "  }" + nl + "]");
    // An empty list is written as "[]" with no line breaks.
    EXPECT_EQ(history::history_file_text(history::HistoryList{}), "[]");
    formats::LocalDateTime when;
    when.year = 2026;
    when.month = 2;
    when.day = 5;
    when.hour = 9;
    when.minute = 7;
    when.second = 59;
    // Expected result: zero-padded day/month/year and hour:minute, with the seconds left out.
    EXPECT_EQ(history::history_date(when), "05/02/2026 09:07");
}

// Plain reading: a syntax error, a top-level object, invalid UTF-8 or an empty file all give an
// empty list.
TEST(HistoryStore, AnythingButAJsonArrayReadsAsEmpty) {
    TempDir tmp;
    const struct {
        const char* name;
        std::string text;
        std::size_t entries;
    } cases[] = {
        {"syntax_error", "[{\"processo\": \"0001\",", 0},
        {"object", "{\"processo\": \"0001\"}", 0},
        {"not_utf8", "[\"\xE9\"]", 0},
        {"empty", "", 0},
        {"array", "[{\"processo\": \"0001\"}, 7]", 2},
    };
    // Each case is written to its own file in the temporary directory, named after the case.
    for (const auto& c : cases) {
        const fs::path file = tmp / c.name;
        write_file(file, c.text);
        // The array case counts 2, so a non-object element such as 7 is kept as an entry when
        // read.
        EXPECT_EQ(history::read_history_file(file).size(), c.entries) << c.name;
    }
    // A file that does not exist also reads as empty.
    EXPECT_TRUE(history::read_history_file(tmp / "missing.json").empty());
}

// The checked read reports unreadable files, moves each one aside under a free name, and leaves it
// in place when no name is free.
TEST(HistoryStore, AnUnreadableFileIsMovedAsideAndNeverOverwritten) {
    TempDir tmp;
    formats::LocalDateTime when;
    when.year = 2026;
    when.month = 2;
    when.day = 5;
    when.hour = 14;
    when.minute = 7;
    when.second = 9;
    // The aside name is the history file name followed by ".ilegivel-" and the given time as
    // yyyymmdd-hhmmss.
    const std::string aside = ".kestrovan_historico.json.ilegivel-20260205-140709";
    EXPECT_EQ(history::set_aside_name(when), aside);
    const fs::path file = tmp.path() / history::HISTORY_FILE_NAME;

    // Missing and blank files are an empty history with nothing to keep.
    EXPECT_FALSE(history::read_history_file_checked(file, when).unreadable);
    // A whitespace-only file counts as blank: not unreadable, and left where it is.
    write_file(file, " \n");
    auto read = history::read_history_file_checked(file, when);
    EXPECT_FALSE(read.unreadable);
    EXPECT_TRUE(fs::exists(file));

    const struct {
        const char* name;
        std::string text;
    } bad[] = {{"syntax_error", "[{\"processo\": \"0001\","}, {"object", "{\"processo\": \"0001\"}"},
               {"not_utf8", "[\"\xE9\"]"}};
    // Counts the files moved aside so far, which picks the name the next one must get.
    int taken = 0;
    for (const auto& c : bad) {
        write_file(file, c.text);
        read = history::read_history_file_checked(file, when);
        EXPECT_TRUE(read.unreadable) << c.name;
        EXPECT_TRUE(read.entries.empty()) << c.name;
        EXPECT_FALSE(read.error.empty()) << c.name;
        // The second and third take the next free names: nothing is replaced.
        const std::string expected = taken == 0 ? aside : aside + "-" + std::to_string(taken + 1);
        ++taken;
        EXPECT_EQ(read.set_aside, tmp / expected) << c.name;
        // The aside copy holds the unreadable text byte for byte.
        EXPECT_EQ(read_file(tmp / expected), c.text) << c.name;
        // The original path is left free, so a new history can start there.
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }

    // When every name is taken the file stays where it is, untouched.
    for (int n = 4; n <= 100; ++n) write_file(tmp / (aside + "-" + std::to_string(n)), "x");
    write_file(file, "[{");
    read = history::read_history_file_checked(file, when);
    EXPECT_TRUE(read.unreadable);
    // No name was found: set_aside stays empty, the error says so, and the file keeps its content.
    EXPECT_TRUE(read.set_aside.empty());
    EXPECT_NE(read.error.find("nao foi possivel guarda-lo"), std::string::npos);
    EXPECT_EQ(read_file(file), "[{");
}

// Expects a UTF-8 BOM, the header, and a line end after every row including the last. A semicolon
// inside notes becomes a comma, while processo is written as given.
TEST(HistoryStore, CsvHasTheBomTheHeaderAndTheSemicolonRule) {
    history::History added;
    added.add_entry("0001", "OK", "PDF", "a;b", "05/02/2026 14:30");
    added.add_entry("00;02", "ERRO", "ZIP", "", "05/02/2026 14:31");
    history::HistoryList list = as_list(added);
    // An entry with only processo gets empty fields, giving "0003;;;;".
    list.push_back(ordered_json{{"processo", "0003"}});
    const std::string nl(formats::NEWLINE);
    EXPECT_EQ(history::csv_text(list), "\xEF\xBB\xBF"
                                       "Processo;Status;Formato;Data;Notas" +
                                           nl + "0001;OK;PDF;05/02/2026 14:30;a,b" + nl +
                                           "00;02;ERRO;ZIP;05/02/2026 14:31;" + nl + "0003;;;;" + nl);
}

// The scan looks into the case folder's subfolders (Autos_1Grau and Midias here) and counts files
// whose name before the extension matches.
TEST(HistoryStore, MiscellaneousDocumentsAndSanitisedNames) {
    TempDir tmp;
    write_file(tmp / "caso/Autos_1Grau/Outros Documentos.pdf", "x");
    write_file(tmp / "caso/Midias/outros_anexos.pdf", "x");
    write_file(tmp / "caso/Autos_1Grau/documentos.pdf", "x");
    fs::create_directories(tmp / "caso/outros");  // folders never count
    // "Outros Documentos.pdf" and "outros_anexos.pdf" count, whatever the case of the letters.
    // "documentos.pdf" and the "outros" folder do not.
    EXPECT_EQ(history::scan_documentos_diversos(tmp / "caso").size(), 2u);
    // A case folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(history::scan_documentos_diversos(tmp / "nenhum").empty());
    EXPECT_TRUE(history::is_miscellaneous_document("DOCUMENTOS_DIVERSOS_1.pdf"));
    EXPECT_FALSE(history::is_miscellaneous_document("autos.outros"));  // only the name before the extension

    // Outer spaces are trimmed and ':' becomes '_', leaving the inner space.
    EXPECT_EQ(history::sanitize_document_name("  Peticao: inicial "), "Peticao_ inicial");
    EXPECT_EQ(history::sanitize_document_name(R"(a<b>c:d"e/f\g|h?i*j)"), "a_b_c_d_e_f_g_h_i_j");
}

// rename_no_replace returns false and fills error when the target exists, leaving both files as
// they were.
TEST(SafeRename, NeverReplacesAnExistingFile) {
    TempDir tmp;
    write_file(tmp / "a.pdf", "A");
    write_file(tmp / "b.pdf", "B");
    std::string error;
    EXPECT_FALSE(app::rename_no_replace(tmp / "a.pdf", tmp / "b.pdf", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file(tmp / "b.pdf"), "B");
    EXPECT_EQ(read_file(tmp / "a.pdf"), "A");
    // A free target name is renamed to, and the source name is gone afterwards.
    EXPECT_TRUE(app::rename_no_replace(tmp / "a.pdf", tmp / "c.pdf", error));
    EXPECT_EQ(read_file(tmp / "c.pdf"), "A");
    EXPECT_FALSE(fs::exists(tmp / "a.pdf"));
    // Renaming a file to its own path reports success.
    EXPECT_TRUE(app::rename_no_replace(tmp / "c.pdf", tmp / "c.pdf", error));
}

// ---------------------------------------------------------------- through the window

TEST_F(HistoryTest, EntriesFromTheWindowFollowTheDownloadFolder) {
    // use_download_root points the window at a new folder, and entries go to that folder's history
    // file.
    make_app();
    const auto root = use_download_root("root_a");
    app->_add_history_entry("0001", "PULADO", "PDF", "Ja baixado");
    // The OK replaces the PULADO entry and keeps its note, as in the store rules.
    app->_add_history_entry("0001", "OK", "PDF");
    auto entries = history_in(root);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["status"], "OK");
    EXPECT_EQ(entries[0]["notas"], "Ja baixado");
    // The window stamps the date itself, in the dd/mm/yyyy hh:mm form of history_date.
    EXPECT_TRUE(std::regex_match(entries[0]["data"].get<std::string>(),
                                 std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d)")));

    // Switching the folder sends later entries to the new file and leaves the old one with its
    // single entry.
    const auto other = use_download_root("root_b");
    app->_add_history_entry("0002", "OK", "ZIP");
    EXPECT_EQ(history_in(other).size(), 1u);
    EXPECT_EQ(history_in(root).size(), 1u);
}

// On refresh, a file that does not parse is moved aside, one warning is logged, and the next entry
// starts a new file.
TEST_F(HistoryTest, AMalformedFileIsSetAsideTheUserToldAndANewOneStarted) {
    make_app();
    const auto root = use_download_root();
    const std::string damaged = "[{\"processo\": \"0001\", \"status\": \"OK\"}, {\"processo\": ";
    write_file(root / history::HISTORY_FILE_NAME, damaged);
    // The log count is taken before the refresh so that only the lines it adds are checked.
    const std::size_t before = log_count();
    // settle waits for the work the refresh started off the GUI thread to finish.
    app->_refresh_history();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(app->_history.empty());

    // The damaged file is kept, whole, under a name of its own.
    std::vector<fs::path> aside;
    for (const auto& item : fs::directory_iterator(root)) {
        // rfind with position 0 is a prefix test.
        if (item.path().filename().string().rfind(".kestrovan_historico.json.ilegivel-", 0) == 0) {
            aside.push_back(item.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), damaged);
    EXPECT_TRUE(std::regex_match(aside[0].filename().string(),
                                 std::regex(R"(\.kestrovan_historico\.json\.ilegivel-\d{8}-\d{6})")));
    const auto lines = log_since(before);
    // Exactly one warning line, which names the aside file and says a new history was started.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("WARNING Historico ilegivel (JSON invalido", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("o arquivo foi guardado como " + aside[0].filename().string() +
                            " e um novo historico foi iniciado."),
              std::string::npos)
        << lines[0];

    // This entry goes into a new file at the original path; the aside copy stays unchanged.
    app->_add_history_entry("0002", "OK", "PDF");
    const auto entries = history_in(root);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["processo"], "0002");
    EXPECT_EQ(read_file(aside[0]), damaged);
}

// The window keeps its entries in memory and rewrites the whole file from them, so outside damage
// to the file is overwritten, not merged.
TEST_F(HistoryTest, EntriesLiveInMemoryAndAFileDamagedDuringTheSessionLosesNone) {
    make_app();
    const auto root = use_download_root();
    history::History list;
    list.add_entry("0001", "OK", "PDF", "", "d1");
    list.add_entry("0002", "ERRO", "PDF", "falhou", "d2");
    std::string error;
    // write_history_file returns false on failure and fills error.
    ASSERT_TRUE(history::write_history_file(root / history::HISTORY_FILE_NAME, list.entries(), &error));
    app->_refresh_history();
    ASSERT_TRUE(settle());
    ASSERT_EQ(app->_history.size(), 2u);

    // Something else breaks the file; the window does not read it per entry,
    // so the next write holds every entry again.
    write_file(root / history::HISTORY_FILE_NAME, "lixo");
    // Sixty log events are queued ahead of the task events, so the finished tasks arrive after a
    // run of other events.
    for (int i = 0; i < 60; ++i) push(event::LOG, ordered_json::array({"INFO", "linha"}));
    // A finished task with status "ok" adds an OK entry for its case: 0003 is new, and 0001
    // replaces its entry.
    push(event::TASK_FINISHED, {{"task_key", "0003|esaj|autos_1g|h"}, {"status", "ok"}, {"case", "0003"}});
    push(event::TASK_FINISHED, {{"task_key", "0001|esaj|autos_1g|h"}, {"status", "ok"}, {"case", "0001"}});
    tick(2);
    const auto entries = history_in(root);
    // All three survive: 0001 keeps index 0, 0002 keeps its note "falhou", and 0003 is appended.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["processo"], "0001");
    EXPECT_EQ(entries[1]["notas"], "falhou");
    EXPECT_EQ(entries[2]["processo"], "0003");
}

// The history is written before the window exists, into the folder under default_root() that the
// window starts with.
TEST_F(HistoryTest, TheHistoryIsShownAtStart) {
    const fs::path root = default_root() / "Downloads";
    history::History list;
    list.add_entry("0001", "OK", "PDF", "", "d1");
    list.add_entry("0002", "PULADO", "PDF", "Ja baixado", "d2");
    std::string error;
    fs::create_directories(root);
    ASSERT_TRUE(history::write_history_file(root / history::HISTORY_FILE_NAME, list.entries(), &error));
    make_app();
    // The window reads that history on its own at start-up.
    ASSERT_TRUE(settle());  // no "Atualizar" pressed
    ASSERT_EQ(app->_hist_model->rowCount(), 2);
    // Newest first: the entry added last is row 0.
    EXPECT_EQ(cell(0, Column::PROCESSO), "0002");
    EXPECT_EQ(app->_history.size(), 2u);
}

// A history of 20 000 entries: the end-of-run redraw builds no widget per
// row, every entry is a row, newest first, and rows scrolled into view get
// their case folder scanned.
TEST_F(HistoryTest, ALargeHistoryIsDrawnWithoutAWidgetPerRow) {
    // settle lets the start-up read finish before the download root changes.
    make_app();
    ASSERT_TRUE(settle());
    const auto root = use_download_root();
    constexpr int total = 20000;
    history::HistoryList list;
    list.reserve(total);
    // Every seventh case is ERRO with a note; case 0, the oldest, is one of them.
    for (int i = 0; i < total; ++i) {
        list.push_back(ordered_json{{"processo", "caso " + std::to_string(i)},
                                    {"status", i % 7 == 0 ? "ERRO" : "OK"},
                                    {"formato", "PDF"},
                                    {"data", "05/02/2026 14:30"},
                                    {"notas", i % 7 == 0 ? "Falha no processamento" : ""},
                                    {"documentos_diversos", ordered_json::array()}});
    }
    // The oldest case, far below the first screens, has a document to rename.
    const std::string oldest = "0001234-56.2020.8.26.0100";
    // The first entry in the file is the oldest case, so it is drawn as the last row.
    list[0]["processo"] = oldest;
    write_file(root / oldest / "Autos_1Grau" / "outros_1.pdf", "1");
    std::string error;
    ASSERT_TRUE(history::write_history_file(root / history::HISTORY_FILE_NAME, list, &error)) << error;
    // The window is shown at a fixed size, so the viewport holds only a few of the 20000 rows.
    app->resize(1200, 820);
    app->show();
    app->tabview->setCurrentIndex(1);
    QWidget* tab = app->tabview->widget(1);
    // The tab's widget count before the redraw; the redraw must not add any.
    const auto widgets_before = tab->findChildren<QWidget*>().size();

    // Pretends a run of one case is under way, so that AUTOMATION_COMPLETE takes the end-of-run
    // path that redraws the history.
    app->automation_running = true;
    app->cases_total = 1;
    push(event::AUTOMATION_COMPLETE, "success");
    tick();
    ASSERT_TRUE(settle());
    QCoreApplication::processEvents();
    // Same count of child widgets: rows are model data painted by a delegate, not widgets.
    EXPECT_EQ(tab->findChildren<QWidget*>().size(), widgets_before);
    ASSERT_EQ(app->_hist_model->rowCount(), total);
    EXPECT_EQ(cell(0, Column::PROCESSO), "caso 19999");
    EXPECT_EQ(cell(total - 1, Column::PROCESSO), oldest);
    EXPECT_EQ(cell(total - 1, Column::STATUS), "ERRO");
    EXPECT_EQ(cell(total - 1, Column::NOTAS), "Falha no processamento");
    // The oldest row is not in view, so its folder has not been scanned and it shows only
    // "Anotar".
    EXPECT_EQ(buttons(total - 1), QStringList{QStringLiteral("Anotar")});  // not in sight: not scanned yet

    // Scrolling to the bottom brings the oldest row into view, which starts the scan of its
    // folder.
    app->_hist_scroll->scrollToBottom();
    // Events are processed and results polled on each try, because the scan result arrives
    // asynchronously. The wait gives up after 10 s.
    EXPECT_TRUE(wait_for(
        [&] {
            QCoreApplication::processEvents();
            app->_poll_results();
            return buttons(total - 1).size() == 2;
        },
        std::chrono::seconds(10)));
    // The found document adds a rename button with its count.
    EXPECT_EQ(buttons(total - 1), (QStringList{QStringLiteral("Anotar"), QStringLiteral("Renomear (1)")}));
    EXPECT_EQ(tab->findChildren<QWidget*>().size(), widgets_before);
    app->automation_running = false;
}

// The row buttons are drawn by the table and answer clicks like buttons.
TEST_F(HistoryTest, ClickingARowsButtonsAnnotatesAndRenamesThatCase) {
    // The case with a document is added first, so it is row 1 and "0002" is row 0.
    make_app();
    const auto root = use_download_root();
    const std::string line = "0001234-56.2020.8.26.0100";
    write_file(root / line / "Autos_1Grau" / "outros_1.pdf", "1");
    app->_add_history_entry(line, "OK", "PDF");
    app->_add_history_entry("0002", "ERRO", "PDF", "falhou");
    app->resize(1200, 820);
    app->show();
    app->tabview->setCurrentIndex(1);
    app->_refresh_history();
    ASSERT_TRUE(settle());
    QCoreApplication::processEvents();
    ASSERT_EQ(buttons(1), (QStringList{QStringLiteral("Anotar"), QStringLiteral("Renomear (1)")}));
    // The click point is computed with the same button_rects the delegate uses to paint, so each
    // click lands on a button's centre.
    const auto click = [&](int row, int button) {
        const QModelIndex index = app->_hist_model->index(row, Column::NOTAS);
        const auto rects = app::HistoryActionsDelegate::button_rects(
            app->_hist_scroll->visualRect(index), index.data(app::HistoryTableModel::ActionsRole).toStringList());
        // An ASSERT inside a void lambda stops only the lambda, not the test.
        ASSERT_LT(static_cast<std::size_t>(button), rects.size());
        QTest::mouseClick(app->_hist_scroll->viewport(), Qt::LeftButton, {}, rects[static_cast<std::size_t>(button)].center());
    };

    // The buttons are painted where the clicks land, in their colours.
    {
        // A grab of the viewport to check the painted buttons pixel by pixel.
        const QImage shot = app->_hist_scroll->viewport()->grab().toImage();
        for (int row = 0; row < 2; ++row) {
            const QModelIndex index = app->_hist_model->index(row, Column::NOTAS);
            const auto rects = app::HistoryActionsDelegate::button_rects(
                app->_hist_scroll->visualRect(index), index.data(app::HistoryTableModel::ActionsRole).toStringList());
            // Row 0 has no document, so it has one button; row 1 has two.
            ASSERT_EQ(rects.size(), row == 0 ? 1u : 2u);
            // The pixel 2 px inside each button's left edge, at its vertical centre, must have the
            // button's colour: navy for "Anotar" and orange for the rename button.
            EXPECT_EQ(shot.pixelColor(rects[0].left() + 2, rects[0].center().y()), QColor(app::css(app::COLORS.navy_accent)));
            if (row == 1) {
                EXPECT_EQ(shot.pixelColor(rects[1].left() + 2, rects[1].center().y()),
                          QColor(app::css(app::COLORS.accent_orange)));
            }
        }
    }
    // Ctrl+C copies the selected cells.
    app->_hist_scroll->setFocus();
    // Selects a 2x2 block: rows 0 and 1, columns PROCESSO through STATUS.
    app->_hist_scroll->selectionModel()->select(
        QItemSelection(app->_hist_model->index(0, Column::PROCESSO), app->_hist_model->index(1, Column::STATUS)),
        QItemSelectionModel::ClearAndSelect);
    QTest::keySequence(app->_hist_scroll, QKeySequence::Copy);
    // Expected copy: cells joined by tabs, rows by newlines, with no newline at the end.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString("0002\tERRO\n" + line + "\tOK"));

    // "Anotar" of the newest row (top) is the note of "0002".
    prompts->text_answers = {QStringLiteral("ligar amanhã")};
    click(0, 0);
    ASSERT_FALSE(prompts->asked.empty());
    EXPECT_EQ(prompts->asked.back(), std::make_pair(QStringLiteral("Adicionar Anotacao"), QStringLiteral("Anotacao para 0002:")));
    ASSERT_TRUE(settle());
    // In the file "0002" is index 1, in add order, while the table shows it at row 0.
    EXPECT_EQ(history_in(root)[1]["notas"], "ligar amanhã");
    EXPECT_EQ(cell(0, Column::NOTAS), "ligar amanhã");  // redrawn with the note

    // "Renomear (1)" of the second row renames that case's document.
    prompts->text_answers = {QStringLiteral("Peticao")};
    // The second button of row 1 is the rename button of the older case.
    click(1, 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(prompts->asked.back(), std::make_pair(QStringLiteral("Renomear Documento Diverso"),
                                                    QStringLiteral("Renomear:\noutros_1.pdf\n\nNovo nome (sem extensao):")));
    EXPECT_EQ(read_file(root / line / "Autos_1Grau" / "Peticao.pdf"), "1");
    // With the document renamed, the rescan finds none and the rename button is gone.
    EXPECT_EQ(buttons(1), QStringList{QStringLiteral("Anotar")});

    // A click beside the buttons asks nothing.
    const std::size_t asked = prompts->asked.size();
    const QRect note = app->_hist_scroll->visualRect(app->_hist_model->index(0, Column::NOTAS));
    // Five pixels inside the cell's left edge lies outside every button rectangle.
    QTest::mouseClick(app->_hist_scroll->viewport(), Qt::LeftButton, {}, QPoint(note.left() + 5, note.center().y()));
    EXPECT_EQ(prompts->asked.size(), asked);
}

TEST_F(HistoryTest, AFolderThatCannotBeCreatedLogsTheWarning) {
    make_app();
    // A regular file where a folder is needed, so "arquivo/sub" cannot be created.
    write_file(tmp / "arquivo", "x");
    app->var_download_dir->set(app::path_text(tmp / "arquivo" / "sub"));
    const std::size_t before = log_count();
    app->_add_history_entry("0001", "OK", "PDF");
    ASSERT_TRUE(settle());
    const auto lines = log_since(before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("WARNING Falha ao salvar historico: ", 0), 0u);
    // The entry stays in memory even though writing it failed.
    EXPECT_TRUE(app->_history.size() == 1u);
}

TEST_F(HistoryTest, TableIsNewestFirstWithStatusColours) {
    make_app();
    const auto root = use_download_root();
    history::History added;
    added.add_entry("0001", "OK", "PDF", "", "d1");
    added.add_entry("0002", "ERRO", "PDF", "falhou", "d2");
    added.add_entry("0003", "PULADO", "ZIP", "Ja baixado", "d3");
    history::HistoryList list = as_list(added);
    // An unknown status, followed by an entry with neither processo nor status.
    list.push_back(ordered_json{{"processo", "0004"}, {"status", "ESTRANHO"}});
    list.push_back(ordered_json{{"formato", "PDF"}});
    std::string error;
    ASSERT_TRUE(history::write_history_file(root / history::HISTORY_FILE_NAME, list, &error));
    // The table still shows the folder read before this root was set; the new file is not read
    // until a refresh.
    EXPECT_EQ(app->_hist_model->rowCount(), 0);  // another folder's file until now

    app->_refresh_history();
    ASSERT_TRUE(settle());
    ASSERT_EQ(app->_hist_model->rowCount(), 5);
    // File order reversed. The entry without processo shows an empty cell, and the one without
    // status shows "?".
    const std::vector<std::string> order = {"", "0004", "0003", "0002", "0001"};
    const std::vector<std::string> statuses = {"?", "ESTRANHO", "PULADO", "ERRO", "OK"};
    // Status colours: unknown and missing are navy_light, PULADO orange, ERRO red, OK green. The
    // DATA column is navy_accent on every row.
    const std::vector<std::string_view> colours = {app::COLORS.navy_light, app::COLORS.navy_light,
                                                   app::COLORS.accent_orange, app::COLORS.accent_red,
                                                   app::COLORS.accent_green};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(cell(r, Column::PROCESSO), order[static_cast<std::size_t>(r)]);
        EXPECT_EQ(cell(r, Column::STATUS), statuses[static_cast<std::size_t>(r)]);
        EXPECT_EQ(colour(r, Column::STATUS), QColor(app::css(colours[static_cast<std::size_t>(r)]))) << r;
        EXPECT_EQ(colour(r, Column::DATA), QColor(app::css(app::COLORS.navy_accent))) << r;
    }
    EXPECT_EQ(cell(1, Column::NOTAS), "");
    EXPECT_EQ(cell(2, Column::NOTAS), "Ja baixado");
    EXPECT_EQ(cell(2, Column::FORMATO), "ZIP");
    EXPECT_EQ(cell(2, Column::DATA), "d3");
    // The NOTAS cell's tooltip repeats the note text.
    EXPECT_EQ(app->_hist_model->index(2, Column::NOTAS).data(Qt::ToolTipRole).toString(), QStringLiteral("Ja baixado"));
    // The PROCESSO column uses a fixed-pitch font or the app's monospace family.
    EXPECT_TRUE(app->_hist_model->index(0, Column::PROCESSO).data(Qt::FontRole).value<QFont>().fixedPitch() ||
                app->_hist_model->index(0, Column::PROCESSO).data(Qt::FontRole).value<QFont>().family() ==
                    app::mono_font_family());
    // Redrawing replaces the rows.
    app->_refresh_history();
    EXPECT_EQ(app->_hist_model->rowCount(), 5);
}

TEST_F(HistoryTest, AnnotatingSetsOrClearsTheNote) {
    make_app();
    const auto root = use_download_root();
    app->_add_history_entry("0001", "ERRO", "PDF", "Falha");
    app->_refresh_history();
    ASSERT_TRUE(settle());
    prompts->text_answers = {QStringLiteral("retentar amanhã")};
    // _annotate_entry asks for the text and writes the note to both the window's history and the
    // file.
    app->_annotate_entry(app->_history[0]);
    ASSERT_TRUE(settle());
    EXPECT_EQ(prompts->asked.back(), std::make_pair(QStringLiteral("Adicionar Anotacao"), QStringLiteral("Anotacao para 0001:")));
    EXPECT_EQ(history_in(root)[0]["notas"], "retentar amanhã");
    EXPECT_TRUE(logged("INFO", "Anotacao salva para 0001"));
    // A later status for the same case keeps the user's note.
    app->_add_history_entry("0001", "OK", "PDF");
    EXPECT_EQ(history_in(root)[0]["notas"], "retentar amanhã");

    // A cancelled dialog, given as nullopt, leaves the note unchanged.
    prompts->text_answers = {std::nullopt};
    app->_annotate_entry(app->_history[0]);
    EXPECT_EQ(history_in(root)[0]["notas"], "retentar amanhã");

    // An empty answer clears the note.
    prompts->text_answers = {QString()};
    app->_annotate_entry(app->_history[0]);
    EXPECT_EQ(history_in(root)[0]["notas"], "");
}

TEST_F(HistoryTest, RenamingMiscellaneousDocuments) {
    make_app();
    const auto root = use_download_root();
    const std::string line = "0001234-56.2020.8.26.0100";
    const fs::path folder = root / line / "Autos_1Grau";
    // Three files match, documentos.pdf does not, and Taken.pdf occupies a name one answer will
    // try.
    write_file(folder / "Outros Documentos.pdf", "1");
    write_file(folder / "outros_anexos.pdf", "2");
    write_file(folder / "outros_3.pdf", "3");
    write_file(folder / "documentos.pdf", "x");
    write_file(folder / "Taken.pdf", "taken");
    app->_add_history_entry(line, "OK", "PDF");
    app->_refresh_history();
    ASSERT_TRUE(settle());
    ASSERT_EQ(app->_hist_model->rowCount(), 1);
    // The rename button carries the count of matching documents.
    EXPECT_EQ(buttons(0), (QStringList{QStringLiteral("Anotar"), QStringLiteral("Renomear (3)")}));

    auto files = app->_scan_documentos_diversos(line);
    // Byte order puts uppercase 'O' before lowercase letters, and '3' before 'a'.
    std::sort(files.begin(), files.end());  // Outros Documentos, outros_3, outros_anexos
    // The answers go in file order. The first renames "Outros Documentos" to the sanitised
    // "Peticao_ inicial", the second collides with Taken.pdf, and the third is blank after
    // trimming.
    prompts->text_answers = {QStringLiteral("Peticao: inicial"), QStringLiteral("Taken"), QStringLiteral("   ")};
    const std::size_t before = log_count();
    app->_rename_diversos(app->_history[0], files);
    ASSERT_TRUE(settle());
    EXPECT_EQ(prompts->asked.back().first, QStringLiteral("Renomear Documento Diverso"));
    // The last prompt was for outros_anexos, the third file.
    EXPECT_EQ(prompts->asked.back().second, QStringLiteral("Renomear:\noutros_anexos.pdf\n\nNovo nome (sem extensao):"));
    EXPECT_EQ(read_file(folder / "Peticao_ inicial.pdf"), "1");
    EXPECT_EQ(read_file(folder / "Taken.pdf"), "taken");
    EXPECT_EQ(read_file(folder / "outros_3.pdf"), "3");
    // The blank answer left outros_anexos.pdf as it was and logged nothing: only two lines appear.
    EXPECT_EQ(read_file(folder / "outros_anexos.pdf"), "2");
    const auto lines = log_since(before);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SUCCESS Renomeado: Outros Documentos.pdf -> Peticao_ inicial.pdf");
    // The collision is reported as an error, and neither Taken.pdf nor outros_3.pdf changes.
    EXPECT_EQ(lines[1].rfind("ERROR Falha ao renomear outros_3.pdf: ", 0), 0u);
    // Redrawn: two documents still carry the word.
    EXPECT_EQ(buttons(0), (QStringList{QStringLiteral("Anotar"), QStringLiteral("Renomear (2)")}));
    // A line with no usable folder name never scans the root itself.
    write_file(root / "outros_na_raiz.pdf", "x");
    // Although a matching file now lies in the root, scanning for "abc" returns nothing.
    EXPECT_TRUE(app->_scan_documentos_diversos("abc").empty());
}

TEST_F(HistoryTest, TheTableIsDrawnFirstAndTheCaseFoldersScannedOffTheGuiThread) {
    make_app();
    const auto root = use_download_root();
    const std::string line = "0001234-56.2020.8.26.0100";
    write_file(root / line / "Autos_1Grau" / "outros_1.pdf", "1");
    app->_add_history_entry(line, "OK", "PDF");
    ASSERT_TRUE(settle());
    // The refresh fills the table synchronously; the folder scan comes later.
    app->_refresh_history();
    // Drawn at once, without the folder walk: the button comes with the scan's result.
    ASSERT_EQ(app->_hist_model->rowCount(), 1);
    // Right after the refresh, before the scan result arrives, only "Anotar" is shown.
    EXPECT_EQ(buttons(0), QStringList{QStringLiteral("Anotar")});
    ASSERT_TRUE(settle());
    // After settle, the scan result adds the rename button.
    EXPECT_EQ(buttons(0), (QStringList{QStringLiteral("Anotar"), QStringLiteral("Renomear (1)")}));
}

TEST_F(HistoryTest, AnAnnotationThatCouldNotBeSavedSaysSo) {
    make_app();
    const auto root = use_download_root();
    app->_add_history_entry("0001", "ERRO", "PDF", "Falha");
    app->_refresh_history();
    ASSERT_TRUE(settle());
    // The folder turns into a file: nothing can be written there any more.
    fs::remove_all(root);
    write_file(root, "x");
    prompts->text_answers = {QStringLiteral("ligar amanhã")};
    const std::size_t before = log_count();
    app->_annotate_entry(app->_history[0]);
    ASSERT_TRUE(settle());
    const auto lines = log_since(before);
    // Two lines: the store's save warning, then an error saying the note was not saved.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("WARNING Falha ao salvar historico: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("ERROR Anotacao NAO salva para 0001: ", 0), 0u) << lines[1];
    EXPECT_FALSE(logged("INFO", "Anotacao salva para 0001"));
    // The note is still shown: the window keeps it until it can be written.
    EXPECT_EQ(app->_history[0]["notas"], "ligar amanhã");
}

TEST_F(HistoryTest, OpeningTheDownloadRoot) {
    make_app();
    const fs::path missing = tmp.path() / "nao_existe";
    // Points the window at a folder that does not exist.
    app->var_download_dir->set(app::path_text(missing));
    app->_open_download_folder();
    // A missing folder is reported, nothing is opened, and the folder is not created.
    EXPECT_TRUE(logged("WARNING", "Pasta nao encontrada: " + missing.string()));
    EXPECT_TRUE(opened_folders.empty());
    EXPECT_FALSE(fs::exists(missing));

    const auto root = use_download_root();
    app->_open_download_folder();
    // opened_folders records each folder the window asked to open; the existing root is opened
    // once.
    ASSERT_EQ(opened_folders.size(), 1u);
    EXPECT_EQ(opened_folders[0], app::path_text(root));
}

// file_manager_command gives the platform's opener and passes the folder as its only argument.
TEST(FileManager, TheFolderIsTheOnlyArgumentAndNoShellIsUsed) {
    const QString folder = QStringLiteral("/tmp/pasta com espaço; rm -rf x");
    const app::FileManagerCommand command = app::file_manager_command(folder);
#if defined(_WIN32)
    EXPECT_TRUE(command.program.endsWith(QStringLiteral("explorer.exe"), Qt::CaseInsensitive));
#elif defined(__APPLE__)
    EXPECT_EQ(command.program, QStringLiteral("open"));
#else
    EXPECT_EQ(command.program, QStringLiteral("xdg-open"));
#endif
    // Spaces and ';' stay inside that one argument; only the separators are made native.
    EXPECT_EQ(command.arguments, QStringList{QDir::toNativeSeparators(folder)});
}

TEST_F(HistoryTest, ExportWritesTheHistoryAsLastRead) {
    make_app();
    const auto root = use_download_root();
    history::History list;
    list.add_entry("0001", "OK", "PDF", "a;b", "05/02/2026 14:30");
    std::string error;
    ASSERT_TRUE(history::write_history_file(root / history::HISTORY_FILE_NAME, list.entries(), &error));
    // The target is set up so the first two exports can write there.
    const fs::path target = tmp.path() / "export" / "historico.csv";
    fs::create_directories(target.parent_path());
    // The stub save dialog answers with this path.
    prompts->save_answer = app::path_text(target);

    // The history in memory is still the one of the folder read at start, which is empty, so
    // nothing is written.
    app->_export_history_csv();  // the history of the folder read at start, which is empty
    EXPECT_TRUE(logged("WARNING", "Historico vazio."));
    EXPECT_FALSE(fs::exists(target));

    app->_refresh_history();
    ASSERT_TRUE(settle());
    app->_export_history_csv();
    // The save dialog is asked with this title and this spec string.
    EXPECT_EQ(prompts->asked.back(), std::make_pair(QStringLiteral("Exportar Historico"),
                                                    QStringLiteral("CSV (*.csv)|csv|historico_kestrovan.csv")));
    const std::string nl(formats::NEWLINE);
    // The file holds the CSV text, BOM included, of the entry read from the root.
    EXPECT_EQ(read_file(target),
              "\xEF\xBB\xBFProcesso;Status;Formato;Data;Notas" + nl + "0001;OK;PDF;05/02/2026 14:30;a,b" + nl);
    EXPECT_TRUE(logged("SUCCESS", "Historico exportado: " + target.string()));

    // A path whose parent folder does not exist makes the export fail with one error line.
    prompts->save_answer = app::path_text(tmp.path() / "sem_pasta" / "x.csv");
    const std::size_t before = log_count();
    app->_export_history_csv();
    const auto lines = log_since(before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR Falha ao exportar: ", 0), 0u);
}


// ---------------------------------------------------------------- "Repetir com erro"

namespace {

// Case numbers the retry tests put in the history and in the list.
const std::string CASE_1 = "0002002-94.2024.8.26.0100";
const std::string CASE_2 = "0003003-17.2024.8.26.0100";
const std::string CASE_3 = "0004004-37.2024.8.26.0100";

}  // namespace

// failed_cases returns one line for each case whose latest entry has status exactly "ERRO", in
// list order.
TEST(HistoryStore, TheCasesToRetryAreThoseWhoseLatestEntryIsErro) {
    struct Entry {
        std::string processo, status, data;
    };
    const struct {
        const char* name;
        std::vector<Entry> entries;
        // Each line is given as written in the deciding entry.
        std::vector<std::string> failed;
    } rows[] = {
        {"errors_in_list_order",
         {{CASE_2, "ERRO", "01/02/2026 10:00"}, {CASE_1, "OK", "01/02/2026 10:01"}, {CASE_3, "ERRO", "01/02/2026 10:02"}},
         {CASE_2, CASE_3}},
        {"skipped_and_unknown_statuses_are_not_errors",
         {{CASE_1, "PULADO", "01/02/2026 10:00"}, {CASE_2, "erro", "01/02/2026 10:00"}, {CASE_3, "", ""}},
         {}},
        // The same case under two lines: the later date decides, whatever the place.
        {"a_later_ok_under_another_line_clears_the_error",
         {{"Proc. " + CASE_1 + " (urgente)", "ERRO", "01/02/2026 10:00"}, {CASE_1, "OK", "03/02/2026 08:00"}},
         {}},
        {"a_later_error_under_another_line_counts",
         {{CASE_1, "OK", "01/02/2026 10:00"}, {"Proc. " + CASE_1 + " (urgente)", "ERRO", "02/01/2027 09:00"}},
         {"Proc. " + CASE_1 + " (urgente)"}},
        {"day_month_year_order_is_read_as_such",
         {{CASE_1, "ERRO", "31/01/2026 23:59"}, {CASE_1 + " ", "OK", "01/02/2026 00:00"}},
         {}},
        {"same_minute_the_later_place_wins",
         {{CASE_1, "OK", "01/02/2026 10:00"}, {CASE_1 + " ", "ERRO", "01/02/2026 10:00"}},
         {CASE_1 + " "}},
        {"a_date_that_does_not_read_is_the_oldest",
         {{CASE_1, "ERRO", "01/02/2026 10:00"}, {CASE_1 + " ", "OK", "ontem"}},
         {CASE_1}},
        {"entries_without_a_case_are_left_out", {{"", "ERRO", "01/02/2026 10:00"}, {"---", "ERRO", ""}}, {}},
    };
    // Each row builds a fresh list with only processo, status and data.
    for (const auto& row : rows) {
        history::HistoryList list;
        for (const auto& e : row.entries) {
            list.push_back(ordered_json{{"processo", e.processo}, {"status", e.status}, {"data", e.data}});
        }
        EXPECT_EQ(history::failed_cases(list), row.failed) << row.name;
    }
    // Entries of other shapes are passed over.
    history::HistoryList odd{ordered_json::array({1}), ordered_json{{"status", "ERRO"}},
                             ordered_json{{"processo", CASE_1}, {"status", "ERRO"}}};
    // Non-objects and entries without processo are skipped; the single well-formed ERRO is
    // returned.
    EXPECT_EQ(history::failed_cases(odd), std::vector<std::string>{CASE_1});
}

// Fixture for "Repetir com erro": a history in a folder of its own, read by the window, and the
// case list read back as text.
class RetryFailedTest : public AppFixture {
protected:
    // A history file in a download root of its own, read by the window.
    std::filesystem::path with_history(const std::vector<std::pair<std::string, std::string>>& entries) {
        make_app();
        const auto root = use_download_root();
        history::History list;
        int minute = 10;
        for (const auto& [processo, status] : entries) {
            // Minutes 10, 11, ... give every entry a distinct, rising date.
            list.add_entry(processo, status, "PDF", "", "01/02/2026 10:" + std::to_string(minute++));
        }
        std::string error;
        EXPECT_TRUE(history::write_history_file(root / history::HISTORY_FILE_NAME, list.entries(), &error)) << error;
        app->_refresh_history();
        EXPECT_TRUE(settle());
        return root;
    }
    // The case list as UTF-8, to compare with std::string.
    std::string case_list() const { return app::utf8(app->txt_processes->toPlainText()); }
};

TEST_F(RetryFailedTest, TheCasesThatFailedInARunBecomeTheList) {
    make_app();
    use_download_root();
    // set_cases fills the case list with the three cases.
    set_cases(QString::fromStdString(CASE_1 + "\n" + CASE_2 + "\n" + CASE_3 + "\n"));
    app->tabview->setCurrentIndex(1);
    // A run: the first case ends well, the second in error, the third ends "error" on its own.
    push(event::TASK_FINISHED, ordered_json{{"task_key", CASE_1 + "|esaj|autos_1g|x"}, {"case", CASE_1}, {"status", "ok"}});
    push(event::CASE_ERROR, ordered_json{{"case", CASE_2}, {"error", "Falha em módulo(s): Autos 1º Grau"}});
    push(event::TASK_FINISHED, ordered_json{{"task_key", CASE_2 + "|esaj|autos_1g|x"}, {"case", CASE_2}, {"status", "error"}});
    push(event::TASK_FINISHED, ordered_json{{"task_key", CASE_3 + "|esaj|autos_1g|x"}, {"case", CASE_3}, {"status", "error"}});
    // tick delivers the queued events to the window.
    tick();
    ASSERT_TRUE(settle());

    const std::size_t before = log_count();
    app->btn_retry_failed->click();
    // Only the two cases that ended in error replace the list.
    EXPECT_EQ(case_list(), CASE_2 + "\n" + CASE_3 + "\n");
    EXPECT_EQ(text_of(app->lbl_count), "2 processo(s)");
    // The window switches to the list tab.
    EXPECT_EQ(app->tabview->currentIndex(), 0);  // the list is in sight
    // No confirmation was needed, since every case in the old list already had a history entry.
    EXPECT_TRUE(prompts->asked.empty());         // every case of the old list had run
    EXPECT_EQ(log_since(before),
              std::vector<std::string>{"INFO 2 processo(s) com erro no histórico colocados na lista. "
                                       "Pressione \"Iniciar Downloads\" para baixá-los de novo."});

    // A later run downloads one of them: only the other is left.
    app->_add_history_entry(CASE_2, "OK", "PDF");
    ASSERT_TRUE(settle());
    app->btn_retry_failed->click();
    EXPECT_EQ(case_list(), CASE_3 + "\n");
}

TEST_F(RetryFailedTest, ACaseTypedButNeverRunIsNotLostWithoutAsking) {
    // History: CASE_1 in error and CASE_2 OK.
    with_history({{CASE_1, "ERRO"}, {CASE_2, "OK"}});
    ASSERT_TRUE(settle());
    // CASE_2 is in the history, while the line with CASE_3 is not yet.
    const QString typed = QString::fromStdString(CASE_2 + "\nProc. " + CASE_3 + " (novo)\n");
    set_cases(typed);

    // No confirm answer is queued yet, and the prompt stub takes that as a no.
    app->btn_retry_failed->click();  // answered no
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(app::utf8(prompts->asked[0].first), "Repetir com erro");
    // One listed case is missing from the history, and one case is in error.
    EXPECT_EQ(app::utf8(prompts->asked[0].second),
              "A lista atual tem 1 processo(s) que ainda não estão no histórico. "
              "Substituir a lista pelos 1 processo(s) com erro?");
    // Declined, so the typed list stays exactly as it was.
    EXPECT_EQ(app->txt_processes->toPlainText(), typed);

    // With yes queued, the next press replaces the list.
    prompts->confirm_answers.push_back(true);
    app->btn_retry_failed->click();
    EXPECT_EQ(case_list(), CASE_1 + "\n");
}

TEST_F(RetryFailedTest, NothingToRetryOrARunUnderWayLeavesTheListAlone) {
    // No entry is ERRO; PULADO does not count.
    with_history({{CASE_1, "OK"}, {CASE_2, "PULADO"}});
    ASSERT_TRUE(settle());
    set_cases(QString::fromStdString(CASE_1 + "\n"));
    std::size_t before = log_count();
    // With nothing to retry, the list is left alone and one INFO line is logged.
    app->btn_retry_failed->click();
    EXPECT_EQ(case_list(), CASE_1 + "\n");
    EXPECT_EQ(log_since(before),
              std::vector<std::string>{"INFO Nenhum processo com erro no histórico desta pasta de download."});

    app->_add_history_entry(CASE_2, "ERRO", "PDF", "falhou");
    // While a run is under way, the press only warns and changes nothing.
    app->automation_running = true;
    before = log_count();
    app->btn_retry_failed->click();
    EXPECT_EQ(case_list(), CASE_1 + "\n");
    EXPECT_EQ(log_since(before),
              std::vector<std::string>{"WARNING Aguarde o fim dos downloads para repetir os processos com erro."});
    // Reset so the fixture's teardown does not see a running automation.
    app->automation_running = false;
}

// Pressed before the history of the folder was read: done once it is.
TEST_F(RetryFailedTest, PressedWhileTheHistoryIsReadItWaitsForIt) {
    make_app();
    // The start-up read finishes before the folder changes.
    ASSERT_TRUE(settle());
    const auto root = tmp.path() / "outra";
    fs::create_directories(root);
    history::History list;
    list.add_entry(CASE_3, "ERRO", "PDF", "", "01/02/2026 10:00");
    std::string error;
    ASSERT_TRUE(history::write_history_file(root / history::HISTORY_FILE_NAME, list.entries(), &error)) << error;
    // Setting the folder starts a read of its history.
    app->var_download_dir->set(app::path_text(root));
    // Pressed at once, before that read is done.
    app->btn_retry_failed->click();
    ASSERT_TRUE(settle());
    // Once the read finishes, the pending press fills the list with the single case in error.
    EXPECT_EQ(case_list(), CASE_3 + "\n");
}

}  // namespace
}  // namespace kestrovan::test
