// One case through the worker: the module plan with its policy, attempts and
// unsupported modules, the folder tree and safe case number, the download
// root rules, legacy-folder migration and the download-only option rule.
#include <regex>

#include <gtest/gtest.h>

#include "tests/unit/test_worker_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const std::string CASE_A = "0001234-08.2023.8.26.0100";

// Builds choices with all three modules selected for the given system, so the policy decides their
// order and support.
TaskChoices all_modules(std::string system = "esaj") {
    TaskChoices c;
    c.system = std::move(system);
    c.autos_1g = c.autos_2g = c.midias = true;
    return c;
}

TEST_F(WorkerTest, EsajRunsTheThreeModulesInPolicyOrderIntoTheirFolders) {
    start_worker();
    queue_task(task(CASE_A, all_modules()));
    ASSERT_TRUE(wait_event("TASK_FINISHED"));

    // The esaj policy runs the second instance first, allows two attempts per module with an 1800
    // s logical timeout, and has a fallback.
    EXPECT_TRUE(logged("INFO",
                       "[Policy] sistema=esaj ordem=autos_2g -> autos_1g -> midias tentativas=2 timeout=1800s "
                       "fallback=True"));
    const auto works = script->with([](SessionScript& s) { return s.works; });
    ASSERT_EQ(works.size(), 3u);
    const fs::path case_folder = root() / CASE_A;
    EXPECT_EQ(works[0].module_key, "autos_2g");
    EXPECT_EQ(works[0].address_key, "CPOSG");
    EXPECT_EQ(works[0].folder, case_folder / "Autos_2Grau");
    EXPECT_EQ(works[1].module_key, "autos_1g");
    EXPECT_EQ(works[1].address_key, "CPOPG");
    EXPECT_EQ(works[1].folder, case_folder / "Autos_1Grau");
    EXPECT_EQ(works[2].module_key, "midias");
    // Media work has no address key.
    EXPECT_EQ(works[2].address_key, "");
    EXPECT_EQ(works[2].folder, case_folder / "Midias");
    for (const auto& w : works) EXPECT_TRUE(fs::is_directory(w.folder)) << w.folder;
    // Each module receives the resolved download root as its download_path option.
    EXPECT_EQ(works[0].case_options["download_path"], root().string());
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "ok");
}

TEST_F(WorkerTest, EprocFailsTheUnsupportedSecondInstanceAfterRunningTheOthers) {
    start_worker();
    queue_task(task(CASE_A, all_modules("eproc")));
    ASSERT_TRUE(wait_event("TASK_FINISHED"));

    // eproc does not support the second-instance module. The other two still run, and the
    // unsupported one is counted as a failed module.
    EXPECT_EQ(script->module_keys(), (std::vector<std::string>{"autos_1g", "midias"}));
    EXPECT_TRUE(logged("WARNING", "[Policy] modulo 'Autos 2º Grau' nao suportado na politica do sistema 'eproc'"));
    EXPECT_EQ(payloads("CASE_ERROR"),
              (std::vector<ordered_json>{{{"case", CASE_A}, {"error", "Falha em módulo(s): Autos 2º Grau"}}}));
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "error");
    // No folder is made for the unsupported module.
    EXPECT_FALSE(fs::exists(root() / CASE_A / "Autos_2Grau"));
}

TEST_F(WorkerTest, AttemptsFollowThePolicy) {
    struct Row {
        std::deque<bool> results;
        std::size_t attempts;
        bool case_error;
    };
    // Each row gives the scripted results of successive attempts, the number of calls expected and
    // whether the case fails. Success on the first try stops the attempts, and two failures use up
    // both.
    const std::vector<Row> rows = {
        {{true}, 1, false},
        {{false, true}, 2, false},
        {{false, false}, 2, true},
    };
    start_worker();
    int n = 0;
    for (const auto& row : rows) {
        // Each row gets a distinct case number, such as "0000001-00.2024.8.26.0100", so its folder
        // and events are separate.
        const std::string case_line = "000000" + std::to_string(++n) + "-00.2024.8.26.0100";
        script->with([&](SessionScript& s) {
            s.results["autos_1g"] = row.results;
            // The recorded works are cleared, so module_keys counts only this row's attempts.
            s.works.clear();
            return 0;
        });
        seen.clear();
        queue_task(task(case_line));
        ASSERT_TRUE(wait_event("TASK_FINISHED"));
        EXPECT_EQ(script->module_keys().size(), row.attempts) << case_line;
        EXPECT_EQ(count("CASE_ERROR"), row.case_error ? 1 : 0) << case_line;
        EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], row.case_error ? "error" : "ok") << case_line;
    }
}

TEST_F(WorkerTest, AttemptBeyondTheLogicalTimeoutWarnsButCountsAsSuccess) {
    // A plain pointer: the script holds this callback (a shared one would be a cycle).
    script->on_module = [s = script.get()](const ModuleWork&) {
        s->with([](SessionScript& sc) { return sc.clock += 1801.0; });
    };
    start_worker();
    queue_task(task(CASE_A));
    ASSERT_TRUE(wait_event("TASK_FINISHED"));
    EXPECT_TRUE(logged("INFO", "[Policy] modulo=Autos 1º Grau tentativa=1/2 duracao=1801.0s"));
    // Going over the logical timeout only logs a warning. The attempt still counts as a success
    // and no retry follows.
    EXPECT_TRUE(logged("WARNING", "[Policy] modulo=Autos 1º Grau ultrapassou timeout logico (1800s)"));
    EXPECT_EQ(script->module_keys().size(), 1u);
    EXPECT_EQ(count("CASE_ERROR"), 0);
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "ok");
}

TEST_F(WorkerTest, NoModuleSelectedStillMakesTheCaseFolderAndSucceeds) {
    TaskChoices none;
    none.autos_1g = false;
    start_worker();
    queue_task(task(CASE_A, none));
    ASSERT_TRUE(wait_event("TASK_FINISHED"));
    EXPECT_TRUE(script->module_keys().empty());
    EXPECT_EQ(count("CASE_ERROR"), 0);
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "ok");
    EXPECT_TRUE(fs::is_directory(root() / CASE_A));
    // The case folder is created even when no module is selected, and it stays empty.
    EXPECT_TRUE(fs::is_empty(root() / CASE_A));
}

TEST_F(WorkerTest, MissingModuleKeysTakeTheWorkerDefaults) {
    start_worker();
    queue_task(ordered_json{{"task_key", "k"}, {"case", CASE_A}, {"download_path", root().string()}});
    ASSERT_TRUE(wait_event("TASK_FINISHED"));
    // autos_1g and autos_2g default to false, midias to true.
    EXPECT_EQ(script->module_keys(), (std::vector<std::string>{"midias"}));
}

TEST_F(WorkerTest, CaseLineWithBlankAndSlashGetsASafeFolderName) {
    start_worker();
    queue_task(task("0001234-08.2023 8.26/0100"));
    ASSERT_TRUE(wait_event("TASK_FINISHED"));
    // The blank and the slash each become one hyphen in the folder name.
    EXPECT_TRUE(fs::is_directory(root() / "0001234-08.2023-8.26-0100" / "Autos_1Grau"));
    // Events keep the case line as typed, not the safe name.
    EXPECT_EQ(payloads("TASK_FINISHED")[0]["case"], "0001234-08.2023 8.26/0100");
}

TEST_F(WorkerTest, CaseLineThatCannotNameAFolderFailsWithoutWritingAnything) {
    start_worker();
    const std::vector<std::string> lines = {"", ".", "..", "...."};
    for (const auto& line : lines) {
        seen.clear();
        queue_task(task(line));
        ASSERT_TRUE(wait_event("TASK_FINISHED")) << line;
        // A case line that cannot name a folder fails before the progress event, with a case error
        // and no module call.
        EXPECT_EQ(outline(), (Outline{"TASK_STARTED", "LOG:ERROR", "CASE_ERROR", "TASK_FINISHED"})) << line;
        EXPECT_EQ(payloads("CASE_ERROR")[0], (ordered_json{{"case", line}, {"error", "Número de processo inválido"}}));
        EXPECT_EQ(payloads("TASK_FINISHED")[0]["status"], "error");
    }
    ASSERT_TRUE(wait_event("AUTOMATION_COMPLETE"));
    EXPECT_TRUE(script->module_keys().empty());
    // The download root is never created for these lines, and no report is written.
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_EQ(count("SESSION_REPORT"), 0);
}

TEST_F(WorkerTest, DownloadRootRules) {
    struct Row {
        std::string download_path;
        fs::path expected_root;
        bool refused;
    };
    const fs::path def = settings.DEFAULT_DOWNLOAD_ROOT;
    const std::vector<Row> rows = {
        {"Downloads", def / "Downloads", false},
        {"  ", def, false},
        {(dir / "elsewhere").string(), dir / "elsewhere", false},
        {(settings.SCRIPT_DIR / "sub").string(), def, true},
        {settings.SCRIPT_DIR.string(), def, true},
        {(settings.SCRIPT_DIR / "x" / ".." / "y").string(), def, true},
    };
    start_worker();
    for (const auto& row : rows) {
        seen.clear();
        TaskChoices c;
        c.download_path = row.download_path;
        queue_task(build_task_record(CASE_A, c));
        ASSERT_TRUE(wait_event("TASK_FINISHED")) << row.download_path;
        EXPECT_TRUE(fs::is_directory(row.expected_root / CASE_A / "Autos_1Grau")) << row.download_path;
        EXPECT_EQ(worker->last_download_root(), row.expected_root) << row.download_path;
        const bool warned = !logs("WARNING").empty();
        EXPECT_EQ(warned, row.refused) << row.download_path;
        if (row.refused) {
            EXPECT_EQ(logs("WARNING")[0], "⚠️ Pasta de download aponta para dentro do app ('" + row.download_path +
                                              "'). Usando padrão: " + def.string());
        }
    }
    // A refused path is never created.
    EXPECT_FALSE(fs::exists(settings.SCRIPT_DIR / "sub"));
}

TEST_F(WorkerTest, LegacyFolderIsMergedIntoTheCaseFolder) {
    const fs::path legacy = settings.SCRIPT_DIR / "Downloads" / CASE_A;
    // The legacy folder holds a file whose name clashes with one already in the case folder, and a
    // media file that does not clash.
    write_file(legacy / "autos.pdf", "old");
    write_file(legacy / "Midias" / "audiencia.mp4", "video");
    write_file(root() / CASE_A / "autos.pdf", "new");
    start_worker();
    queue_task(task(CASE_A));
    ASSERT_TRUE(wait_event("TASK_FINISHED"));

    EXPECT_TRUE(logged("INFO", "Migrando downloads antigos de '" + legacy.string() + "' para '" +
                                   (root() / CASE_A).string() + "'"));
    // After merging, the legacy folder is removed.
    EXPECT_FALSE(fs::exists(legacy));
    // On a name clash the file already in the case folder keeps its name, and the legacy copy is
    // kept under a name with a "__migrado__" numeric suffix.
    EXPECT_EQ(read_file(root() / CASE_A / "autos.pdf"), "new");
    EXPECT_EQ(read_file(root() / CASE_A / "Midias" / "audiencia.mp4"), "video");
    int migrated = 0;
    for (const auto& e : fs::directory_iterator(root() / CASE_A)) {
        const std::string name = e.path().filename().string();
        if (std::regex_match(name, std::regex(R"(autos__migrado__\d{8}-\d{6}\.pdf)"))) {
            ++migrated;
            EXPECT_EQ(read_file(e.path()), "old");
        }
    }
    // Exactly one renamed copy exists, and it holds the legacy contents.
    EXPECT_EQ(migrated, 1);
}

TEST_F(WorkerTest, SingleFolderModeWritesIntoTheRootAndLeavesLegacyAlone) {
    const fs::path legacy = settings.SCRIPT_DIR / "Downloads" / CASE_A;
    write_file(legacy / "autos.pdf", "old");
    TaskChoices c = all_modules();
    c.single_folder = true;
    start_worker();
    queue_task(task(CASE_A, c));
    ASSERT_TRUE(wait_event("TASK_FINISHED"));

    EXPECT_TRUE(logged("INFO", "Modo pasta única: salvando em " + root().string()));
    // In single-folder mode every module writes straight into the download root, so no case folder
    // is made.
    for (const auto& w : script->with([](SessionScript& s) { return s.works; })) EXPECT_EQ(w.folder, root());
    EXPECT_FALSE(fs::exists(root() / CASE_A));
    // The legacy folder is not migrated in this mode.
    EXPECT_TRUE(fs::exists(legacy / "autos.pdf"));
}

TEST_F(WorkerTest, DownloadOnlyModeClearsAndNamesTheRequestedPostProcessing) {
    TaskChoices c;
    // With download-only mode off, the record carries the export flags, just as a front end that
    // sends them would.
    c.download_only_mode = false;  // a front end that sends the flags
    c.export_txt = true;
    c.comprimir_pdf = true;
    auto record = task(CASE_A, c);
    record["classificar"] = true;
    start_worker();
    queue_task(record);
    ASSERT_TRUE(wait_event("TASK_FINISHED"));

    // The worker clears the requested post-processing anyway and names each requested flag in the
    // warning, including "classificar", which is not a TaskChoices field.
    EXPECT_TRUE(logged("WARNING", "[ModoDownload] Pós-processamento ignorado nesta versão: export_txt, classificar, "
                                  "comprimir_pdf"));
    const auto works = script->with([](SessionScript& s) { return s.works; });
    ASSERT_EQ(works.size(), 1u);
    // Every blocked flag reaches the module as false, while the other options pass through
    // unchanged.
    for (auto flag : _DOWNLOAD_ONLY_BLOCKED_FLAGS) EXPECT_EQ(works[0].case_options[std::string(flag)], false) << flag;
    EXPECT_EQ(works[0].case_options["system"], "esaj");
    EXPECT_EQ(works[0].case_options["download_format"], "pdf");
    EXPECT_EQ(works[0].case_options["output_mode"], "folder");
}

}  // namespace
}  // namespace kestrovan::test
