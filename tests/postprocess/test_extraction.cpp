// Text extraction without running Tesseract: native text, the page tests, the
// OCR decision (observed through the log with a stop before the OCR phase),
// the merge and second-pass rules, word data to text, and the fingerprint
// cache.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "backend/postprocess/ocr_cache.h"
#include "backend/postprocess/ocr_engine.h"
#include "backend/postprocess/pdf_images.h"
#include "backend/postprocess/text_extraction.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_support.h"

namespace kestrovan::postprocess {
namespace {

namespace fs = std::filesystem;
namespace pdf = kestrovan::test::pdf;

// Collects every (level, message) pair the extraction code logs, under a mutex so that callbacks
// arriving from more than one thread can append safely. has() looks for an exact pair, so each
// expected message must match the logged line character for character.
struct Log {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> lines;
    // The callback captures this, so the Log must outlive every call that holds the returned
    // function.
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

// Appends whole copies of unit until there are at least length bytes, then cuts to exactly length
// bytes. For example, "/12" with length 40 gives 14 copies (42 bytes) cut to 40. Because it counts
// bytes, a unit of three-byte UTF-8 symbols such as "□■" yields length / 3 symbols.
std::string repeat_to(const std::string& unit, std::size_t length) {
    std::string out;
    while (out.size() < length) out += unit;
    return out.substr(0, length);
}

// ------------------------------------------------------------- page tests

TEST(PageTests, GarbageText) {
    struct Case {
        const char* name;
        std::string text;
        bool garbage;
    };
    // 24 bytes plus repeat_to("abcdef ", 36) gives the 60-character text used in the first garbage
    // case.
    const std::string eleven_fragments = "/1/2/3/4/5/6/7/8/9/10/11";  // 24 characters
    // The cases come in neighbouring pairs on each side of a limit: five against six slash
    // fragments in 100 characters, six fragments in 100 against 200 characters, and 10 against 11
    // square symbols. Moving any limit by one flips a case. The square-symbol texts are three-byte
    // UTF-8, so 33 bytes hold 11 symbols and 30 bytes hold 10.
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"60 characters with eleven slash numbers", eleven_fragments + repeat_to("abcdef ", 36), true},
        {"40 characters never", repeat_to("/12", 40), false},
        {"49 characters once trimmed", "   " + repeat_to("/1", 49) + "\n\n", false},
        {"six fragments in 100 characters (over 5%)", "/1 /2 /3 /4 /5 /6 " + repeat_to("texto ", 82), true},
        {"five fragments in 100 characters", "/1 /2 /3 /4 /5 " + repeat_to("texto ", 85), false},
        {"six fragments in 200 characters", "/1 /2 /3 /4 /5 /6 " + repeat_to("texto ", 182), false},
        {"eleven square symbols", repeat_to("□■▪▫◻◼", 33) + repeat_to("palavra ", 40), true},
        {"ten square symbols", repeat_to("□■", 30) + repeat_to("palavra ", 40), false},
        {"ordinary Portuguese", "Vistos. Trata-se de ação de cobrança ajuizada por João contra a empresa ré, "
                                "processo 1234567-89.2024.8.26.0100.",
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(_is_garbage_text(c.text), c.garbage) << c.name;
}

TEST(PageTests, TrimmedLengthCountsCharactersNotBytes) {
    // The length counts code points after trimming. "ação" is 6 bytes but gives 4. A no-break
    // space, an ideographic space and a tab all count as whitespace.
    EXPECT_EQ(_trimmed_length("  ação\u00A0\n"), 4u);
    EXPECT_EQ(_trimmed_length("\u3000\t"), 0u);
    EXPECT_EQ(_strip_text(" \u2003 São Paulo \n"), "São Paulo");
}

TEST(PageTests, FallbackDecisionNeedsSixtyCharacters) {
    // With 59 characters the fallback rule asks for OCR with certainty, and the reason list names
    // only the fallback.
    const auto fifty_nine = should_apply_ocr(repeat_to("a", 59));
    EXPECT_TRUE(fifty_nine.needs_ocr);
    EXPECT_EQ(fifty_nine.probability, 1.0);
    EXPECT_EQ(fifty_nine.reasons, std::vector<std::string>{"fallback"});
    // 60 two-byte characters (120 bytes) padded with spaces stay below the fallback, so the limit
    // counts trimmed characters, not bytes.
    std::string accented;
    for (int i = 0; i < 60; ++i) accented += "á";
    const auto sixty = should_apply_ocr("  " + accented + "  ");
    EXPECT_FALSE(sixty.needs_ocr);
    EXPECT_EQ(sixty.probability, 0.0);
    EXPECT_EQ(sixty.reasons, std::vector<std::string>{"fallback"});
    // With the third argument true, even 500 characters still need OCR.
    EXPECT_TRUE(should_apply_ocr(repeat_to("a", 500), 60, true).needs_ocr);
}

TEST(PageTests, LargeImage) {
    struct Case {
        const char* name;
        int width, height;
        bool in_form;
        bool large;
    };
    const std::vector<Case> cases = {
        {"full-page scan 1700 x 2200", 1700, 2200, false, true},
        {"square 2100 x 2100", 2100, 2100, false, true},
        {"landscape 1600 x 1000", 1600, 1000, false, false},
        {"narrow side not above 1500", 1400, 1980, false, false},
        {"exactly 1500 wide", 1500, 2122, false, false},
        {"2500 x 2500 inside a form", 2500, 2500, true, true},
        {"1700 x 2200 inside a form", 1700, 2200, true, false},
    };
    test::TempDir dir;
    pdf::Document doc;
    // Image i is placed only on page i, so pages[i] is checked against cases[i].
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Only the dictionary is read: a tiny sample stream is enough.
        pdf::Image img = pdf::raw_image(pdf::gradient_image(4, 4), false);
        // This overrides only the declared size in the image dictionary. The stream still holds
        // the 4 x 4 sample.
        img.width = cases[i].width;
        img.height = cases[i].height;
        doc.images.push_back(img);
        pdf::Page page;
        // This places image i over the whole 595 x 842 page. The last field marks whether the
        // image is drawn through a form.
        page.images.push_back({i, 0, 0, 595, 842, cases[i].in_form});
        doc.pages.push_back(page);
    }
    const fs::path path = dir / "imagens.pdf";
    pdf::write_pdf(doc, path);
    // The written file is reopened with QPDF because _page_has_large_image takes a QPDF page
    // helper.
    QPDF q;
    q.processFile(path.string().c_str());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(_page_has_large_image(pages[i]), cases[i].large) << cases[i].name;
}

// ---------------------------------------------------------- page decision

TEST(OcrDecision, PagesChosenForOcrAreLoggedAndStopSkipsTheOcr) {
    struct Case {
        const char* name;
        std::string text;
        bool with_scan_image;
        bool ocr;
    };
    // The scan cases show that a large image forces OCR at 100 characters but not at 500. The
    // garbage case asks for OCR although its 60 characters meet the length limit.
    const std::vector<Case> cases = {
        {"59 characters", repeat_to("x", 59), false, true},
        {"60 characters", repeat_to("y", 60), false, false},
        {"scan with 100 characters", repeat_to("Documento digitalizado com texto. ", 100), true, true},
        {"garbage", "/1/2/3/4/5/6/7/8/9/10/11" + repeat_to("abcdef ", 36), false, true},
        {"empty", "", false, true},
        {"scan with 500 characters", repeat_to("Documento digitalizado com texto. ", 500), true, false},
    };
    test::TempDir dir;
    pdf::Document doc;
    pdf::Image scan = pdf::raw_image(pdf::gradient_image(4, 4), false);
    scan.width = 1700;
    scan.height = 2200;
    doc.images.push_back(scan);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        pdf::Page page;
        // Long texts wrap over several lines of at most 100 characters.
        for (std::size_t pos = 0, line = 0; pos < cases[i].text.size(); pos += 100, ++line) {
            page.texts.push_back({40, 800 - 14.0 * static_cast<double>(line), 9, cases[i].text.substr(pos, 100)});
        }
        if (cases[i].with_scan_image) page.images.push_back({0, 0, 0, 595, 842, false});
        doc.pages.push_back(page);
    }
    const fs::path path = dir / "decisao.pdf";
    pdf::write_pdf(doc, path);

    Log log;
    int stop_calls = 0;
    // The stop callback returns true. Extraction decides and logs the pages first, then checks
    // stop once before any OCR, so no page is recognised.
    const ExtractionRecord rec = extract_text_from_pdf_with_ocr(path, log.fn(), true, [&] {
        ++stop_calls;
        return true;
    });
    EXPECT_EQ(stop_calls, 1);
    EXPECT_EQ(rec.total_pages, 6);
    EXPECT_EQ(rec.ocr_count, 0);
    EXPECT_TRUE(rec.ocr_details.empty());
    // prob_ocr and the reasons are the plain text-length fallback only. Pages 3 and 4 log 0.00 yet
    // are still chosen, by img_grande and lixo.
    EXPECT_TRUE(log.has("DEBUG", "Página 1: chars=59, img_grande=False, lixo=False, prob_ocr=1.00, razoes=['fallback']"));
    EXPECT_TRUE(log.has("DEBUG", "Página 2: chars=60, img_grande=False, lixo=False, prob_ocr=0.00, razoes=['fallback']"));
    EXPECT_TRUE(log.has("DEBUG", "Página 3: chars=100, img_grande=True, lixo=False, prob_ocr=0.00, razoes=['fallback']"));
    EXPECT_TRUE(log.has("DEBUG", "Página 4: chars=60, img_grande=False, lixo=True, prob_ocr=0.00, razoes=['fallback']"));
    EXPECT_TRUE(log.has("DEBUG", "Página 5: chars=0, img_grande=False, lixo=False, prob_ocr=1.00, razoes=['fallback']"));
    for (const auto& [lvl, msg] : log.lines) EXPECT_EQ(msg.find("Página 6:"), std::string::npos);  // first five only
    // The expected list is built from the ocr flags, which gives "[1, 3, 4, 5]" here.
    std::string want = "Detectadas 4 de 6 páginas para OCR (páginas: [";
    bool first = true;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].ocr) continue;
        want += (first ? "" : ", ") + std::to_string(i + 1);
        first = false;
    }
    want += "])";
    EXPECT_TRUE(log.has("INFO", want)) << want;
    EXPECT_TRUE(log.has("WARNING", "OCR interrompido pelo usuário"));
    // The stop warning must be the final log line: nothing runs after the stop.
    EXPECT_EQ(log.lines.back(), (std::pair<std::string, std::string>{"WARNING", "OCR interrompido pelo usuário"}));
    // Native texts stay in place.
    EXPECT_EQ(std::string(_strip_text(rec.pages_text[1])), repeat_to("y", 60));
}

// Each "Folha n" page is far below 60 characters, so all 12 pages are chosen. The list names the
// first ten, then adds "...".
TEST(OcrDecision, MoreThanTenPagesAreListedWithEllipsis) {
    test::TempDir dir;
    pdf::Document doc;
    for (int i = 0; i < 12; ++i) doc.pages.push_back(pdf::text_page({"Folha " + std::to_string(i + 1)}));
    const fs::path path = dir / "doze.pdf";
    pdf::write_pdf(doc, path);
    Log log;
    extract_text_from_pdf_with_ocr(path, log.fn(), true, [] { return true; });
    EXPECT_TRUE(log.has("INFO", "Detectadas 12 de 12 páginas para OCR (páginas: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]...)"));
}

TEST(Extraction, NativeTextOnlyWhenOcrIsOff) {
    test::TempDir dir;
    pdf::Document doc;
    doc.pages.push_back(pdf::text_page({"Poder Judiciário", "Decisão interlocutória: defiro a tutela."}));
    doc.pages.push_back(pdf::text_page({}));
    const fs::path path = dir / "nativo.pdf";
    pdf::write_pdf(doc, path);
    Log log;
    // With OCR off (third argument false), nothing at all is logged and a page with no text yields
    // an empty string.
    const ExtractionRecord rec = extract_text_from_pdf_with_ocr(path, log.fn(), false);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(rec.total_pages, 2);
    ASSERT_EQ(rec.pages_text.size(), 2u);
    EXPECT_EQ(std::string(_strip_text(rec.pages_text[0])), "Poder Judiciário\nDecisão interlocutória: defiro a tutela.");
    EXPECT_EQ(std::string(_strip_text(rec.pages_text[1])), "");
    EXPECT_EQ(rec.ocr_count, 0);
    EXPECT_TRUE(rec.pages_with_ocr.empty());
    ASSERT_EQ(rec.timings_ms.count("extract_total"), 1u);
    EXPECT_GE(rec.timings_ms.at("extract_total"), 0.0);

    // ocr_details serialises as an empty array rather than being left out, and no "anonimizacao"
    // key is added.
    const auto j = to_json(rec);
    EXPECT_EQ(j["total_pages"], 2);
    EXPECT_EQ(j["ocr_details"], nlohmann::ordered_json::array());
    EXPECT_FALSE(j.contains("anonimizacao"));
}

TEST(Extraction, TextPagesNeedNoOcr) {
    test::TempDir dir;
    const fs::path path = dir / "texto.pdf";
    pdf::write_pdf(pdf::document_of({pdf::text_page({"Sentença proferida nos autos do processo em epígrafe, com "
                                                     "resolução do mérito."})}),
                   path);
    Log log;
    // The recognition counter is read before and after the call: if it is unchanged, no OCR engine
    // run started.
    const long long runs_before = _ocr_recognitions_run();
    const ExtractionRecord rec = extract_text_from_pdf_with_ocr(path, log.fn());
    EXPECT_EQ(_ocr_recognitions_run(), runs_before);
    EXPECT_EQ(rec.ocr_count, 0);
    EXPECT_TRUE(log.has("INFO", "Nenhuma página precisa de OCR (1 páginas com texto extraível)"));
}

TEST(Extraction, DamagedPdfThrows) {
    test::TempDir dir;
    const fs::path path = dir / "quebrado.pdf";
    test::write_file(path, "%PDF-1.4\nnada aqui\n");
    // A file with a PDF header but no readable body, and a file that does not exist, both raise
    // PdfReadError.
    EXPECT_THROW(extract_text_from_pdf_with_ocr(path), PdfReadError);
    EXPECT_THROW(extract_text_from_pdf_with_ocr(dir / "inexistente.pdf"), PdfReadError);
}

// ---------------------------------------------------------- OCR results

TEST(OcrMerge, ConfidenceAndNativeTextDecide) {
    // The cases imply these rules. A confidence below 40 with usable native text keeps both texts,
    // joined by the OCR marker. A confidence of 40 or more replaces the native text. So does
    // native text that is too short ("curto") or garbage, whatever the confidence. A confidence of
    // -1 counts as unknown and keeps both. The native part appears trimmed.
    struct Case {
        const char* name;
        std::string native;
        double confidence;
        std::string want;
    };
    const std::string n25 = "Texto nativo com 25 letra";
    const std::vector<Case> cases = {
        {"39.9 keeps both", "  " + n25 + " \n", 39.9, n25 + "\n\n[OCR extraído da página]\nTexto OCR"},
        {"40.0 gives OCR alone", n25, 40.0, "Texto OCR"},
        {"short native text", "curto", 10.0, "Texto OCR"},
        {"no confidence keeps both", n25, -1.0, n25 + "\n\n[OCR extraído da página]\nTexto OCR"},
        {"garbage native", "/1/2/3/4/5/6/7/8/9/10/11" + repeat_to("abcdef ", 36), 5.0, "Texto OCR"},
    };
    for (const auto& c : cases) EXPECT_EQ(_merge_ocr_text(c.native, {"Texto OCR", c.confidence}), c.want) << c.name;
}

TEST(OcrMerge, SecondPassRule) {
    struct Case {
        const char* name;
        OcrResult first, second;
        bool needs_second, take_second;
    };
    // The second-pass cases show this. A first result with confidence 44 needs another pass; 45
    // does not. An empty first result always needs one. A non-empty result with confidence -1 does
    // not. _prefer_second_pass is checked on its own: it takes the second result only when it is
    // non-empty and scores higher, so 10 beats -1.
    const std::vector<Case> cases = {
        {"44 then 50", {"a", 44}, {"b", 50}, true, true},
        {"44 then 43", {"a", 44}, {"b", 43}, true, false},
        {"45 needs no second pass", {"a", 45}, {"b", 90}, false, true},
        {"empty first", {"", -1}, {"b", 20}, true, true},
        {"empty second", {"", -1}, {"", -1}, true, false},
        {"first without confidence", {"a", -1}, {"b", 10}, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_needs_second_pass(c.first), c.needs_second) << c.name;
        EXPECT_EQ(_prefer_second_pass(c.first, c.second), c.take_second) << c.name;
    }
}

TEST(OcrWordData, WordsGroupedByLineWithMeanConfidence) {
    OcrWordData data;
    data.text = {"", "Poder", "Judiciário", "  ", "São", "Paulo", "Tribunal", "extra"};
    // Only the first seven entries line up with conf, and they are the only ones read. The blank
    // words ("" and "  ") are dropped even with confidence 95. "Paulo" ("x") and "Tribunal" (-1)
    // are kept as text but left out of the mean.
    data.conf = {"-1", "90", "80.5", "95", "70", "x", "-1"};  // "extra" has no confidence entry: not read
    data.block_num = {1, 1, 1, 1, 2, 2, 1};
    data.par_num = {1, 1, 1, 1, 1, 1, 1};
    data.line_num = {1, 1, 1, 1, 1, 1, 2};
    const OcrResult r = _extract_text_and_conf_from_ocr_data(data);
    EXPECT_EQ(r.text, "Poder Judiciário\nTribunal\nSão Paulo");
    EXPECT_DOUBLE_EQ(r.confidence, (90 + 80.5 + 70) / 3.0);

    // Missing block and paragraph numbers count as 0; a missing line number
    // is the element's position.
    OcrWordData sparse;
    sparse.text = {"um", "dois", "tres"};
    sparse.conf = {"-1", "-1", "-1"};
    // With no valid confidence at all, the result is -1, not 0.
    const OcrResult s = _extract_text_and_conf_from_ocr_data(sparse);
    EXPECT_EQ(s.text, "um\ndois\ntres");
    EXPECT_EQ(s.confidence, -1.0);

    EXPECT_EQ(_extract_text_and_conf_from_ocr_data({}).text, "");
}

TEST(OcrWordData, ConfidenceParsing) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"96.5", 96.5}, {"-1", -1.0}, {" 42 ", 42.0}, {"abc", -1.0}, {"", -1.0}, {"nan", -1.0}, {"12x", -1.0}};
    // Surrounding spaces are trimmed. Any text that is not wholly a number, including empty text
    // and "nan", gives -1.
    for (const auto& [text, want] : cases) EXPECT_EQ(_parse_ocr_conf(text), want) << text;
}

// ---------------------------------------------------------------- cache

TEST(FingerprintCache, SameImageSameFingerprint) {
    // Same size and parameters with a different last argument must give different pixels, so the
    // fingerprints must differ.
    const auto a = pdf::noise_image(800, 1100, 1, 1);
    auto b = a;
    const auto c = pdf::noise_image(800, 1100, 1, 2);
    const std::string fa = _ocr_image_fingerprint(a);
    // The fingerprint is 40 lowercase hexadecimal characters.
    EXPECT_EQ(fa.size(), 40u);
    EXPECT_EQ(fa.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(_ocr_image_fingerprint(b), fa);
    EXPECT_NE(_ocr_image_fingerprint(c), fa);
    // An RGB image with equal channels reduces to the same grey image.
    RasterImage rgb{a.width, a.height, 3, {}};
    for (unsigned char v : a.pixels) rgb.pixels.insert(rgb.pixels.end(), {v, v, v});
    EXPECT_EQ(_ocr_image_fingerprint(rgb), fa);
    // Images that cannot be converted never match anything.
    const RasterImage empty;
    // Two fingerprints of the same empty image differ, so such an image can never be served from
    // the cache.
    EXPECT_NE(_ocr_image_fingerprint(empty), _ocr_image_fingerprint(empty));
}

TEST(FingerprintCache, FirstInFirstOutAtThreeHundred) {
    auto key = [](const std::string& tag, int i) { return tag + std::to_string(i); };
    // The cache is shared across the process. The size checks below hold only if it is empty when
    // this test starts.
    _ocr_fingerprint_cache_put("alvo", "texto do alvo", 88.0);
    for (int i = 0; i < 298; ++i) _ocr_fingerprint_cache_put(key("outro", i), "x", 50.0);
    // Reads and rewrites do not move the entry.
    ASSERT_TRUE(_ocr_fingerprint_cache_get("alvo").has_value());
    // Rewriting an existing key neither adds an entry nor renews its place, so the size stays 1 +
    // 298 = 299.
    _ocr_fingerprint_cache_put("alvo", "texto do alvo", 88.0);
    EXPECT_EQ(_ocr_fingerprint_cache_size(), 299u);
    _ocr_fingerprint_cache_put("ultimo", "y", 10.0);
    EXPECT_EQ(_ocr_fingerprint_cache_size(), 300u);
    const auto hit = _ocr_fingerprint_cache_get("alvo");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->text, "texto do alvo");
    EXPECT_EQ(hit->confidence, 88.0);
    // The 301st distinct entry evicts the oldest: "alvo".
    _ocr_fingerprint_cache_put("novo", "z", 10.0);
    EXPECT_EQ(_ocr_fingerprint_cache_size(), 300u);
    EXPECT_FALSE(_ocr_fingerprint_cache_get("alvo").has_value());
    EXPECT_TRUE(_ocr_fingerprint_cache_get(key("outro", 0)).has_value());
    _ocr_fingerprint_cache_put("mais um", "w", 10.0);
    EXPECT_FALSE(_ocr_fingerprint_cache_get(key("outro", 0)).has_value());
}

}  // namespace
}  // namespace kestrovan::postprocess
