// One PDF job through the pool: both exports from one reading of the PDF, an
// export already present, crop and compression before the exports, a PDF that
// vanished, a PDF that cannot be read, and a stop request during OCR.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "backend/postprocess/tool_discovery.h"
#include "tests/postprocess/test_pipeline_support.h"

namespace kestrovan::postprocess {
namespace {

namespace fs = std::filesystem;
namespace pdf = kestrovan::test::pdf;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using pool_test::flags;
using pool_test::Pool;

// Case number passed with every queued job; the tests also build file names from it and expect it
// back in the exports' "Processo:" line and metadata.
const std::string CASE = "0001234-56.2024.8.26.0100";

// Queues one job, runs the pool until the queue is drained and stops it.
void run_one(Pool& pool, const fs::path& pdf_path, const ordered_json& options) {
    // The job is queued before the processor starts, so the workers find it waiting and the wait
    // below cannot return before the job has been picked up.
    pool.pipeline._enqueue_pdf_for_processing(pdf_path, CASE, options);
    pool.pipeline._start_pdf_processor();
    // Blocks until the queue is drained; only then is the processor stopped, so every assertion
    // after run_one sees the finished files and log.
    pool.pipeline._wait_pdf_processing_complete();
    pool.pipeline._stop_pdf_processor(false);
}

// Throws if the file is not valid JSON, which fails the calling test.
ordered_json read_json(const fs::path& path) { return ordered_json::parse(test::read_file(path)); }

TEST(PipelineJob, BothExportsReadThePdfOnce) {
    test::TempDir dir;
    const fs::path pdf_path = dir / (CASE + "_CPOPG.pdf");
    // Three pages of native text, so no page needs OCR and the page counts below are exact.
    pool_test::write_text_pdf(pdf_path, 3);
    Pool pool;
    run_one(pool, pdf_path, flags({"export_txt", "export_json"}));

    // Each PDF reading logs one OCR availability line, so a count of 1 proves the TXT and JSON
    // exports shared a single extraction; the log dump is printed on failure.
    EXPECT_EQ(pool_test::extractions(pool.log), 1u) << pool.log.dump();
    const std::string txt = test::read_file(dir / (CASE + "_CPOPG.txt"));
    EXPECT_NE(txt.find("Processo: " + CASE), std::string::npos);
    EXPECT_NE(txt.find("Total de páginas (folhas): 3"), std::string::npos);
    EXPECT_NE(txt.find("julgo procedente o pedido inicial"), std::string::npos);
    const ordered_json doc = read_json(dir / (CASE + "_CPOPG.json"));
    EXPECT_EQ(doc.at("metadata").at("processo"), CASE);
    EXPECT_EQ(doc.at("paginas").size(), 3u);
    EXPECT_NE(doc.at("texto_completo").get<std::string>().find("contestação tempestiva"), std::string::npos);

    // Matched by prefix only, because the queue wait after "fila=" varies from run to run.
    EXPECT_EQ(pool.log.count_starting("[Paralelo] Processando PDF: " + CASE + "_CPOPG.pdf (fila="), 1u);
    EXPECT_EQ(pool.log.count_starting("[Paralelo] PDF concluído: " + CASE + "_CPOPG.pdf ("), 1u);
    // The exports log through the worker's function without the pool's prefix.
    EXPECT_EQ(pool.log.count_starting("TXT gerado: " + CASE + "_CPOPG.txt"), 1u);
    EXPECT_EQ(pool.log.count_starting("JSON gerado: " + CASE + "_CPOPG.json"), 1u);
}

TEST(PipelineJob, AnExistingTextExportIsKeptAndTheJsonReadsThePdfItself) {
    test::TempDir dir;
    const fs::path pdf_path = dir / "autos.pdf";
    pool_test::write_text_pdf(pdf_path, 2);
    // A TXT export already beside the PDF must survive byte for byte.
    test::write_file(dir / "autos.txt", "exportação anterior\n");
    Pool pool;
    run_one(pool, pdf_path, flags({"export_txt", "export_json"}));

    EXPECT_EQ(test::read_file(dir / "autos.txt"), "exportação anterior\n");
    EXPECT_EQ(pool.log.count_starting("TXT gerado"), 0u);
    ASSERT_TRUE(fs::exists(dir / "autos.json"));
    EXPECT_EQ(read_json(dir / "autos.json").at("paginas").size(), 2u);
    // With the TXT skipped, the JSON export still needs its own text, which takes exactly one
    // reading of the PDF.
    EXPECT_EQ(pool_test::extractions(pool.log), 1u) << pool.log.dump();
}

TEST(PipelineJob, ExistingExportsAreBothLeftAlone) {
    test::TempDir dir;
    const fs::path pdf_path = dir / "autos.pdf";
    pool_test::write_text_pdf(pdf_path, 1);
    test::write_file(dir / "autos.txt", "t");
    test::write_file(dir / "autos.json", "{}");
    Pool pool;
    run_one(pool, pdf_path, flags({"export_txt", "export_json"}));
    EXPECT_EQ(test::read_file(dir / "autos.txt"), "t");
    EXPECT_EQ(test::read_file(dir / "autos.json"), "{}");
    // With both exports present, the PDF is never opened for text, yet the job still logs its
    // completion line.
    EXPECT_EQ(pool_test::extractions(pool.log), 0u);
    EXPECT_EQ(pool.log.count_starting("[Paralelo] PDF concluído: autos.pdf ("), 1u);
}

// Width of the media box of every page, in points.
std::vector<double> page_widths(const fs::path& path) {
    // Opened fresh each call, so widths reflect the file on disk after the pool rewrote it.
    QPDF q;
    q.processFile(path.string().c_str());
    std::vector<double> widths;
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
        const auto box = page.getMediaBox(false).getArrayAsRectangle();
        // Width is urx minus llx, which stays correct even for a media box that does not start at
        // x = 0.
        widths.push_back(box.urx - box.llx);
    }
    return widths;
}

// Length of the stored data of the first image of the first page.
std::size_t first_image_bytes(const fs::path& path) {
    QPDF q;
    q.processFile(path.string().c_str());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    // Returns on the first entry of the page's image map; a page without images gives 0, and a
    // document without pages throws from at().
    for (auto& [name, image] : pages.at(0).getImages()) return image.getRawStreamData()->getSize();
    return 0;
}

TEST(PipelineJob, CropThenCompressionRewriteThePdfAndTheExportsKeepItsName) {
    test::TempDir dir;
    const fs::path pdf_path = dir / (CASE + "_CPOSG.pdf");
    pdf::Page page = pdf::text_page({"Acórdão da câmara julgadora, votação unânime, recurso provido.",
                                     "Os desembargadores acordam em dar provimento ao recurso interposto."});
    // The first field indexes doc.images, which receives that image two lines below.
    page.images.push_back({0, 300, 100, 200, 200, false});
    pdf::Document doc = pdf::document_of({page});
    // A JPEG at a needlessly high quality: the compression re-encodes it.
    doc.images.push_back(pdf::jpeg_image(pdf::noise_image(600, 600, 1, 7), 97));
    pdf::write_pdf(doc, pdf_path);
    // Size and image bytes are taken before the run, so the comparisons below measure what the
    // pool changed.
    const auto size_before = fs::file_size(pdf_path);
    const auto image_before = first_image_bytes(pdf_path);
    // Precondition: one page 595 points wide, so the expected crop can be computed exactly.
    ASSERT_EQ(page_widths(pdf_path), std::vector<double>{595});

    Pool pool;
    // Crop and compression are requested together with both exports, to check their order and that
    // the exports keep the PDF's name.
    run_one(pool, pdf_path, flags({"cortar_assinatura", "comprimir_pdf", "export_txt", "export_json"}));

    // The compressed file is the cropped one: both changes are in the PDF.
    const auto widths = page_widths(pdf_path);
    ASSERT_EQ(widths.size(), 1u);
    // The crop removes 8 mm from the width: 8 × 72 / 25.4 ≈ 22.68 points, so about 572.32 remains.
    EXPECT_NEAR(widths[0], 595 - 8 * 72.0 / 25.4, 0.01);
    // The image must shrink to under 90 percent; with integer division, 100000 original bytes give
    // a bound of 90000.
    EXPECT_LT(first_image_bytes(pdf_path), image_before * 9 / 10);
    EXPECT_LT(fs::file_size(pdf_path), size_before);
    EXPECT_TRUE(fs::exists(dir / (CASE + "_CPOSG.txt")));
    EXPECT_TRUE(fs::exists(dir / (CASE + "_CPOSG.json")));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path().filename().string());
    EXPECT_EQ(files.size(), 3u) << testing::PrintToString(files);  // no temporary file left
    // The crop and compression steps log with the pool's prefix, crop first.
    const long cut = pool.log.index_of("SUCCESS", "[Paralelo] Assinatura cortada: " + CASE + "_CPOSG.pdf");
    const long compress = pool.log.index_of("INFO", "[Paralelo] Comprimindo PDF: " + CASE + "_CPOSG.pdf (qualidade: alta)");
    ASSERT_GE(cut, 0) << pool.log.dump();
    EXPECT_GT(compress, cut);
}

// The queued job outlives its file: the worker must warn and skip it without dying.
TEST(PipelineJob, ADeletedPdfIsReportedAndNotProcessed) {
    test::TempDir dir;
    const fs::path pdf_path = dir / "sumiu.pdf";
    pool_test::write_text_pdf(pdf_path, 1);
    Pool pool;
    // Queued while the file still exists, then removed before the processor starts, so the file is
    // surely gone when a worker picks the job up.
    pool.pipeline._enqueue_pdf_for_processing(pdf_path, CASE, flags({"export_txt", "comprimir_pdf"}));
    fs::remove(pdf_path);
    pool.pipeline._start_pdf_processor();
    pool.pipeline._wait_pdf_processing_complete();
    // The processor is still running here; no completion or "Processando" line may appear for the
    // missing file.
    EXPECT_EQ(pool.log.count("WARNING", "[Paralelo] PDF não encontrado: sumiu.pdf"), 1u) << pool.log.dump();
    EXPECT_EQ(pool.log.count_starting("[Paralelo] PDF concluído"), 0u);
    EXPECT_EQ(pool.log.count_starting("[Paralelo] Processando PDF"), 0u);
    EXPECT_FALSE(fs::exists(dir / "sumiu.txt"));
    // Both default workers survive the missing file.
    EXPECT_EQ(pool.pipeline.workers_alive(), 2);
    pool.pipeline._stop_pdf_processor(false);
}

TEST(PipelineJob, AnUnreadablePdfFailsItsStepsButTheJobEndsAndTheThreadGoesOn) {
    test::TempDir dir;
    test::write_file(dir / "quebrado.pdf", "isto não é um PDF");
    pool_test::write_text_pdf(dir / "bom.pdf", 1);
    // A single worker forces both jobs onto the same thread, one after the other.
    Pool pool(1);
    pool.pipeline._enqueue_pdf_for_processing(dir / "quebrado.pdf", CASE, flags({"export_txt", "export_json"}));
    pool.pipeline._enqueue_pdf_for_processing(dir / "bom.pdf", CASE, flags({"export_txt"}));
    pool.pipeline._start_pdf_processor();
    pool.pipeline._wait_pdf_processing_complete();

    // The TXT failure is logged without the pool's prefix, the JSON failure with it; each step
    // fails once and the job goes on.
    EXPECT_EQ(pool.log.count_starting("Falha ao gerar TXT do PDF"), 1u) << pool.log.dump();
    EXPECT_EQ(pool.log.count_starting("[Paralelo] Erro JSON: "), 1u) << pool.log.dump();
    // A job whose steps all failed still logs its completion.
    EXPECT_EQ(pool.log.count_starting("[Paralelo] PDF concluído: quebrado.pdf ("), 1u);
    EXPECT_FALSE(fs::exists(dir / "quebrado.txt"));
    EXPECT_FALSE(fs::exists(dir / "quebrado.json"));
    // The same thread handles the next job.
    EXPECT_TRUE(fs::exists(dir / "bom.txt"));
    // The broken PDF left the only worker alive, and it then wrote bom.txt.
    EXPECT_EQ(pool.pipeline.workers_alive(), 1);
    pool.pipeline._stop_pdf_processor(false);
}

// The job object is built by hand, with no enqueue time and no case number, and is run on the test
// thread without starting the processor.
TEST(PipelineJob, AMissingEnqueueTimeCountsAsNowAndMissingFieldsAsEmpty) {
    test::TempDir dir;
    pool_test::write_text_pdf(dir / "manual.pdf", 1);
    Pool pool;
    ordered_json job = ordered_json::object();
    job["pdf_path"] = (dir / "manual.pdf").string();
    job["options"] = flags({"export_txt"});
    pool.pipeline._process_pdf_job(job);
    // A missing enqueue time yields a wait of exactly 0.0s.
    EXPECT_EQ(pool.log.count("INFO", "[Paralelo] Processando PDF: manual.pdf (fila=0.0s)"), 1u) << pool.log.dump();
    // The missing case number is written as an empty "Processo:" line.
    EXPECT_NE(test::read_file(dir / "manual.txt").find("Processo: \n"), std::string::npos);

    // A time of queuing in the future never gives a negative wait.
    job["enqueued_at"] = 4.0e9;
    job["options"] = flags({"export_json"});
    pool.pipeline._process_pdf_job(job);
    // The same 0.0s line now appears twice: the future time was clamped, not printed as negative.
    EXPECT_EQ(pool.log.count("INFO", "[Paralelo] Processando PDF: manual.pdf (fila=0.0s)"), 2u) << pool.log.dump();
}

// A PDF of `pages` scanned pages (text pages rendered and stored as JPEG
// images, without any text layer).
void write_scanned_pdf(const fs::path& path, int pages, const fs::path& work) {
    // The text-only source is written to a separate work path, so the scanned PDF holds images
    // alone.
    const fs::path source = work / "fonte.pdf";
    std::vector<pdf::Page> text_pages;
    for (int p = 1; p <= pages; ++p) {
        text_pages.push_back(pdf::text_page({"Termo de audiência de instrução " + std::to_string(p),
                                             "Presentes as partes e seus advogados, foi ouvida a testemunha.",
                                             "Nada mais havendo, encerrou-se o presente termo."},
                                            14));
    }
    // Fourteen was passed with each page's lines; the pages are rendered from this file below.
    pdf::write_pdf(pdf::document_of(std::move(text_pages)), source);
    pdf::Document scanned;
    for (int p = 0; p < pages; ++p) {
        // A one-page document holding an image of page p, with its own image list numbered from 0.
        pdf::Document one = pdf::scanned_copy(source, p, 150, 70);
        for (auto& page : one.pages) {
            // Rebases image indexes before the copy's images are appended: if page 1 added one
            // image, page 2's image 0 becomes 1.
            for (auto& draw : page.images) draw.image += scanned.images.size();
            scanned.pages.push_back(page);
        }
        scanned.images.insert(scanned.images.end(), one.images.begin(), one.images.end());
    }
    pdf::write_pdf(scanned, path);
}

TEST(PipelineJob, AStopDuringOcrEndsTheJobEarlyWithTheExportsWritten) {
    // Skipped when _tessdata_dir() finds no language data, since the OCR phase would never start.
    if (!_tessdata_dir()) GTEST_SKIP() << "Tesseract's Portuguese language data is not installed";
    test::TempDir dir;
    const fs::path pdf_path = dir / "digitalizado.pdf";
    write_scanned_pdf(pdf_path, 3, dir.path() / "fonte");
    Pool pool(1);
    // The user presses stop as soon as the OCR of the pages has begun.
    pool.log.hook = [&](std::string_view, std::string_view msg) {
        // rfind at position 0 is a prefix test; the hook runs on the logging thread, and setting
        // the flag makes the pool's stop callback return true.
        if (msg.rfind("Iniciando OCR paralelo", 0) == 0) pool.stop_requested = true;
    };
    run_one(pool, pdf_path, flags({"export_txt", "export_json"}));

    // All three pages lack text, so all are sent to OCR.
    EXPECT_EQ(pool.log.count_starting("Detectadas 3 de 3 páginas para OCR"), 1u) << pool.log.dump();
    EXPECT_EQ(pool.log.count("WARNING", "OCR interrompido pelo usuário"), 1u) << pool.log.dump();
    // The stop does not trigger a second reading of the PDF.
    EXPECT_EQ(pool_test::extractions(pool.log), 1u);
    // Written from what was read before the stop: no page's OCR was kept.
    const std::string txt = test::read_file(dir / "digitalizado.txt");
    EXPECT_NE(txt.find("Total de páginas (folhas): 3"), std::string::npos) << txt;
    // No OCR section appears because no page's OCR result was kept.
    EXPECT_EQ(txt.find("Páginas com OCR aplicado"), std::string::npos) << txt;
    const ordered_json doc = read_json(dir / "digitalizado.json");
    // The JSON's OCR page count is 0, though it still lists all three pages.
    EXPECT_EQ(doc.at("metadata").at("paginas_ocr"), 0);
    EXPECT_EQ(doc.at("paginas").size(), 3u);
    EXPECT_EQ(pool.log.count_starting("[Paralelo] PDF concluído: digitalizado.pdf ("), 1u);
}

// Here the stop callback always returns false, so only destroying the pipeline can end the OCR.
TEST(PipelineJob, DestroyingThePoolCutsTheOcrOfARunningJobShort) {
    if (!_tessdata_dir()) GTEST_SKIP() << "Tesseract's Portuguese language data is not installed";
    test::TempDir dir;
    const fs::path pdf_path = dir / "encerramento.pdf";
    write_scanned_pdf(pdf_path, 3, dir.path() / "fonte");
    // A standalone capture, because the pipeline below is built by hand instead of through Pool.
    pool_test::LogCapture log;
    std::atomic<bool> ocr_started{false};
    log.hook = [&](std::string_view, std::string_view msg) {
        if (msg.rfind("Iniciando OCR paralelo", 0) == 0) ocr_started = true;
    };
    {
        // Log function, a stop callback that never fires, download_only off, and one worker, in
        // the order Pool uses.
        PdfPipeline pipeline(log.fn(), [] { return false; }, false, 1);
        pipeline._enqueue_pdf_for_processing(pdf_path, CASE, flags({"export_txt"}));
        pipeline._start_pdf_processor();
        // Waits up to 60 seconds for OCR to begin; leaving the scope then destroys the pipeline
        // mid-OCR, and the destructor runs even if this ASSERT fails.
        ASSERT_TRUE(test::wait_for([&] { return ocr_started.load(); }, 60s)) << log.dump();
    }  // the user never asked to stop: the pool's own shutdown ends the OCR
    // Shutdown is reported with the same warning as a user's stop, and the exports are still
    // written.
    EXPECT_EQ(log.count("WARNING", "OCR interrompido pelo usuário"), 1u) << log.dump();
    const std::string txt = test::read_file(dir / "encerramento.txt");
    EXPECT_NE(txt.find("Total de páginas (folhas): 3"), std::string::npos) << txt;
    EXPECT_EQ(log.count_starting("[Paralelo] PDF concluído: encerramento.pdf ("), 1u);
}

}  // namespace
}  // namespace kestrovan::postprocess
