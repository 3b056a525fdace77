// Starting and driving the worker from the window: the case list, the input
// checks of a start, the skip of earlier downloads, the task records queued,
// and the button states through a run with a real worker.
#include <QApplication>

#include "backend/automation/env_settings.h"
#include "tests/gui/app_fixture.h"
#include "tests/gui/gate_session.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using RunControllerTest = AppFixture;

const std::string CASE_A = "0001234-13.2020.8.26.0100";
const std::string CASE_B = "0009999-42.2021.8.26.0001";

// Two spellings of CASE_A reduce to one case key: surrounding spaces and a "Proc. " prefix don't
// make a new case, while "abc" holds no case number and is dropped when parsing.
TEST_F(RunControllerTest, CaseLinesAreTrimmedAndDeduplicatedByCaseKey) {
    make_app();
    // The box has five non-blank lines: CASE_A padded with spaces, CASE_A again, CASE_A behind
    // "Proc. ", "abc" and CASE_B. The blank line between them is not counted, so the label reads
    // 5.
    set_cases(app::qs("  " + CASE_A + "  \n\n" + CASE_A + "\nProc. " + CASE_A + "\nabc\n" + CASE_B + "\n"));
    EXPECT_EQ(text_of(app->lbl_count), "5 processo(s)");  // counted before de-duplication, "abc" included
    // The parsed list keeps each case at its first appearance, so CASE_A stays ahead of CASE_B.
    EXPECT_EQ(app->_parse_cases(), (std::vector<std::string>{CASE_A, CASE_B}));

    // The log size is taken first so log_since compares only the lines this step adds.
    const std::size_t before = log_count();
    // _remove_duplicates writes the parsed list back one case per line, with no trailing newline.
    // It then recounts the box and logs exactly one INFO line.
    app->_remove_duplicates();
    EXPECT_EQ(app::utf8(app->txt_processes->toPlainText()), CASE_A + "\n" + CASE_B);
    EXPECT_EQ(text_of(app->lbl_count), "2 processo(s)");
    EXPECT_EQ(log_since(before), (std::vector<std::string>{"INFO Duplicatas removidas. 2 processo(s) únicos."}));
}

TEST_F(RunControllerTest, CountNamesNumbersWithInvalidCheckDigitsAndTheRunStillGoesAhead) {
    make_app();
    // One check digit changed in the second line; a note around the third.
    const std::string mistyped = "0009999-43.2021.8.26.0001";
    // The three lines are CASE_A, the mistyped number, and CASE_B wrapped in a prefix and a
    // trailing note. The label counts three cases and flags one of them.
    set_cases(app::qs(CASE_A + "\n" + mistyped + "\nProc. " + CASE_B + " (urgente)\n"));
    EXPECT_EQ(text_of(app->lbl_count), "3 processo(s), 1 com dígito verificador inválido");
    // A bad check digit doesn't exclude a line: the mistyped number is still parsed and kept in
    // its place. CASE_B is also pulled out of the surrounding text.
    EXPECT_EQ(app->_parse_cases(), (std::vector<std::string>{CASE_A, mistyped, CASE_B}));
    // Once every line has valid check digits, the label drops its second clause.
    set_cases(app::qs(CASE_A + "\n" + CASE_B + "\n"));
    EXPECT_EQ(text_of(app->lbl_count), "2 processo(s)");

    const std::size_t before = log_count();
    // _log_invalid_check_digits takes the list directly. It warns only for the entry with the bad
    // digit and stays silent for CASE_A.
    app->_log_invalid_check_digits({CASE_A, mistyped});
    EXPECT_EQ(log_since(before), (std::vector<std::string>{"WARNING Dígito verificador inválido: " + mistyped +
                                                           " (confira o número; a pesquisa no portal segue)"}));
}

// A box of whitespace-only lines parses to no cases. Removing duplicates then clears it and still
// logs a zero count.
TEST_F(RunControllerTest, RemovingDuplicatesFromBlankLinesEmptiesTheBox) {
    make_app();
    set_cases(QStringLiteral("  \n\n   \n"));
    app->_remove_duplicates();
    EXPECT_TRUE(app->txt_processes->toPlainText().isEmpty());
    EXPECT_TRUE(logged("INFO", "Duplicatas removidas. 0 processo(s) únicos."));
}

// A single failing input check. It holds the box text, whether the browser is marked running, the
// value set on var_autos_1g, and the expected warning without its level prefix.
struct InputCheck {
    const char* name;
    std::string cases;
    bool browser;
    bool any_module;
    std::string warning;
};

// Test names in failure messages.
void PrintTo(const InputCheck& c, std::ostream* os) { *os << c.name; }

class InputCheckTest : public AppFixture, public ::testing::WithParamInterface<InputCheck> {};

// Each failed check logs one warning and stops the start there. Nothing is queued, the config file
// is not written, the run flag stays off and the start button stays enabled.
TEST_P(InputCheckTest, AFailedCheckOnlyWarns) {
    const InputCheck& c = GetParam();
    make_app();
    set_cases(app::qs(c.cases));
    app->browser_running = c.browser;
    // Only autos_1g is switched here. With the default choices (autos_2g and midias off, as the
    // task-key test shows), false leaves no module selected.
    app->var_autos_1g->set(c.any_module);
    const std::size_t before = log_count();
    app->_start_automation();
    EXPECT_EQ(log_since(before), (std::vector<std::string>{"WARNING " + c.warning}));
    EXPECT_TRUE(drain_commands().empty());
    EXPECT_FALSE(fs::exists(config_path()));  // nothing saved
    EXPECT_FALSE(app->automation_running);
    EXPECT_TRUE(app->btn_start->isEnabled());
}

// The rows show the order of the checks. The first row has no browser and no module but gets the
// empty-box warning. The third row has no browser and no module but gets the browser warning. So
// cases are checked before the browser, and the browser before the modules.
INSTANTIATE_TEST_SUITE_P(
    InOrder, InputCheckTest,
    ::testing::Values(InputCheck{"empty_box_before_browser", "  \n ", false, false, "Nenhum processo informado."},
                      InputCheck{"empty_box", "", true, true, "Nenhum processo informado."},
                      InputCheck{"no_browser_no_module", CASE_A, false, false,
                                 "Inicie o navegador antes de iniciar os downloads."},
                      InputCheck{"no_module", CASE_A, true, false, "Selecione ao menos um modulo de download."}),
    [](const auto& p) { return std::string(p.param.name); });

// A start with valid input queues one PROCESS_CASE command per case, in box order, and records the
// run state, progress labels, button states, log lines and saved config.
TEST_F(RunControllerTest, StartQueuesOneRecordPerCaseWithItsTaskKey) {
    make_app();
    set_cases(app::qs(CASE_A + "\n" + CASE_B));
    // The folder text is padded with spaces. Both the queued records and the saved config carry it
    // trimmed to "Meus Autos".
    app->var_download_dir->set(QStringLiteral("  Meus Autos  "));
    // With the skip check off, the commands are already queued when _start_automation returns, so
    // no settle() is needed before draining.
    app->var_skip_existing->set(false);
    app->browser_running = true;
    const std::size_t before = log_count();
    app->_start_automation();

    const auto commands = drain_commands();
    ASSERT_EQ(commands.size(), 2u);
    // Default TaskChoices with only the path changed must rebuild each queued record exactly. This
    // shows the window adds nothing beyond the default choices and the trimmed path.
    TaskChoices choices;
    choices.download_path = "Meus Autos";
    const std::vector<std::string> cases = {CASE_A, CASE_B};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(commands[i].first, AutomationCommand::PROCESS_CASE);
        EXPECT_EQ(commands[i].second, build_task_record(cases[i], choices));
        // The task_key carried in a record equals what _build_task_key returns for the same case.
        EXPECT_EQ(commands[i].second["task_key"], app->_build_task_key(cases[i]));
    }
    EXPECT_EQ(commands[0].second["download_path"], "Meus Autos");
    EXPECT_EQ(commands[0].second["output_mode"], "folder");

    EXPECT_TRUE(app->automation_running);
    EXPECT_EQ(app->cases_total, 2);
    EXPECT_EQ(text_of(app->lbl_progress_count), "0 / 2");
    EXPECT_EQ(text_of(app->lbl_progress), "Processando...");
    EXPECT_FALSE(app->btn_start->isEnabled());
    EXPECT_TRUE(app->btn_pause->isEnabled());
    EXPECT_TRUE(app->btn_stop->isEnabled());
    // The start logs these five lines in order: the count, the system, the folder, the format, and
    // the download-only notice that the fixture's default options produce.
    EXPECT_EQ(log_since(before),
              (std::vector<std::string>{
                  "SYSTEM Iniciando download de 2 processo(s)...", "INFO Sistema: e-SAJ (esaj)", "INFO Pasta: Meus Autos",
                  "INFO Formato: PDF",
                  "INFO Modo somente download ativo: OCR, extrações, anonimização, compressão e corte lateral "
                  "desativados."}));

    // The three runtime keys were saved.
    ConfigManager saved(config_path());
    EXPECT_EQ(saved.get("Paths", "downloads_dir"), std::optional<std::string>("Meus Autos"));
    // The browser profile key is saved as an empty string rather than left absent.
    EXPECT_EQ(saved.get("Chrome", "user_data_dir"), std::optional<std::string>(""));
    EXPECT_EQ(saved.get("System", "target"), std::optional<std::string>("esaj"));
}

// The task key is the case, the system, the enabled module names, and the first 12 hex digits of a
// SHA-1. The hash is taken over the modules and options as JSON with sorted keys and ", " / ": "
// separators.
TEST_F(RunControllerTest, TaskKeyOfTheDefaultChoicesAndZip) {
    make_app();
    const std::string key = app->_build_task_key(CASE_A);
    const std::string canonical =
        R"({"modules": {"autos_1g": true, "autos_2g": false, "midias": false}, "options": {"anonimizar": false, )"
        R"("comprimir_pdf": false, "cortar_assinatura": false, "download_format": "pdf", "export_json": false, )"
        R"("export_txt": false, "single_folder": false}})";
    // With default choices, only autos_1g is on, so it alone appears in the module field of the
    // key.
    EXPECT_EQ(key, CASE_A + "|esaj|autos_1g|" + formats::sha1_hex(canonical).substr(0, 12));
    app->var_format->set(QStringLiteral("zip"));
    const std::string zip_key = app->_build_task_key(CASE_A);
    // Switching the format to zip changes only the hash after the last '|'. The case, system and
    // module fields stay the same.
    EXPECT_EQ(zip_key.substr(0, zip_key.rfind('|')), key.substr(0, key.rfind('|')));
    EXPECT_NE(zip_key, key);
}

// Each pass builds a fresh window. With download-only mode on, the checked export_txt and
// comprimir options are sent as false; with it off, they are sent as true. export_json is never
// checked, so it is false in both passes.
TEST_F(RunControllerTest, PostProcessingFlagsAreSentOnlyOutsideDownloadOnlyMode) {
    for (const bool download_only : {true, false}) {
        auto o = options();
        o.download_only_mode = download_only;
        make_app(std::move(o));
        set_cases(app::qs(CASE_A));
        app->browser_running = true;
        app->var_skip_existing->set(false);
        app->var_export_txt->set(true);
        app->var_comprimir->set(true);
        app->_start_automation();
        const auto commands = drain_commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].second["export_txt"], !download_only);
        EXPECT_EQ(commands[0].second["comprimir_pdf"], !download_only);
        EXPECT_EQ(commands[0].second["export_json"], false);
    }
}

// On e-proc, choosing Autos 2º Grau only logs a warning. The case is still queued with system
// "eproc" and the run starts.
TEST_F(RunControllerTest, EprocWithSecondInstanceWarnsAndStillStarts) {
    make_app();
    set_cases(app::qs(CASE_A));
    app->browser_running = true;
    app->var_skip_existing->set(false);
    app->var_system->set(QStringLiteral("eproc"));
    app->var_autos_2g->set(true);
    app->_start_automation();
    EXPECT_TRUE(logged("WARNING", "Autos 2º Grau nao e suportado no e-proc (sera marcado como falha de modulo)."));
    const auto commands = drain_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].second["system"], "eproc");
    EXPECT_TRUE(app->automation_running);
}

// A case folder under the download root holding one file of a given name and size.
void put_file(const fs::path& root, const std::string& case_line, const std::string& rel, std::size_t size) {
    write_file(root / case_line / rel, std::string(size, 'x'));
}

// A single skip-check row. It holds the file path inside CASE_A's folder, its size in bytes, and
// whether CASE_A is expected to be skipped.
struct SkipCase {
    const char* name;
    std::string file;
    std::size_t size;
    bool skipped;
};

// Test names in failure messages.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class SkipCheckTest : public AppFixture, public ::testing::WithParamInterface<SkipCase> {};

// Skip-existing is left at its default here, which is on. CASE_B has no folder, so it is always
// queued. CASE_A is queued only when its lone file doesn't count as an earlier download.
TEST_P(SkipCheckTest, AnEarlierDownloadIsAPdfOrZipLargerThan1024Bytes) {
    const SkipCase& c = GetParam();
    make_app();
    const auto root = use_download_root();
    put_file(root, CASE_A, c.file, c.size);
    set_cases(app::qs(CASE_A + "\n" + CASE_B));
    app->browser_running = true;
    app->_start_automation();
    // settle() waits for the background folder walk to report back before the commands are
    // drained.
    ASSERT_TRUE(settle());
    const auto commands = drain_commands();
    ASSERT_EQ(commands.size(), c.skipped ? 1u : 2u);
    EXPECT_EQ(commands.back().second["case"], CASE_B);
    // A skip is logged with the case folder's full path under the download root.
    EXPECT_EQ(logged("INFO", "Pulando (ja baixado): " + CASE_A + " -> " + (root / CASE_A).string()), c.skipped);
    const auto entries = history_in(root);
    // Only a skipped case gets a history entry at start time: status "PULADO" with the note "Ja
    // baixado".
    EXPECT_EQ(entries.size(), c.skipped ? 1u : 0u);
    if (c.skipped) {
        EXPECT_EQ(entries[0]["status"], "PULADO");
        EXPECT_EQ(entries[0]["notas"], "Ja baixado");
        EXPECT_TRUE(logged("INFO", "1 processo(s) ja baixados foram pulados."));
    }
}

// While the walk runs, the start button is off and the progress label shows the check in progress.
// A second start in that window adds nothing: after settling, only CASE_B is queued, once.
TEST_F(RunControllerTest, TheSkipCheckWalksTheFoldersOffTheGuiThread) {
    make_app();
    const auto root = use_download_root();
    put_file(root, CASE_A, "Autos_1Grau/a.pdf", 4096);
    set_cases(app::qs(CASE_A + "\n" + CASE_B));
    app->browser_running = true;
    app->_start_automation();
    // The start returns at once; the result of the walk comes through the event poll.
    EXPECT_TRUE(drain_commands().empty());
    EXPECT_FALSE(app->btn_start->isEnabled());
    EXPECT_EQ(text_of(app->lbl_progress), "Verificando processos ja baixados...");
    // A second _start_automation during the check is ignored.
    app->_start_automation();  // pressed again meanwhile: nothing more
    ASSERT_TRUE(settle());
    const auto commands = drain_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].second["case"], CASE_B);
    EXPECT_EQ(text_of(app->lbl_progress), "Processando...");
    EXPECT_TRUE(app->btn_stop->isEnabled());
}

// Rows 1 and 2 show the size must be strictly above 1024 bytes. The upper-case row shows the
// extension match ignores case. The zip row shows nested folders are searched. The txt row shows
// other extensions never count, whatever their size.
INSTANTIATE_TEST_SUITE_P(
    Table, SkipCheckTest,
    ::testing::Values(SkipCase{"pdf_1024_bytes", "Autos_1Grau/a.pdf", 1024, false},
                      SkipCase{"pdf_1025_bytes", "Autos_1Grau/a.pdf", 1025, true},
                      SkipCase{"upper_case_pdf", "Autos_1Grau/A.PDF", 2000, true},
                      SkipCase{"zip_deep", "x/y/z/pecas.zip", 5000, true},
                      SkipCase{"other_extension", "Autos_1Grau/a.txt", 5000, false}),
    [](const auto& p) { return std::string(p.param.name); });

// When every case is skipped, no command is queued and the run never turns on. Both skips go to
// the history, the last two log lines give the count and the success message, and all three run
// buttons return to idle.
TEST_F(RunControllerTest, EveryCaseAlreadyDownloadedStartsNothing) {
    make_app();
    const auto root = use_download_root();
    put_file(root, CASE_A, "Autos_1Grau/a.pdf", 4096);
    put_file(root, CASE_B, "Midias/b.zip", 4096);
    set_cases(app::qs(CASE_A + "\n" + CASE_B));
    app->browser_running = true;
    const std::size_t before = log_count();
    app->_start_automation();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(drain_commands().empty());
    const auto lines = log_since(before);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "INFO 2 processo(s) ja baixados foram pulados.");
    EXPECT_EQ(lines.back(), "SUCCESS Todos os processos ja foram baixados anteriormente!");
    EXPECT_EQ(history_in(root).size(), 2u);
    EXPECT_FALSE(app->automation_running);
    EXPECT_TRUE(app->btn_start->isEnabled());
    EXPECT_FALSE(app->btn_pause->isEnabled());
    EXPECT_FALSE(app->btn_stop->isEnabled());
}

// An empty folder text reads as "Downloads", a relative folder under the default root.
TEST_F(RunControllerTest, RelativeDownloadFolderLivesUnderTheDefaultRoot) {
    make_app();
    app->var_download_dir->set(QString());
    EXPECT_EQ(app->_download_path_text(), "Downloads");
    EXPECT_EQ(app->_window_download_root(), fs::weakly_canonical(default_root() / "Downloads"));
    // A file placed in that relative folder makes the skip check pass for CASE_A. Its history
    // entry is written inside the same folder.
    put_file(default_root() / "Downloads", CASE_A, "Autos_1Grau/a.pdf", 4096);
    set_cases(app::qs(CASE_A));
    app->browser_running = true;
    app->_start_automation();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(drain_commands().empty());
    EXPECT_EQ(history_in(default_root() / "Downloads").size(), 1u);
    app->var_download_dir->set(QStringLiteral("~/Autos"));
    // A leading "~" expands to the home directory, which in this fixture resolves to
    // tmp.path()/"home".
    EXPECT_EQ(app->_window_download_root(), fs::weakly_canonical(tmp.path() / "home" / "Autos"));
}

// Without a browser, _check_login logs a single warning. _toggle_pause with no worker neither logs
// nor changes is_paused.
TEST_F(RunControllerTest, CheckLoginAndPauseNeedTheirPreconditions) {
    make_app();
    const std::size_t before = log_count();
    app->_check_login();
    app->_toggle_pause();  // no worker: nothing
    EXPECT_EQ(log_since(before), (std::vector<std::string>{"WARNING Inicie o navegador primeiro."}));
    EXPECT_TRUE(drain_commands().empty());
    EXPECT_FALSE(app->is_paused);

    // browser_running is set by hand, without starting a worker.
    app->browser_running = true;
    app->var_system->set(QStringLiteral("eproc"));
    app->_check_login();
    EXPECT_TRUE(logged("INFO", "Verificando sessao no e-proc..."));
    const auto commands = drain_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].first, AutomationCommand::CHECK_LOGIN);
    // CHECK_LOGIN carries a null payload. Queuing it doesn't create a worker, so worker is still
    // null afterwards.
    EXPECT_TRUE(commands[0].second.is_null());
    EXPECT_EQ(app->worker, nullptr);
}

// Loading a file puts its text into the box as is, header and blank line included. The label
// counts its three non-blank lines.
TEST_F(RunControllerTest, LoadingAFileReplacesTheBoxUnchanged) {
    make_app();
    set_cases(QStringLiteral("antigo"));
    const fs::path list = tmp.path() / "lista.csv";
    write_file(list, "numero;cliente\n" + CASE_A + ";Ana\n\n" + CASE_B + ";José\n");
    prompts->open_answer = app::path_text(list);
    app->_load_processes_from_file();
    EXPECT_EQ(app::utf8(app->txt_processes->toPlainText()),
              "numero;cliente\n" + CASE_A + ";Ana\n\n" + CASE_B + ";José\n");
    EXPECT_EQ(text_of(app->lbl_count), "3 processo(s)");
    EXPECT_TRUE(logged("INFO", "Carregados processos de: lista.csv"));
    ASSERT_FALSE(prompts->asked.empty());
    // The open dialog is asked with this title and filter string.
    EXPECT_EQ(prompts->asked.back().first, QStringLiteral("Carregar lista de processos"));
    EXPECT_EQ(prompts->asked.back().second, QStringLiteral("Texto (*.txt);;CSV (*.csv);;Todos (*.*)"));

    const fs::path latin1 = tmp.path() / "latin1.txt";
    // The file named latin1.txt holds bytes the loader rejects. Loading it logs one ERROR line and
    // leaves the box and its count as they were.
    write_file(latin1, "Jos\xE9\n");
    prompts->open_answer = app::path_text(latin1);
    const std::size_t before = log_count();
    app->_load_processes_from_file();
    const auto lines = log_since(before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR Erro ao carregar arquivo: ", 0), 0u);
    EXPECT_EQ(text_of(app->lbl_count), "3 processo(s)");  // the box kept its content

    // With no answer from the dialog, loading does nothing and logs nothing.
    prompts->open_answer.reset();
    app->_load_processes_from_file();
    EXPECT_EQ(log_count(), before + 1);
}

// With no worker, closing needs no confirmation. The window hides at once and no command is
// queued.
TEST_F(RunControllerTest, ClosingWithNoWorkerClosesAtOnce) {
    make_app();
    app->show();
    EXPECT_TRUE(app->close());
    EXPECT_FALSE(app->isVisible());
    EXPECT_TRUE(drain_commands().empty());
    EXPECT_EQ(app->worker, nullptr);
}

// Runs ticks of the event poll until `done` or 10 s.
bool poll_until(app::KestrovanApp& window, const std::function<bool()>& done) {
    // Every 20 ms, one _poll_results tick moves worker results into the window, then done() is
    // checked. It gives up after 10 s and returns what wait_for returns.
    return wait_for(
        [&] {
            window._poll_results();
            return done();
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
}

// Runs tests against a real worker thread. Its session is a GateSession on the shared gate, which
// the test holds or releases to control when tasks pass (waiting_count, entered_count, set_open,
// let_through).
class WorkerRunTest : public AppFixture {
protected:
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    // close_wait and close_stop_wait go into the window options, with defaults of 10 s and 60 s.
    app::KestrovanApp& make_worker_app(std::chrono::milliseconds close_wait = std::chrono::seconds(10),
                                       std::chrono::milliseconds close_stop_wait = std::chrono::seconds(60)) {
        auto o = options();
        o.close_wait = close_wait;
        o.close_stop_wait = close_stop_wait;
        const fs::path root = default_root();
        const std::shared_ptr<Gate> g = gate;
        const fs::path program = program_dir();
        // The window calls this factory each time it makes a worker. The gate pointer, root and
        // program path are captured by value, so a replacement worker gets a new GateSession on
        // the same gate.
        o.make_worker_dependencies = [g, root, program] {
            WorkerDependencies deps;
            deps.session = std::make_unique<GateSession>(g);
            EngineSettings settings;
            settings.DOWNLOAD_ONLY_MODE = true;
            settings.DEFAULT_DOWNLOAD_ROOT = root;
            settings.SCRIPT_DIR = program;
            deps.settings = settings;
            // Every path reports 2^40 bytes free.
            deps.free_space = [](const fs::path&) { return std::optional<std::uintmax_t>(std::uintmax_t{1} << 40); };
            return deps;
        };
        return make_app(std::move(o));
    }
};

TEST_F(WorkerRunTest, ButtonStatesThroughARunWithPauseResumeAndStop) {
    make_worker_app();
    const auto root = use_download_root();
    // Starting the browser disables its button, shows "Conectando..." and creates a live worker at
    // once. The login result arrives only through polling.
    app->_start_browser();
    EXPECT_FALSE(app->btn_browser->isEnabled());
    EXPECT_EQ(text_of(app->btn_browser), "Conectando...");
    ASSERT_NE(app->worker, nullptr);
    EXPECT_TRUE(app->worker->is_alive());
    ASSERT_TRUE(poll_until(*app, [&] { return app->browser_running && text_of(app->lbl_status_text) == "Logado no e-SAJ"; }));
    EXPECT_TRUE(app->btn_browser->isEnabled());

    set_cases(app::qs(CASE_A + "\n" + CASE_B));
    app->var_skip_existing->set(false);
    app->_start_automation();
    EXPECT_FALSE(app->btn_start->isEnabled());
    // The run is held once its first task waits in the gate, which gives pause and stop a task in
    // progress to act on.
    ASSERT_TRUE(wait_for([&] { return gate->waiting_count() == 1; }, std::chrono::seconds(10)));

    // Pausing sets both the window flag and the worker's request, swaps the button text and shows
    // "Pausado".
    app->_toggle_pause();
    EXPECT_TRUE(app->is_paused);
    EXPECT_TRUE(app->worker->pause_requested());
    EXPECT_EQ(text_of(app->btn_pause), "  RETOMAR  ");
    EXPECT_EQ(text_of(app->lbl_progress), "Pausado");
    EXPECT_TRUE(logged("SYSTEM", "Automacao pausada."));

    app->_toggle_pause();
    EXPECT_FALSE(app->is_paused);
    EXPECT_FALSE(app->worker->pause_requested());
    EXPECT_EQ(text_of(app->btn_pause), "  PAUSAR  ");
    EXPECT_EQ(text_of(app->lbl_progress), "Processando...");

    // Stop sets the worker's request and shows "Parando...". The start button stays off and stop
    // stays on until the run reports its end.
    app->_stop_automation();
    EXPECT_TRUE(app->worker->stop_requested());
    EXPECT_EQ(text_of(app->lbl_progress), "Parando...");
    EXPECT_FALSE(app->btn_start->isEnabled());  // unchanged until the run ends
    EXPECT_TRUE(app->btn_stop->isEnabled());
    // The held task can now finish, so the worker reaches the stop and ends the run.
    gate->set_open(true);

    // A run ended by stop is logged as paused by the user and leaves the label at "Pausado". The
    // buttons then return to idle.
    ASSERT_TRUE(poll_until(*app, [&] { return !app->automation_running; }));
    EXPECT_TRUE(logged("WARNING", "Automacao pausada pelo usuario."));
    EXPECT_EQ(text_of(app->lbl_progress), "Pausado");
    EXPECT_TRUE(app->btn_start->isEnabled());
    EXPECT_FALSE(app->btn_pause->isEnabled());
    EXPECT_FALSE(app->btn_stop->isEnabled());

    // Closing sends SHUTDOWN and waits for the worker.
    app->_on_close();
    ASSERT_NE(app->worker, nullptr);  // ended within the wait: still owned, and joined
    EXPECT_FALSE(app->worker->is_alive());
    (void)root;
}

TEST_F(WorkerRunTest, AWorkerStillBusyAfterTheWaitIsLeftToEndWithTheProcess) {
    // Short waits stand in for the stop wait and the 10 seconds.
    make_worker_app(std::chrono::milliseconds(200), std::chrono::milliseconds(300));
    use_download_root();
    app->_start_browser();
    ASSERT_TRUE(poll_until(*app, [&] { return app->browser_running; }));
    set_cases(app::qs(CASE_A));
    app->var_skip_existing->set(false);
    app->_start_automation();
    ASSERT_TRUE(settle());  // the skip check runs off the GUI thread
    ASSERT_TRUE(wait_for([&] { return gate->waiting_count() == 1; }, std::chrono::seconds(10)));
    // A raw pointer is kept so the worker can still be checked after the window lets go of it.
    AutomationWorker* busy = app->worker.get();

    // Closing during the run: the stop is asked for, the run does not end
    // within the wait, and the window closes anyway.
    prompts->confirm_answers = {true};
    app->show();
    // close() doesn't hide the window right away. The window is hidden later, during polling, once
    // the waits run out.
    app->close();
    EXPECT_TRUE(app->isVisible());
    ASSERT_TRUE(poll_until(*app, [&] { return !app->isVisible(); }));
    EXPECT_EQ(app->worker, nullptr);  // released, never destroyed while its thread runs
    // app::worker_left_running() reports that a worker was released while its thread was still
    // running.
    EXPECT_TRUE(app::worker_left_running());
    EXPECT_TRUE(busy->is_alive());
    EXPECT_FALSE(app->isVisible());
    // SHUTDOWN was queued behind the task: the worker ends once the task does.
    gate->set_open(true);
    EXPECT_TRUE(wait_for([&] { return !busy->is_alive(); }, std::chrono::seconds(10)));
}

TEST_F(WorkerRunTest, ARunToItsEndFillsProgressAndHistory) {
    make_worker_app();
    const auto root = use_download_root();
    // The gate is open from the start, so every task passes without being held.
    gate->set_open(true);
    app->_start_browser();
    ASSERT_TRUE(poll_until(*app, [&] { return app->browser_running; }));
    set_cases(app::qs(CASE_A + "\n" + CASE_B));
    app->_start_automation();
    ASSERT_TRUE(settle());  // the skip check runs off the GUI thread
    ASSERT_TRUE(poll_until(*app, [&] { return !app->automation_running; }));
    EXPECT_TRUE(logged("SUCCESS", "Todos os 2 processos concluídos!"));
    EXPECT_EQ(text_of(app->lbl_progress), "Concluido!");
    EXPECT_EQ(text_of(app->lbl_progress_count), "2 / 2");
    // The progress bar ends at PROGRESS_STEPS once the cases processed equal cases_total.
    EXPECT_EQ(app->progress_bar->value(), app::KestrovanApp::PROGRESS_STEPS);
    // The window was not in front: the end of the run is told on the desktop.
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{
                           {"Kestrovan: downloads concluídos", "2 processo(s): 2 OK, 0 com erro."}}));
    // The history lists each case with status OK, in box order, and the history table shows the
    // same two rows.
    const auto entries = history_in(root);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["processo"], CASE_A);
    EXPECT_EQ(entries[0]["status"], "OK");
    EXPECT_EQ(app->_hist_model->rowCount(), 2);
    app->_on_close();
}

// A worker ended by SHUTDOWN is replaced on the next browser start, with new command and result
// queues. While it's still alive, pressing again keeps it and its queues.
TEST_F(WorkerRunTest, AnEndedWorkerIsReplacedWithNewQueues) {
    make_worker_app();
    gate->set_open(true);
    app->_start_browser();
    ASSERT_TRUE(poll_until(*app, [&] { return app->browser_running; }));
    // The queue handles are copied so they can be compared after the restart.
    const auto first_commands = app->command_queue;
    const auto first_results = app->result_queue;
    AutomationWorker* first = app->worker.get();
    app->command_queue->put({AutomationCommand::SHUTDOWN, nullptr});
    ASSERT_TRUE(first->join_for(std::chrono::seconds(10)));

    app->_start_browser();
    EXPECT_NE(app->command_queue, first_commands);
    EXPECT_NE(app->result_queue, first_results);
    EXPECT_TRUE(app->worker->is_alive());
    // Still alive: pressing again reuses it.
    const auto second_commands = app->command_queue;
    app->_start_browser();
    EXPECT_EQ(app->command_queue, second_commands);
    app->_on_close();
}

// Starts the browser and waits until the window has it.
void start_browser(app::KestrovanApp& window) {
    window._start_browser();
    ASSERT_TRUE(poll_until(window, [&] { return window.browser_running; }));
}

// A pause never carries past the run it was set in. The worker's pause request is cleared and the
// button text reset when the run ends, whichever way it ends.
TEST_F(WorkerRunTest, NoPauseOutlivesItsRun) {
    make_worker_app();
    use_download_root();
    start_browser(*app);
    app->var_skip_existing->set(false);
    set_cases(app::qs(CASE_A));

    // Paused during the last module: the task still ends and the run with it.
    app->_start_automation();
    ASSERT_TRUE(settle());  // the skip check runs off the GUI thread
    ASSERT_TRUE(wait_for([&] { return gate->waiting_count() == 1; }, std::chrono::seconds(10)));
    // Pausing while the only task is held in the gate. Opening the gate lets the task and the run
    // end even so.
    app->_toggle_pause();
    gate->set_open(true);
    ASSERT_TRUE(poll_until(*app, [&] { return !app->automation_running; }));
    EXPECT_FALSE(app->worker->pause_requested());
    EXPECT_EQ(text_of(app->btn_pause), "  PAUSAR  ");

    // The next run is not held by that pause.
    gate->set_open(false);
    set_cases(app::qs(CASE_B));
    app->_start_automation();
    ASSERT_TRUE(settle());  // the skip check runs off the GUI thread
    ASSERT_TRUE(wait_for([&] { return gate->waiting_count() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(gate->entered_count(), 2);

    // Once stop was pressed the pause button is off, and the run ends stopped.
    app->_stop_automation();
    EXPECT_FALSE(app->btn_pause->isEnabled());
    EXPECT_FALSE(app->is_paused);
    gate->set_open(true);
    ASSERT_TRUE(poll_until(*app, [&] { return !app->automation_running; }));
    EXPECT_EQ(text_of(app->lbl_progress), "Pausado");

    // A pause set on the worker just before its run ended (the window's
    // button raced the end) is lifted by the run end as well.
    gate->set_open(false);
    set_cases(app::qs(CASE_A));
    app->_start_automation();
    ASSERT_TRUE(settle());  // the skip check runs off the GUI thread
    ASSERT_TRUE(wait_for([&] { return gate->waiting_count() == 1; }, std::chrono::seconds(10)));
    // The pause is set on the worker directly, bypassing the window and its is_paused flag, just
    // before the held task is released.
    app->worker->request_pause(true);
    gate->set_open(true);
    ASSERT_TRUE(poll_until(*app, [&] { return !app->automation_running; }));
    set_cases(app::qs(CASE_B));
    app->_start_automation();
    ASSERT_TRUE(settle());  // the skip check runs off the GUI thread
    ASSERT_TRUE(poll_until(*app, [&] { return !app->automation_running; }));
    EXPECT_TRUE(logged("SUCCESS", "Todos os 1 processos concluídos!"));
    // Four single-case runs in total, and each task entered the gate once, so the last run wasn't
    // held either.
    EXPECT_EQ(gate->entered_count(), 4);
    app->_on_close();
}

// A case whose work was under way when the stop came ends "interrompido" and
// is not written to the history (it may lack files); a case that ended before
// the stop is. Here the first case ends before the close is confirmed, its
// events still unhandled, and the second is under way: the window keeps
// handling events while it waits, so the first case reaches the history.
TEST_F(WorkerRunTest, ClosingDuringARunAsksStopsAndClosesOnceTheRunHasEnded) {
    // Two cases are queued and the first one is held in the gate before the window is shown.
    make_worker_app();
    const auto root = use_download_root();
    start_browser(*app);
    app->var_skip_existing->set(false);
    set_cases(app::qs(CASE_A + "\n" + CASE_B));
    app->_start_automation();
    ASSERT_TRUE(settle());  // the skip check runs off the GUI thread
    ASSERT_TRUE(wait_for([&] { return gate->waiting_count() == 1; }, std::chrono::seconds(10)));
    app->show();

    // "No": nothing changes.
    prompts->confirm_answers = {false};
    app->close();
    EXPECT_TRUE(app->isVisible());
    ASSERT_FALSE(prompts->asked.empty());
    EXPECT_EQ(prompts->asked.back().first, QStringLiteral("Fechar o Kestrovan"));
    EXPECT_FALSE(app->worker->stop_requested());
    EXPECT_TRUE(app->btn_pause->isEnabled());

    // The first case ends and the second one is under way; the window has not
    // polled since, so the first case's events wait in the queue.
    gate->let_through(1);
    ASSERT_TRUE(wait_for([&] { return gate->entered_count() == 2 && gate->waiting_count() == 1; },
                         std::chrono::seconds(10)));
    // Until the window polls, nothing is written to the history, even though the first case has
    // finished.
    EXPECT_TRUE(app::history::read_history_file(root / app::history::HISTORY_FILE_NAME).empty());

    // "Yes": the stop is asked for and the window stays until the run ended.
    prompts->confirm_answers = {true};
    // Answering "Yes" asks the worker to stop and turns pause off. The window stays visible while
    // the second case is held.
    app->close();
    EXPECT_TRUE(app->isVisible());
    EXPECT_TRUE(app->worker->stop_requested());
    EXPECT_FALSE(app->btn_pause->isEnabled());
    EXPECT_TRUE(logged("SYSTEM", "Parando automacao..."));
    // Five polls leave the window open because the run hasn't ended. They do handle the first
    // case's queued events.
    for (int i = 0; i < 5; ++i) app->_poll_results();
    EXPECT_TRUE(app->isVisible());  // the second case is still under way
    // The first case's end, handled while the window waits.
    bool first_case_handled = false;
    for (const auto& line : log_lines()) {
        // The completion line begins with CASE_A followed by '|', the start of its task key.
        first_case_handled |= line.level == "INFO" && line.message.rfind("Concluido: " + CASE_A + "|", 0) == 0;
    }
    EXPECT_TRUE(first_case_handled);

    // Opening the gate lets the second case end as interrupted. The run then ends and the window
    // hides.
    gate->set_open(true);
    ASSERT_TRUE(poll_until(*app, [&] { return !app->isVisible(); }));
    // The events of the stopped run were handled: its history and its report are written.
    EXPECT_TRUE(logged("WARNING", "Automacao pausada pelo usuario."));
    // The summary counts the interrupted case apart from OK and error.
    EXPECT_TRUE(logged("WARNING", "Processos: 1 OK, 0 com erro, 1 interrompido(s), de 2."));
    const auto entries = app::history::read_history_file(root / app::history::HISTORY_FILE_NAME);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["processo"], CASE_A);
    EXPECT_EQ(entries[0]["status"], "OK");
    std::string report;
    for (const auto& line : log_lines()) {
        // The report path follows the 11-character "Relatorio: " prefix. If several report lines
        // appear, the last one is used.
        if (line.level == "SUCCESS" && line.message.rfind("Relatorio: ", 0) == 0) report = line.message.substr(11);
    }
    ASSERT_FALSE(report.empty());
    EXPECT_TRUE(fs::is_regular_file(report));
    // The report file is written in the download root.
    EXPECT_TRUE(fs::equivalent(fs::path(report).parent_path(), root));
    // The worker ended within the wait, so the window still owns it and its thread has stopped.
    ASSERT_NE(app->worker, nullptr);
    EXPECT_FALSE(app->worker->is_alive());
}

// A failed login re-enables the browser button with its start text and logs how to try again. None
// of the log lines mentions an expired session.
TEST_F(WorkerRunTest, ABrowserThatDidNotStartCanBeStartedAgain) {
    make_worker_app();
    gate->login_fails = true;
    app->_start_browser();
    ASSERT_TRUE(poll_until(*app, [&] { return app->btn_browser->isEnabled(); }));
    EXPECT_EQ(text_of(app->btn_browser), "Iniciar Navegador");
    EXPECT_EQ(text_of(app->lbl_status_text), "Navegador nao iniciado");
    EXPECT_FALSE(app->browser_running);
    EXPECT_TRUE(logged("ERROR", "O navegador nao foi iniciado (veja as mensagens acima). Corrija o problema e "
                                "pressione \"Iniciar Navegador\" para tentar de novo."));
    for (const auto& line : log_lines()) EXPECT_EQ(line.message.find("Sessao expirada"), std::string::npos);

    // With login working, a second press starts the browser. The button now offers to reconnect.
    gate->login_fails = false;
    start_browser(*app);
    EXPECT_EQ(text_of(app->btn_browser), "Reconectar Navegador");
    ASSERT_TRUE(poll_until(*app, [&] { return text_of(app->lbl_status_text) == "Logado no e-SAJ"; }));
    app->_on_close();
}

// When the worker's thread dies, the window re-enables the browser button and reports the stop.
// The next start replaces the dead worker with a live one.
TEST_F(WorkerRunTest, AWorkerThreadThatDiedIsReportedAndReplacedAtTheNextStart) {
    make_worker_app();
    gate->layer_fails = true;
    app->_start_browser();
    ASSERT_TRUE(poll_until(*app, [&] { return app->btn_browser->isEnabled(); }));
    EXPECT_FALSE(app->worker->is_alive());
    EXPECT_EQ(text_of(app->btn_browser), "Iniciar Navegador");
    EXPECT_EQ(text_of(app->lbl_status_text), "Navegador nao iniciado");
    EXPECT_TRUE(logged("ERROR", "O processo de automacao parou inesperadamente (veja as mensagens acima). "
                                "Pressione \"Iniciar Navegador\" para tentar de novo."));
    // Its own last line came first.
    bool fatal_seen = false;
    for (const auto& line : log_lines()) {
        // fatal_seen records that the worker's own error line came before the window's report of
        // its stop.
        if (line.level == "ERROR" && line.message.find("Executable doesn't exist") != std::string::npos) fatal_seen = true;
        if (line.message.rfind("O processo de automacao parou", 0) == 0) {
            EXPECT_TRUE(fatal_seen);
        }
    }

    gate->layer_fails = false;
    start_browser(*app);
    EXPECT_TRUE(app->worker->is_alive());
    app->_on_close();
}

}  // namespace
}  // namespace kestrovan::test
