// OCR with the real Tesseract on scanned pages made by the tests: word recall
// on known Portuguese text, the extraction record of a scanned PDF, the
// fingerprint cache across PDFs, and a stop in the middle of the batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "backend/postprocess/ocr_engine.h"
#include "backend/postprocess/ocr_pages.h"
#include "backend/postprocess/page_render.h"
#include "backend/postprocess/text_extraction.h"
#include "backend/postprocess/tool_discovery.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_support.h"

namespace kestrovan::postprocess {
namespace {

namespace fs = std::filesystem;
namespace pdf = kestrovan::test::pdf;

const std::vector<std::string> SENTENCA = {
    "Trata-se de ação de cobrança ajuizada pela autora em face do réu.",
    "A petição inicial veio instruída com os documentos necessários.",
    "Citado, o réu apresentou contestação e requereu a improcedência.",
    "É o relatório. Fundamento e decido.",
    "O pedido comporta julgamento antecipado, nos termos do artigo 355.",
    "As provas documentais são suficientes para a solução da lide.",
    "Diante do exposto, julgo procedente o pedido formulado na inicial.",
    "Condeno o réu ao pagamento das custas e dos honorários advocatícios.",
    "Publique-se. Intimem-se. Cumpra-se.",
    "São Paulo, 12 de março de 2024.",
};

const std::vector<std::string> CERTIDAO = {
    "Certifico que o mandado foi cumprido pelo oficial de justiça.",
    "A parte foi intimada pessoalmente da audiência designada.",
    "Nada mais havendo, lavrei a presente certidão.",
};

struct Log {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> lines;
    LogFn fn() {
        return [this](std::string_view lvl, std::string_view msg) {
            std::lock_guard lock(mutex);
            lines.emplace_back(lvl, msg);
        };
    }
    bool has(const std::string& lvl, const std::string& msg) {
        std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), std::pair<std::string, std::string>{lvl, msg}) != lines.end();
    }
};

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    const std::string punct = ".,;:!?()\"'";
    while (in >> w) {
        const auto b = w.find_first_not_of(punct);
        const auto e = w.find_last_not_of(punct);
        if (b == std::string::npos) continue;
        out.push_back(w.substr(b, e - b + 1));
    }
    return out;
}

// Share of the expected words (with repetitions) found in the OCR text.
double word_recall(const std::vector<std::string>& expected_lines, const std::string& ocr_text) {
    std::map<std::string, int> found;
    for (const auto& w : words_of(ocr_text)) ++found[w];
    int total = 0, hits = 0;
    for (const auto& line : expected_lines) {
        for (const auto& w : words_of(line)) {
            ++total;
            if (found[w] > 0) {
                --found[w];
                ++hits;
            }
        }
    }
    return total ? static_cast<double>(hits) / total : 0.0;
}

// A PDF whose pages are scans (300 dpi JPEG images, no text layer) of text
// pages holding `pages`.
fs::path scanned_pdf(const test::TempDir& dir, const std::string& name,
                     const std::vector<std::vector<std::string>>& pages) {
    pdf::Document scans;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const fs::path source = dir / ("fonte_" + name + "_" + std::to_string(i) + ".pdf");
        pdf::write_pdf(pdf::document_of({pdf::text_page(pages[i], 13)}), source);
        pdf::Document one = pdf::scanned_copy(source);
        one.pages[0].images[0].image = scans.images.size();
        scans.images.push_back(one.images[0]);
        scans.pages.push_back(one.pages[0]);
    }
    const fs::path path = dir / (name + ".pdf");
    pdf::write_pdf(scans, path);
    return path;
}

TEST(Ocr, TesseractReadsAScannedPortuguesePage) {
    const auto tessdata = _tessdata_dir();
    ASSERT_TRUE(tessdata.has_value()) << "Portuguese tessdata (tesseract-ocr-por) must be installed";
    test::TempDir dir;
    const fs::path path = scanned_pdf(dir, "escaneado", {SENTENCA});
    EXPECT_EQ(std::string(_strip_text(PdfPages(path).text(0))), "");  // really no text layer

    _limit_openmp_for_this_thread();
    const RasterImage image = PdfPages(path).render_gray(0, OCR_DPI);
    EXPECT_NEAR(image.width, 1240, 2);  // A4 at 150 dpi
    TesseractReader reader(*tessdata);
    const OcrWordData data = reader.read_words(image, "por", OCR_DPI);
    const OcrResult result = _extract_text_and_conf_from_ocr_data(data);

    const double recall = word_recall(SENTENCA, result.text);
    EXPECT_GE(recall, 0.98) << result.text;
    EXPECT_GT(result.confidence, 80.0);
    EXPECT_LE(result.confidence, 100.0);

    // Numbered like Tesseract's TSV: from 1, lines counted within paragraphs,
    // one key per printed line, keys never going back.
    ASSERT_FALSE(data.text.empty());
    std::set<std::tuple<int, int, int>> keys;
    std::tuple<int, int, int> previous{0, 0, 0};
    for (std::size_t i = 0; i < data.text.size(); ++i) {
        const std::tuple<int, int, int> key{data.block_num[i], data.par_num[i], data.line_num[i]};
        EXPECT_GE(std::get<0>(key), 1);
        EXPECT_GE(std::get<1>(key), 1);
        EXPECT_GE(std::get<2>(key), 1);
        EXPECT_GE(key, previous);
        previous = key;
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), SENTENCA.size());
    std::size_t text_lines = static_cast<std::size_t>(std::count(result.text.begin(), result.text.end(), '\n')) + 1;
    EXPECT_EQ(text_lines, SENTENCA.size());
}

TEST(Ocr, ScannedPageIsReadOnceAcrossTwoPdfs) {
    test::TempDir dir;
    const fs::path first = scanned_pdf(dir, "primeiro", {SENTENCA});
    // The second PDF holds the same page image after a text page of its own.
    pdf::Document second_doc = pdf::scanned_copy(dir / "fonte_primeiro_0.pdf");
    second_doc.pages.insert(second_doc.pages.begin(),
                            pdf::text_page({"Termo de juntada: junto a estes autos a sentença que segue, "
                                            "proferida pelo juízo da vara cível."}));
    const fs::path second = dir / "segundo.pdf";
    pdf::write_pdf(second_doc, second);

    Log log;
    const long long before = _ocr_recognitions_run();
    const ExtractionRecord a = extract_text_from_pdf_with_ocr(first, log.fn());
    const long long after_first = _ocr_recognitions_run();
    EXPECT_GE(after_first - before, 1);

    ASSERT_EQ(a.total_pages, 1);
    EXPECT_EQ(a.ocr_count, 1);
    EXPECT_EQ(a.pages_with_ocr, std::vector<int>{0});
    ASSERT_EQ(a.ocr_details.size(), 1u);
    EXPECT_EQ(a.ocr_details[0].page_number, 1);
    EXPECT_EQ(a.ocr_details[0].reason, "fallback");
    EXPECT_EQ(a.ocr_details[0].native_chars, 0u);
    EXPECT_EQ(a.ocr_details[0].probability, 1.0);
    EXPECT_TRUE(a.ocr_details[0].has_large_image);  // 2480 x 3508 scan of an A4 page
    ASSERT_TRUE(a.ocr_details[0].confidence.has_value());
    EXPECT_EQ(*a.ocr_details[0].confidence, std::round(*a.ocr_details[0].confidence * 100) / 100);
    EXPECT_GE(word_recall(SENTENCA, a.pages_text[0]), 0.98) << a.pages_text[0];
    EXPECT_TRUE(log.has("INFO", "Detectadas 1 de 1 páginas para OCR (páginas: [1])"));
    EXPECT_TRUE(log.has("INFO", "Iniciando OCR paralelo (1 workers)..."));
    EXPECT_TRUE(log.has("SUCCESS", "OCR concluído: 1 páginas processadas."));

    const ExtractionRecord b = extract_text_from_pdf_with_ocr(second, {});
    EXPECT_EQ(_ocr_recognitions_run(), after_first);  // served from the cache
    ASSERT_EQ(b.total_pages, 2);
    EXPECT_EQ(b.pages_with_ocr, std::vector<int>{1});
    EXPECT_EQ(b.pages_text[1], a.pages_text[0]);
    EXPECT_NE(b.pages_text[0].find("Termo de juntada"), std::string::npos);
}

// A short scanned page and a long one read side by side; the stop comes once
// the short page was read and recorded, while the long one is still being
// read: the short page's text is kept, the long page's reading is cut short
// by Tesseract's cancel callback and gives no text.
TEST(Ocr, StopDuringTheBatchKeepsWhatWasReadAndCutsTheRestShort) {
    // Pages of their own each time (the process-wide fingerprint cache would
    // serve a page read before without reading it).
    static int run = 0;
    const std::string heading = "Certidão de número " + std::to_string(++run) + " desta serventia.";
    std::vector<std::string> certidao = CERTIDAO;
    certidao.insert(certidao.begin(), heading);
    test::TempDir dir;
    pdf::write_pdf(pdf::document_of({pdf::text_page(certidao, 13)}), dir / "fonte_certidao.pdf");
    pdf::Document doc = pdf::scanned_copy(dir / "fonte_certidao.pdf");
    // A page 40 inches tall full of text (its own lines, so no other test's
    // reading of it sits in the cache): reading it takes many seconds.
    pdf::Page tall;
    tall.media_box = std::array<double, 4>{0, 0, 612, 2880};
    tall.texts.push_back({40, 2850.0 + 17.5, 11, heading});
    for (int i = 0; i < 160; ++i) {
        tall.texts.push_back({40, 2850.0 - 17.5 * i, 11, SENTENCA[static_cast<std::size_t>(i) % SENTENCA.size()]});
    }
    pdf::write_pdf(pdf::document_of({tall}), dir / "fonte_longa.pdf");
    pdf::Document long_scan = pdf::scanned_copy(dir / "fonte_longa.pdf", 0, 150);
    long_scan.pages[0].images[0].image = doc.images.size();
    doc.images.push_back(long_scan.images[0]);
    doc.pages.push_back(long_scan.pages[0]);
    const fs::path path = dir / "certidao_e_sentenca.pdf";
    pdf::write_pdf(doc, path);

    // The stop test is asked every 100 ms while pages are read and before each
    // result is recorded. Once a reading has ended, two more answers "no" let
    // the short page's result be recorded; the next answer is the stop.
    const long long completed = _ocr_recognitions_completed();
    const long long cut_short = _ocr_recognitions_cut_short();
    int asked_since_read = -1;
    const StopCheck stop = [&] {
        if (asked_since_read < 0) {
            if (_ocr_recognitions_completed() == completed) return false;
            asked_since_read = 0;
        }
        return ++asked_since_read >= 3;
    };
    Log log;
    const ExtractionRecord rec = extract_text_from_pdf_with_ocr(path, log.fn(), true, stop);

    ASSERT_GE(asked_since_read, 3) << "no page was read before the batch ended";
    EXPECT_EQ(_ocr_recognitions_completed() - completed, 1) << "the long page was read to its end";
    EXPECT_EQ(_ocr_recognitions_cut_short() - cut_short, 1);
    EXPECT_EQ(rec.total_pages, 2);
    EXPECT_EQ(rec.ocr_count, 1);
    EXPECT_EQ(rec.pages_with_ocr, std::vector<int>{0});
    EXPECT_GE(word_recall(CERTIDAO, rec.pages_text[0]), 0.9) << rec.pages_text[0];
    EXPECT_EQ(std::string(_strip_text(rec.pages_text[1])), "");
    EXPECT_TRUE(log.has("INFO", "Iniciando OCR paralelo (2 workers)..."));
    EXPECT_TRUE(log.has("WARNING", "OCR interrompido pelo usuário"));
    EXPECT_TRUE(log.has("SUCCESS", "OCR concluído: 1 páginas processadas."));
}

TEST(Ocr, FailuresOfAPageAreLoggedAndGiveNoText) {
    test::TempDir dir;
    const fs::path path = dir / "uma.pdf";
    pdf::write_pdf(pdf::document_of({pdf::text_page({})}), path);
    Log log;
    const OcrResult r = _ocr_page_with_tesseract(path, 5, log.fn());
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.confidence, -1.0);
    EXPECT_TRUE(log.has("WARNING", "OCR falhou na página 5: página inexistente"));

    // An engine without language data cannot start.
    test::TempDir no_data;
    TesseractReader reader(no_data.path());
    EXPECT_THROW(reader.read_page(pdf::gradient_image(200, 200), OCR_DPI), OcrEngineUnavailable);

    // In a batch, a page that cannot be rendered is recorded without text.
    Log batch_log;
    const auto results = _ocr_pages_batch(dir / "sumiu.pdf", {1, 2}, batch_log.fn());
    ASSERT_EQ(results.size(), 2u);
    for (const auto& [page, result] : results) {
        EXPECT_EQ(result.text, "");
        EXPECT_EQ(result.confidence, -1.0);
    }
    EXPECT_EQ(batch_log.lines.size(), 2u);
    for (const auto& [lvl, msg] : batch_log.lines) {
        EXPECT_EQ(lvl, "WARNING");
        EXPECT_EQ(msg.rfind("OCR falhou na página ", 0), 0u) << msg;
    }
}

// Restores the environment variables a discovery test changes.
class ToolDiscovery : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"PATH", "TESSERACT_CMD", "POPPLER_PATH"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::unsetenv("TESSERACT_CMD");
        ::unsetenv("POPPLER_PATH");
        ::setenv("PATH", (dir_ / "vazio").string().c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    fs::path executable(const std::string& rel) {
        const fs::path p = dir_ / rel;
        test::write_file(p, "#!/bin/sh\n");
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    test::TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ToolDiscovery, EnvironmentVariablesComeFirstWhenTheyNameAnExistingPath) {
    const fs::path fake = executable("env/tesseract");
    const fs::path on_path = executable("bin/tesseract");
    executable("bin/pdftoppm");
    ::setenv("PATH", (dir_ / "bin").string().c_str(), 1);
    ::setenv("TESSERACT_CMD", ("  " + fake.string() + " ").c_str(), 1);
    ::setenv("POPPLER_PATH", (dir_ / "env").string().c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(_find_tesseract(), fake);
    EXPECT_EQ(_find_poppler(), dir_ / "env");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[INFO] Tesseract OCR encontrado: " + fake.string() + "\n[INFO] Poppler encontrado: " +
                       (dir_ / "env").string() + "\n");

    // Paths that do not exist are passed over: the search path serves.
    ::setenv("TESSERACT_CMD", (dir_ / "nada").string().c_str(), 1);
    ::setenv("POPPLER_PATH", (dir_ / "nada").string().c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(_find_tesseract(), on_path);
    EXPECT_EQ(_find_poppler(), dir_ / "bin");
    testing::internal::GetCapturedStdout();
}

TEST_F(ToolDiscovery, PopplerBesideTheInstallationOrNowhere) {
    InstallFolders folders;
    folders.application_root = dir_ / "app";
    fs::create_directories(folders.application_root / "poppler" / "bin");  // without pdftoppm: not counted
    testing::internal::CaptureStdout();
    EXPECT_FALSE(_find_poppler(folders).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[WARNING] Poppler nao encontrado. Defina POPPLER_PATH ou adicione ao PATH.\n");

    executable("app/tools/poppler/bin/pdftoppm");
    executable("app/poppler/bin/pdftoppm");
    testing::internal::CaptureStdout();
    EXPECT_EQ(_find_poppler(folders), folders.application_root / "tools/poppler/bin");
    testing::internal::GetCapturedStdout();
}

TEST_F(ToolDiscovery, LanguageDataFollowsTessdataPrefix) {
    const char* old = std::getenv("TESSDATA_PREFIX");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    test::write_file(dir_ / "tesseract" / "tessdata" / "por.traineddata", "x");
    ::setenv("TESSDATA_PREFIX", (dir_ / "tesseract").string().c_str(), 1);
    EXPECT_EQ(_tessdata_dir(), dir_ / "tesseract" / "tessdata");
    ::setenv("TESSDATA_PREFIX", (dir_ / "tesseract" / "tessdata").string().c_str(), 1);
    EXPECT_EQ(_tessdata_dir(), dir_ / "tesseract" / "tessdata");
    if (saved) {
        ::setenv("TESSDATA_PREFIX", saved->c_str(), 1);
    } else {
        ::unsetenv("TESSDATA_PREFIX");
    }
    // Without it, the installed data is found (tesseract-ocr-por).
    if (!saved) {
        const auto found = _tessdata_dir();
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(fs::exists(*found / "por.traineddata"));
    }
}

}  // namespace
}  // namespace kestrovan::postprocess
