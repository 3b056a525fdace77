// OCR under hostile or odd input, with the real Tesseract: a page 200 inches
// on each side and an image declaring gigapixels stay within bounded memory
// while the rest of the file is read; Portuguese data alone still gives
// text; a stop cuts a long page's reading short.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/postprocess/ocr_engine.h"
#include "backend/postprocess/ocr_pages.h"
#include "backend/postprocess/page_render.h"
#include "backend/postprocess/text_extraction.h"
#include "backend/postprocess/tool_discovery.h"
#include "tests/postprocess/test_pipeline_support.h"
#include "tests/support/child_process.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_support.h"

namespace kestrovan::postprocess {
namespace {

namespace fs = std::filesystem;
namespace pdf = kestrovan::test::pdf;

const std::vector<std::string> DESPACHO = {
    "Vistos. Manifeste-se a parte autora sobre a contestação no prazo legal.",
    "Após, tornem os autos conclusos para decisão.",
    "Intime-se.",
};

using pool_test::LogCapture;

// A page with no text layer: a 300 dpi scan of a text page.
pdf::Document scan_of(const test::TempDir& dir, const std::string& name, const std::vector<std::string>& lines,
                      double size = 13, double dpi = 300) {
    const fs::path source = dir / ("fonte_" + name + ".pdf");
    pdf::write_pdf(pdf::document_of({pdf::text_page(lines, size)}), source);
    return pdf::scanned_copy(source, 0, dpi);
}

// Appends the pages and images of `part` to `doc`.
void append(pdf::Document& doc, const pdf::Document& part) {
    const std::size_t base = doc.images.size();
    doc.images.insert(doc.images.end(), part.images.begin(), part.images.end());
    for (pdf::Page page : part.pages) {
        for (auto& draw : page.images) draw.image += base;
        doc.pages.push_back(page);
    }
}

bool mentions(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

TEST(OcrBounds, GiantPageAndGigapixelImageStayWithinMemoryAndTheRestIsRead) {
    test::TempDir dir;
    pdf::Document doc;
    doc.pages.push_back(pdf::text_page({"Termo de juntada: junto a estes autos o despacho que segue, proferido pelo "
                                        "juízo da vara cível da comarca."}));
    // An empty page 200 x 200 inches: 900 million pixels at 150 dpi.
    pdf::Page giant;
    giant.media_box = std::array<double, 4>{0, 0, 14400, 14400};
    doc.pages.push_back(giant);
    // A page showing only an image that declares 20000 x 20000 RGB pixels.
    pdf::Image huge = pdf::jpeg_image(pdf::noise_image(300, 300, 3, 5), 90);
    huge.data = pdf::jpeg_declaring(huge.data, 20000, 20000);
    huge.width = huge.height = 20000;
    huge.colour_space = "/DeviceRGB";
    doc.images.push_back(huge);
    pdf::Page photo;
    photo.images.push_back({0, 0, 0, 595, 842, false});
    doc.pages.push_back(photo);
    append(doc, scan_of(dir, "despacho", DESPACHO));
    const fs::path path = dir / "autos.pdf";
    pdf::write_pdf(doc, path);

    const test::ChildResult r = test::run_in_child(
        [&] {
            LogCapture log;
            const ExtractionRecord rec = extract_text_from_pdf_with_ocr(path, log.fn());
            if (rec.total_pages != 4) return 1;
            if (!mentions(rec.pages_text[0], "Termo de juntada")) return 2;
            if (log.count_starting("WARNING", "Página 2 de autos.pdf tem 200x200 polegadas: OCR a ") != 1) return 3;
            if (log.count_starting("WARNING", "Página 3 de autos.pdf sem OCR: imagem de 20000x20000 pixels") != 1) return 4;
            // The scanned page after them is read.
            if (std::find(rec.pages_with_ocr.begin(), rec.pages_with_ocr.end(), 3) == rec.pages_with_ocr.end()) return 5;
            if (!mentions(rec.pages_text[3], "contestação")) return 6;
            return 0;
        },
        std::chrono::seconds(900));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << "1: pages, 2: native text, 3: giant page warning, 4: image warning, 5-6: scan not read";
    EXPECT_LT(r.peak_rss_kb, test::ONE_GIGABYTE_KB);
    std::printf("peak_rss_kb=%ld\n", r.peak_rss_kb);
}

TEST(OcrBounds, RenderResolutionIsLoweredToThePixelCap) {
    EXPECT_EQ(_render_dpi_within(595, 842, 150), 150);  // A4: 2.2 megapixels
    const double dpi = _render_dpi_within(14400, 14400, 150);
    EXPECT_LT(dpi, 150);
    const double side = 14400 / 72.0 * dpi;
    EXPECT_LE(side * side, OCR_PAGE_MAX_PIXELS);
    EXPECT_GT(side * side, 0.99 * OCR_PAGE_MAX_PIXELS);
    // Rendering past the cap is refused before anything is drawn.
    test::TempDir dir;
    pdf::Page giant;
    giant.media_box = std::array<double, 4>{0, 0, 14400, 14400};
    pdf::write_pdf(pdf::document_of({giant}), dir / "gigante.pdf");
    EXPECT_THROW(PdfPages(dir / "gigante.pdf").render_gray(0, 150), std::runtime_error);
}

// Sets TESSDATA_PREFIX for the test and puts it back afterwards.
class TessdataPrefix {
public:
    explicit TessdataPrefix(const fs::path& folder) {
        if (const char* v = std::getenv("TESSDATA_PREFIX")) saved_ = v;
        ::setenv("TESSDATA_PREFIX", folder.string().c_str(), 1);
    }
    ~TessdataPrefix() {
        if (saved_) {
            ::setenv("TESSDATA_PREFIX", saved_->c_str(), 1);
        } else {
            ::unsetenv("TESSDATA_PREFIX");
        }
    }

private:
    std::optional<std::string> saved_;
};

TEST(OcrPortugueseOnly, ThePortugueseReadingIsKeptAndEnglishIsTriedOnce) {
    const auto installed = _tessdata_dir();
    ASSERT_TRUE(installed.has_value());
    test::TempDir data;
    fs::create_symlink(*installed / "por.traineddata", data / "por.traineddata");
    // Pages in tiny print: the Portuguese pass reads something, with a
    // confidence below 45, which asks for the "por+eng" pass. How low the
    // confidence falls depends on the print size, so the pages are picked
    // among several sizes by reading them first with all the data.
    test::TempDir dir;
    const std::vector<std::string> lines = {"Certifico que o mandado foi cumprido pelo oficial de justica.",
                                            "A parte foi intimada pessoalmente da audiencia designada.",
                                            "Nada mais havendo, lavrei a presente certidao."};
    pdf::Document doc;
    {
        _limit_openmp_for_this_thread();
        TesseractReader full(*installed);
        int n = 0;
        for (double size : {3.2, 3.3, 3.4, 3.5, 3.6, 3.7, 3.8, 3.9, 4.0}) {
            const pdf::Document scan = scan_of(dir, "miuda" + std::to_string(n++), lines, size);
            pdf::write_pdf(scan, dir / "candidata.pdf");
            const OcrResult first = _extract_text_and_conf_from_ocr_data(
                full.read_words(PdfPages(dir / "candidata.pdf").render_gray(0), "por", OCR_DPI));
            if (!first.text.empty() && _needs_second_pass(first)) append(doc, scan);
            if (doc.pages.size() == 2) break;
        }
    }
    ASSERT_EQ(doc.pages.size(), 2u) << "no print size gave a low-confidence Portuguese reading";
    const fs::path path = dir / "miuda.pdf";
    pdf::write_pdf(doc, path);

    TessdataPrefix prefix(data.path());
    ASSERT_EQ(_tessdata_dir(), data.path());
    const long long english_starts = _ocr_engine_starts("por+eng");
    LogCapture log;
    const ExtractionRecord rec = extract_text_from_pdf_with_ocr(path, log.fn());
    EXPECT_EQ(rec.ocr_count, 2);
    EXPECT_EQ(rec.pages_with_ocr, (std::vector<int>{0, 1}));
    for (const auto& text : rec.pages_text) EXPECT_FALSE(std::string(_strip_text(text)).empty());
    EXPECT_EQ(log.count_starting("WARNING", "Bibliotecas OCR não disponíveis"), 0u);
    EXPECT_EQ(log.count_starting("WARNING", "Dados de idioma do Tesseract para 'por+eng' não encontrados"), 1u);
    // Tried once for the folder, not once per page; a second file does not try again.
    EXPECT_EQ(_ocr_engine_starts("por+eng") - english_starts, 1);
    extract_text_from_pdf_with_ocr(path, {});
    EXPECT_EQ(_ocr_engine_starts("por+eng") - english_starts, 1);
}

TEST(OcrStop, AStopCutsTheReadingOfALongPageShort) {
    // One page 40 inches tall full of text: reading it takes many seconds.
    test::TempDir dir;
    pdf::Page tall;
    tall.media_box = std::array<double, 4>{0, 0, 612, 2880};
    const std::vector<std::string> prose = {
        "Trata-se de ação de cobrança ajuizada pela autora em face do réu, alegando inadimplemento contratual.",
        "A petição inicial veio instruída com os documentos necessários e o réu apresentou contestação.",
        "As provas documentais são suficientes para a solução da lide, sendo desnecessária a produção de outras.",
    };
    for (int i = 0; i < 170; ++i) tall.texts.push_back({40, 2850.0 - 16.5 * i, 11, prose[static_cast<std::size_t>(i) % 3]});
    pdf::write_pdf(pdf::document_of({tall}), dir / "fonte.pdf");
    const fs::path path = dir / "longa.pdf";
    pdf::write_pdf(pdf::scanned_copy(dir / "fonte.pdf", 0, 150), path);

    // The stop comes one second after the recognition has begun.
    const long long recognitions = _ocr_recognitions_run();
    const long long cut_short = _ocr_recognitions_cut_short();
    const long long completed = _ocr_recognitions_completed();
    std::optional<std::chrono::steady_clock::time_point> reading_since;
    std::optional<std::chrono::steady_clock::time_point> stop_at;
    const StopCheck stop = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (!reading_since && _ocr_recognitions_run() > recognitions) reading_since = now;
        if (reading_since && now - *reading_since >= std::chrono::seconds(1)) {
            if (!stop_at) stop_at = now;
            return true;
        }
        return false;
    };
    LogCapture log;
    const ExtractionRecord rec = extract_text_from_pdf_with_ocr(path, log.fn(), true, stop);
    const auto returned = std::chrono::steady_clock::now();

    ASSERT_TRUE(stop_at.has_value()) << "the stop test was not asked while the page was being read";
    // Tesseract's cancel callback answered "cancel" and the reading never reached its end.
    EXPECT_EQ(_ocr_recognitions_cut_short() - cut_short, 1);
    EXPECT_EQ(_ocr_recognitions_completed(), completed);
    EXPECT_EQ(log.count_starting("WARNING", "OCR interrompido pelo usuário"), 1u);
    EXPECT_EQ(rec.ocr_count, 0);
    EXPECT_EQ(std::string(_strip_text(rec.pages_text[0])), "");
    // Only a guard against hanging: a machine however loaded ends well within this.
    EXPECT_LT(returned - *stop_at, std::chrono::seconds(30));
}

}  // namespace
}  // namespace kestrovan::postprocess
