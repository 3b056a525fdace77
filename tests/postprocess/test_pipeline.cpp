// The post-processing pool's mechanics: option sanitising in download-only
// mode, what gets queued, starting and stopping the threads, the completion
// wait, and stop markers left over from an earlier start.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/postprocess/test_pipeline_support.h"

namespace kestrovan::postprocess {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using pool_test::flags;
using pool_test::Pool;

// The engine setting of the flags blocked in download-only mode, as the worker passes it.
constexpr std::array<std::string_view, 6> BLOCKED = {"export_txt", "export_json", "anonimizar",
                                                     "classificar", "cortar_assinatura", "comprimir_pdf"};

// Names of this process's threads (Linux).
std::multiset<std::string> thread_names() {
    // Kept as a multiset because several threads can share one name, and the tests count how many
    // carry each name.
    std::multiset<std::string> names;
    // With an error code the iterator reports a failure instead of throwing; if /proc/self/task
    // cannot be opened the loop runs zero times and the result is empty.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
        // Each task directory's comm file holds that thread's name; Linux keeps 15 characters, and
        // "PostProcessor-1" is exactly 15, so names of single-digit workers read back whole.
        std::ifstream in(entry.path() / "comm");
        std::string name;
        // getline drops the newline that ends the comm file, so the stored name compares equal to
        // a plain string.
        std::getline(in, name);
        names.insert(name);
    }
    return names;
}

std::size_t pool_threads_named() {
    std::size_t n = 0;
    for (const auto& name : thread_names()) {
        // rfind with start position 0 can only match at the beginning, so this is a starts-with
        // test on the pool's name prefix.
        if (name.rfind("PostProcessor-", 0) == 0) ++n;
    }
    return n;
}

// ------------------------------------------------------------ sanitising

TEST(PipelineSanitize, DownloadOnlyClearsTheBlockedFlagsWithOneWarning) {
    struct Case {
        const char* name;
        bool download_only;
        ordered_json options;
        std::vector<std::string> warnings;
        ordered_json expected;  // the members checked in the result
    };
    // The first case lists comprimir_pdf before export_json, yet the warning names export_json
    // first: the warning follows the order of BLOCKED, not of the options. The last case shows 1
    // and "sim" counted as set while 0 is not.
    const std::vector<Case> cases = {
        {"export_json and comprimir_pdf", true,
         ordered_json{{"comprimir_pdf", true}, {"output_mode", "folder"}, {"export_json", true}},
         {"[ModoDownload] Pós-processamento ignorado nesta versão: export_json, comprimir_pdf"},
         ordered_json{{"output_mode", "folder"}}},
        {"no flag set", true, ordered_json{{"autos_1g", true}, {"export_txt", false}}, {}, ordered_json{{"autos_1g", true}}},
        {"absent options", true, ordered_json(), {}, ordered_json::object()},
        {"truthy values count as set", true, ordered_json{{"anonimizar", 1}, {"classificar", "sim"}, {"export_txt", 0}},
         {"[ModoDownload] Pós-processamento ignorado nesta versão: anonimizar, classificar"}, ordered_json::object()},
    };
    for (const auto& c : cases) {
        pool_test::LogCapture log;
        // Each case gets its own capture, so the warnings compared belong to that call alone.
        const ordered_json out = _sanitize_download_only_options(c.options, c.download_only, BLOCKED, log.fn());
        std::vector<std::string> warnings;
        for (const auto& [lvl, msg] : log.lines()) {
            EXPECT_EQ(lvl, "WARNING") << c.name;
            warnings.push_back(msg);
        }
        EXPECT_EQ(warnings, c.warnings) << c.name;
        // Every blocked flag must be present and false in the output, including flags the input
        // never had, such as all six for the absent-options case.
        for (auto flag : BLOCKED) EXPECT_EQ(out.at(std::string(flag)), false) << c.name << " " << flag;
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(out.at(key), value) << c.name << " " << key;
        // Blocked flags replace existing keys instead of duplicating them: the first case gives
        // output_mode plus the six flags, 7 members, not 9.
        EXPECT_EQ(out.size(), c.expected.size() + BLOCKED.size()) << c.name;
    }
}

TEST(PipelineSanitize, OutsideDownloadOnlyTheOptionsComeBackUnchanged) {
    pool_test::LogCapture log;
    const ordered_json options = {{"export_json", true}, {"cortar_assinatura", true}, {"midias", false}};
    // Outside download-only the options compare equal to the input, and a null value still comes
    // back as an empty object.
    EXPECT_EQ(_sanitize_download_only_options(options, false, BLOCKED, log.fn()), options);
    EXPECT_EQ(_sanitize_download_only_options(ordered_json(), false, BLOCKED, log.fn()), ordered_json::object());
    EXPECT_TRUE(log.lines().empty());
}

// ------------------------------------------------------------ queuing

TEST(PipelineEnqueue, OnlyCropCompressionOrAnExportMakeAJob) {
    struct Case {
        const char* name;
        ordered_json options;
        bool download_only;
        bool queued;
    };
    // anonimizar and classificar alone queue nothing, while one export, crop or compression flag
    // is enough; in download-only mode even those leave the queue empty.
    const std::vector<Case> cases = {
        {"anonimizar only", flags({"anonimizar"}), false, false},
        {"anonimizar and classificar", flags({"anonimizar", "classificar"}), false, false},
        {"nothing", ordered_json::object(), false, false},
        {"export_txt", flags({"export_txt"}), false, true},
        {"export_json", flags({"export_json", "anonimizar"}), false, true},
        {"cortar_assinatura", flags({"cortar_assinatura"}), false, true},
        {"comprimir_pdf", flags({"comprimir_pdf"}), false, true},
        {"download-only mode", flags({"export_txt", "comprimir_pdf"}), true, false},
    };
    for (const auto& c : cases) {
        Pool pool(2, c.download_only);
        // Seconds since the epoch as a double, taken before the call, give a lower bound for the
        // job's enqueued_at stamp.
        const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        pool.pipeline._enqueue_pdf_for_processing("/autos/0001234-56.2024.8.26.0100_CPOPG.pdf", "0001234-56.2024.8.26.0100",
                                                  c.options);
        EXPECT_EQ(pool.pipeline.pending(), c.queued ? 1 : 0) << c.name;
        if (!c.queued) {
            EXPECT_TRUE(pool.log.lines().empty()) << c.name;
            continue;
        }
        // The debug line names only the file name, not the directory of the path that was queued.
        EXPECT_EQ(pool.log.lines(), (std::vector<pool_test::Line>{
                                        {"DEBUG", "[Paralelo] PDF enfileirado: 0001234-56.2024.8.26.0100_CPOPG.pdf"}}))
            << c.name;
        // A zero timeout means the item must already be queued when get is called.
        auto item = pool.pipeline.pdf_processing_queue().get(0ms);
        ASSERT_TRUE(item) << c.name;
        EXPECT_FALSE(item->is_stop_marker());
        const ordered_json& job = item->record;
        EXPECT_EQ(job.at("job_type"), "pdf");
        EXPECT_EQ(job.at("pdf_path"), "/autos/0001234-56.2024.8.26.0100_CPOPG.pdf");
        EXPECT_EQ(job.at("case_number"), "0001234-56.2024.8.26.0100");
        EXPECT_EQ(job.at("options"), c.options);
        EXPECT_GE(job.at("enqueued_at").get<double>(), before);
        // Each get is paired with task_done before the next case builds a fresh pool.
        pool.pipeline.pdf_processing_queue().task_done();
    }
}

// ------------------------------------------------------------ threads

TEST(PipelineThreads, WorkerCountIsClampedToOneToFour) {
    // Zero and negative counts become 1 and anything above 4 becomes 4; counts in range are kept.
    const std::vector<std::pair<int, int>> cases = {{0, 1}, {-3, 1}, {1, 1}, {2, 2}, {4, 4}, {9, 4}};
    for (const auto& [given, used] : cases) {
        Pool pool(given);
        EXPECT_EQ(pool.pipeline.pdf_processor_worker_count(), used) << given;
    }
}

TEST(PipelineThreads, StartingTwiceStartsNoFurtherThreadAndLogsNothing) {
    Pool pool(3);
    pool.pipeline._start_pdf_processor();
    EXPECT_EQ(pool.log.lines(),
              (std::vector<pool_test::Line>{{"INFO", "🚀 Pós-processamento iniciado com 3 worker(s)"}}));
    EXPECT_EQ(pool.pipeline.workers_alive(), 3);
    EXPECT_TRUE(pool.pipeline.pdf_processor_running());
    // Kept to show below that a second start does not begin a new generation.
    const auto generation = pool.pipeline.generation();
    // Threads name themselves after they start, so the count is polled for up to five seconds
    // rather than read once.
    ASSERT_TRUE(test::wait_for([] { return pool_threads_named() == 3; }, 5s));
    const auto names = thread_names();
    for (const char* name : {"PostProcessor-1", "PostProcessor-2", "PostProcessor-3"}) EXPECT_EQ(names.count(name), 1u);

    // While running, a second start adds no thread, no log line and no new generation.
    pool.pipeline._start_pdf_processor();
    EXPECT_EQ(pool.log.lines().size(), 1u);
    EXPECT_EQ(pool.pipeline.workers_alive(), 3);
    EXPECT_EQ(pool.pipeline.generation(), generation);
    EXPECT_EQ(pool_threads_named(), 3u);
    pool.pipeline._stop_pdf_processor(false);
}

TEST(PipelineThreads, StoppingIdleThreadsEndsThemAllAndLogsOnce) {
    Pool pool(4);
    pool.pipeline._start_pdf_processor();
    ASSERT_TRUE(test::wait_for([] { return pool_threads_named() == 4; }, 5s));
    pool.log.clear();

    pool.pipeline._stop_pdf_processor();  // waits first: nothing to wait for
    EXPECT_EQ(pool.log.lines(), (std::vector<pool_test::Line>{{"INFO", "✅ Pós-processamento finalizado"}}));
    // After the stop returns, no worker is counted alive even before /proc catches up.
    EXPECT_EQ(pool.pipeline.workers_alive(), 0);
    EXPECT_FALSE(pool.pipeline.pdf_processor_running());
    // Joined, not merely told to end (the kernel drops a joined thread's
    // entry from /proc a moment after the join returns).
    EXPECT_TRUE(test::wait_for([] { return pool_threads_named() == 0; }, 5s)) << pool_threads_named();
    EXPECT_EQ(pool.pipeline.pending(), 0);

    // These calls find no threads, so the finishing line stays logged once whichever argument is
    // passed.
    pool.pipeline._stop_pdf_processor();  // no threads: nothing logged
    pool.pipeline._stop_pdf_processor(false);
    EXPECT_EQ(pool.log.count("INFO", "✅ Pós-processamento finalizado"), 1u);
    EXPECT_EQ(pool.log.lines().size(), 1u);
}

TEST(PipelineWait, AnEmptyQueueReturnsWithoutALogLine) {
    Pool pool(2);
    // Waiting before any start returns at once.
    pool.pipeline._wait_pdf_processing_complete();  // pool not started
    pool.pipeline._start_pdf_processor();
    pool.log.clear();
    // With workers running but no jobs queued, the wait neither blocks nor logs.
    pool.pipeline._wait_pdf_processing_complete();
    EXPECT_TRUE(pool.log.lines().empty()) << pool.log.dump();
    pool.pipeline._stop_pdf_processor(false);
}

TEST(PipelineWait, WithNoThreadAliveTheWaitDoesNotHang) {
    test::TempDir dir;
    pool_test::write_text_pdf(dir / "fila.pdf", 1);
    Pool pool(2);
    pool.pipeline._enqueue_pdf_for_processing(dir / "fila.pdf", "1", flags({"export_txt"}));
    pool.log.clear();
    pool.pipeline._wait_pdf_processing_complete();  // nobody could ever take the job
    // Stopping a pool that never started logs nothing and leaves the queued job pending.
    pool.pipeline._stop_pdf_processor(true);
    EXPECT_TRUE(pool.log.lines().empty()) << pool.log.dump();
    EXPECT_EQ(pool.pipeline.pending(), 1);
    // The job stays queued for the next start.
    pool.pipeline._start_pdf_processor();
    // The new start's worker takes the leftover job, and its text export appears beside the PDF.
    pool.pipeline._wait_pdf_processing_complete();
    EXPECT_TRUE(fs::exists(dir / "fila.txt"));
    pool.pipeline._stop_pdf_processor(false);
}

TEST(PipelineWait, WaitsForQueuedJobsAndSaysSo) {
    test::TempDir dir;
    Pool pool(1);
    // The pool thread holds its first job until the wait has said how many
    // jobs it waits for, so the count it reads is known.
    std::atomic<bool> wait_announced{false};
    // The hook runs on the logging thread; holding the worker on its first job keeps all 3 jobs
    // pending when the wait logs its count.
    pool.log.hook = [&](std::string_view, std::string_view msg) {
        if (msg.rfind("⏳ Aguardando", 0) == 0) wait_announced = true;
        if (msg.rfind("[Paralelo] Processando PDF: a.pdf", 0) == 0) test::wait_for([&] { return wait_announced.load(); }, 10s);
    };
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
        pool_test::write_text_pdf(dir / name, 1);
        pool.pipeline._enqueue_pdf_for_processing(dir / name, "1", flags({"export_txt"}));
    }
    pool.pipeline._start_pdf_processor();
    pool.pipeline._wait_pdf_processing_complete();
    EXPECT_EQ(pool.pipeline.pending(), 0);
    // index_of gives a position in the captured lines, or a negative value when the line is
    // missing, which the assertion below rejects.
    const long waiting = pool.log.index_of("INFO", "⏳ Aguardando pós-processamento (3 job(s) pendente(s))...");
    const long done = pool.log.index_of("SUCCESS", "✅ Pós-processamento concluído");
    ASSERT_GE(waiting, 0) << pool.log.dump();
    EXPECT_GT(done, waiting);
    // The completion line must be the last thing logged, so no worker line follows it.
    EXPECT_EQ(pool.log.lines().back(), (pool_test::Line{"SUCCESS", "✅ Pós-processamento concluído"}));
    // Progress lines only ever name a smaller count, never the one announced.
    EXPECT_EQ(pool.log.count("DEBUG", "[Paralelo] pendentes=3"), 0u);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
    // Each of the three jobs logs exactly one completion line.
    EXPECT_EQ(pool.log.count_starting("[Paralelo] PDF concluído: "), 3u);
    pool.pipeline._stop_pdf_processor(false);
}

// ------------------------------------------------------------ stop markers

TEST(PipelineMarkers, StopLeavesNoMarkerBehind) {
    // Four start and stop cycles with four workers: if any stop left a marker queued, pending or
    // the queue size would be nonzero after that cycle.
    Pool pool(4);
    for (int cycle = 0; cycle < 4; ++cycle) {
        pool.pipeline._start_pdf_processor();
        pool.pipeline._stop_pdf_processor(false);
        EXPECT_EQ(pool.pipeline.pending(), 0) << cycle;
        EXPECT_EQ(pool.pipeline.pdf_processing_queue().size(), 0u) << cycle;
    }
    // A job queued now is the only pending item a later wait sees.
    test::TempDir dir;
    pool_test::write_text_pdf(dir / "x.pdf", 1);
    // Queued after the cycles, this job is the only item counted as pending.
    pool.pipeline._enqueue_pdf_for_processing(dir / "x.pdf", "1", flags({"export_txt"}));
    EXPECT_EQ(pool.pipeline.pending(), 1);
}

TEST(PipelineMarkers, LeftoverMarkersNeitherEndThreadsOfALaterStartNorHoldUpItsWait) {
    test::TempDir dir;
    Pool pool(2);
    pool.pipeline._start_pdf_processor();
    const auto first = pool.pipeline.generation();
    pool.pipeline._stop_pdf_processor(false);
    // What threads of the first start leave behind when they end on the
    // running flag before taking their markers.
    for (int i = 0; i < 5; ++i) pool.pipeline.pdf_processing_queue().put(PdfQueueItem{first, {}});
    pool_test::write_text_pdf(dir / "depois.pdf", 1);
    pool.pipeline._enqueue_pdf_for_processing(dir / "depois.pdf", "2", flags({"export_txt"}));
    // Five stale markers plus the one real job give 6 pending items.
    EXPECT_EQ(pool.pipeline.pending(), 6);

    pool.pipeline._start_pdf_processor();
    // Markers tagged with the first generation no longer match once a start raises the generation.
    EXPECT_GT(pool.pipeline.generation(), first);
    pool.pipeline._wait_pdf_processing_complete();
    // Stale markers count as pending until dropped, so zero here shows the wait also saw them
    // taken.
    EXPECT_EQ(pool.pipeline.pending(), 0);
    EXPECT_TRUE(fs::exists(dir / "depois.txt"));
    // Every marker was dropped and both threads of the new start still run.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pool.pipeline.workers_alive(), 2);
    EXPECT_TRUE(test::wait_for([] { return pool_threads_named() == 2; }, 5s)) << pool_threads_named();

    pool.log.clear();
    // The stop that waits first still logs only the single finishing line, since the queue is
    // already empty.
    pool.pipeline._stop_pdf_processor(true);
    EXPECT_EQ(pool.pipeline.workers_alive(), 0);
    EXPECT_EQ(pool.log.lines(), (std::vector<pool_test::Line>{{"INFO", "✅ Pós-processamento finalizado"}}));
}

TEST(PipelineMarkers, ItemsThatAreNotJobRecordsAreSkipped) {
    Pool pool(1);
    pool.pipeline._start_pdf_processor();
    // Items with no generation whose record is a string or an array are not job objects.
    pool.pipeline.pdf_processing_queue().put(PdfQueueItem{std::nullopt, ordered_json("não é um job")});
    pool.pipeline.pdf_processing_queue().put(PdfQueueItem{std::nullopt, ordered_json::array({1, 2})});
    // Both items must leave the pending count without ending the single worker.
    ASSERT_TRUE(test::wait_for([&] { return pool.pipeline.pending() == 0; }, 5s));
    EXPECT_EQ(pool.pipeline.workers_alive(), 1);
    // Skipping them logs nothing, so only the start line remains.
    EXPECT_EQ(pool.log.lines().size(), 1u) << pool.log.dump();  // only the start line
    pool.pipeline._stop_pdf_processor(false);
}

}  // namespace
}  // namespace kestrovan::postprocess
