// Signature strip crop: page boxes after a real write and reopen, the log
// lines, output paths, damaged and signed files.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "backend/postprocess/pdf_crop.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_support.h"

namespace kestrovan::postprocess {
namespace {

namespace fs = std::filesystem;
namespace pdf = kestrovan::test::pdf;
using Box = std::array<double, 4>;
using LogLines = std::vector<std::pair<std::string, std::string>>;

// Same collecting logger; lines is held by reference and must outlive it.
LogFn collect(LogLines& lines) {
    return [&lines](std::string_view lvl, std::string_view msg) { lines.emplace_back(lvl, msg); };
}

// The boxes written on the page itself (not inherited).
struct PageBoxes {
    // Each is empty when the page dictionary itself lacks the key or holds no four-element array.
    // A box inherited from a /Pages node does not count.
    std::optional<Box> media;
    std::optional<Box> crop;
};

std::optional<Box> own_box(QPDFObjectHandle page, const char* key) {
    QPDFObjectHandle b = page.getKey(key);
    if (!b.isArray() || b.getArrayNItems() != 4) return std::nullopt;
    Box out{};
    // getNumericValue accepts integers and reals alike, so 842 and 572.32… read the same way.
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = b.getArrayItem(i).getNumericValue();
    return out;
}

std::vector<PageBoxes> read_boxes(const fs::path& path) {
    // A fresh QPDF per call, so the boxes checked are the ones written to disk.
    QPDF q;
    q.processFile(path.string().c_str());
    std::vector<PageBoxes> out;
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
        out.push_back({own_box(page.getObjectHandle(), "/MediaBox"), own_box(page.getObjectHandle(), "/CropBox")});
    }
    return out;
}

// 8 mm in points is 8 x 72 / 25.4 = 22.677…, so an A4 width of 595 becomes 572.3228346456693, the
// value asserted exactly below.
const double CUT_A4 = 595.0 - 8.0 * 72.0 / 25.4;

TEST(CropBoxes, EachPageShapeGetsItsRightEdgeCut) {
    struct Case {
        const char* name;
        std::optional<Box> media;
        std::optional<Box> crop;
        int rotate;
        Box want_media;
        Box want_crop;
    };
    // The crop box takes the cut as its right edge and the media box top as its top even when it
    // was smaller, so {10, 20, 500, 700} becomes {10, 20, CUT_A4, 842}. Reversed corners come back
    // as lower-left then upper-right, and a non-zero origin keeps its y range.
    const std::vector<Case> cases = {
        {"a4 without crop box", Box{0, 0, 595, 842}, std::nullopt, 0, {0, 0, CUT_A4, 842}, {0, 0, CUT_A4, 842}},
        {"crop box smaller than the page", Box{0, 0, 595, 842}, Box{10, 20, 500, 700}, 0, {0, 0, CUT_A4, 842},
         {10, 20, CUT_A4, 842}},
        {"reversed corners", Box{595, 842, 0, 0}, std::nullopt, 0, {0, 0, CUT_A4, 842}, {0, 0, CUT_A4, 842}},
        {"origin not at zero", Box{0, 100, 595, 942}, std::nullopt, 0, {0, 100, CUT_A4, 942},
         {0, 100, CUT_A4, 942}},
        // The rotation is not taken into account: the unrotated right edge is cut.
        {"rotated page", Box{0, 0, 595, 842}, std::nullopt, 90, {0, 0, CUT_A4, 842}, {0, 0, CUT_A4, 842}},
    };
    test::TempDir dir;
    pdf::Document doc;
    // All cases share one document, one page each, so page i of the result matches case i.
    for (const auto& c : cases) {
        pdf::Page page = pdf::text_page({c.name});
        page.media_box = c.media;
        page.crop_box = c.crop;
        page.rotate = c.rotate;
        doc.pages.push_back(page);
    }
    const fs::path path = dir / "boxes.pdf";
    pdf::write_pdf(doc, path);

    // In place, the input path is returned.
    EXPECT_EQ(cortar_assinatura_pdf(path), path);
    const auto boxes = read_boxes(path);
    ASSERT_EQ(boxes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(boxes[i].media.has_value());
        ASSERT_TRUE(boxes[i].crop.has_value());
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_DOUBLE_EQ((*boxes[i].media)[k], cases[i].want_media[k]) << "media " << k;
            EXPECT_DOUBLE_EQ((*boxes[i].crop)[k], cases[i].want_crop[k]) << "crop " << k;
        }
    }
}

TEST(CropBoxes, A4WidthIsWrittenWithFullPrecision) {
    test::TempDir dir;
    const fs::path path = dir / "a4.pdf";
    pdf::write_pdf(pdf::document_of({pdf::text_page({"Página única"})}), path);
    cortar_assinatura_pdf(path);
    const auto boxes = read_boxes(path);
    ASSERT_EQ(boxes.size(), 1u);
    // EXPECT_EQ rather than a tolerance: the width must survive writing and reopening without
    // rounding.
    EXPECT_EQ((*boxes[0].media)[2], 572.3228346456693);
    EXPECT_EQ((*boxes[0].crop)[2], 572.3228346456693);
    EXPECT_EQ((*boxes[0].media)[3], 842.0);
}

TEST(CropBoxes, InheritedMediaBoxIsCopiedToEveryPageAndCut) {
    test::TempDir dir;
    pdf::Document doc;
    doc.inherited_media_box = Box{0, 0, 612, 792};
    for (int i = 0; i < 2; ++i) {
        pdf::Page page = pdf::text_page({"Folha " + std::to_string(i + 1)});
        page.media_box.reset();
        doc.pages.push_back(page);
    }
    const fs::path path = dir / "inherited.pdf";
    pdf::write_pdf(doc, path);
    ASSERT_FALSE(read_boxes(path)[0].media.has_value());  // really inherited before the crop

    cortar_assinatura_pdf(path);
    // After the crop each page carries its own media box, cut from the inherited 612 x 792, and a
    // crop box with the same right edge.
    for (const auto& b : read_boxes(path)) {
        ASSERT_TRUE(b.media.has_value());
        EXPECT_DOUBLE_EQ((*b.media)[2], 612.0 - 8.0 * 72.0 / 25.4);
        EXPECT_DOUBLE_EQ((*b.media)[3], 792.0);
        EXPECT_DOUBLE_EQ((*b.crop)[2], (*b.media)[2]);
    }
}

TEST(CropRun, LogsAndReturnsTheOutputAndCropsOnlyOnce) {
    test::TempDir dir;
    const fs::path input = dir / "autos.pdf";
    pdf::write_pdf(pdf::document_of({pdf::text_page({"Autos do processo"})}), input);
    const std::string before = test::read_file(input);

    LogLines lines;
    const fs::path out = dir / "saida" / "cortado.pdf";
    fs::create_directories(out.parent_path());
    // The output goes to a folder created beforehand and its path is returned; the margin is
    // logged with one decimal.
    EXPECT_EQ(cortar_assinatura_pdf(input, out, 10.0, collect(lines)), out);
    EXPECT_EQ(test::read_file(input), before);  // the input is untouched
    EXPECT_FALSE(fs::exists(dir / "autos.tmp.pdf"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{"INFO", "Cortando assinatura do PDF: autos.pdf (10.0mm)"}));
    EXPECT_EQ(lines[1], (std::pair<std::string, std::string>{"SUCCESS", "Assinatura cortada: cortado.pdf"}));
    EXPECT_NEAR((*read_boxes(out)[0].media)[2], 595.0 - 10.0 * 72.0 / 25.4, 1e-9);

    // In place, twice: the second call finds the file marked and leaves it.
    lines.clear();
    EXPECT_EQ(cortar_assinatura_pdf(input, std::nullopt, MARGEM_ASSINATURA_MM, collect(lines)), input);
    EXPECT_EQ(lines.front().second, "Cortando assinatura do PDF: autos.pdf (8.0mm)");
    cortar_assinatura_pdf(input);
    // The width shows one 8 mm cut (595 - 22.68), not two, after the two in-place calls.
    EXPECT_NEAR((*read_boxes(input)[0].media)[2], 595.0 - 8.0 * 72.0 / 25.4, 1e-9);
    EXPECT_FALSE(fs::exists(dir / "autos.tmp.pdf"));
}

TEST(CropRun, DamagedPdfIsLeftUntouchedWithAnErrorLine) {
    test::TempDir dir;
    const fs::path path = dir / "quebrado.pdf";
    // Only a header line, with no objects and no trailer.
    const std::string junk = "%PDF-1.7\nnot really a pdf, no objects and no trailer\n";
    test::write_file(path, junk);
    LogLines lines;
    EXPECT_EQ(cortar_assinatura_pdf(path, std::nullopt, 8.0, collect(lines)), path);
    EXPECT_EQ(test::read_file(path), junk);
    EXPECT_FALSE(fs::exists(dir / "quebrado.tmp.pdf"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].first, "ERROR");
    // rfind at 0 means the message starts with the prefix; the rest varies.
    EXPECT_EQ(lines[1].second.rfind("Erro ao cortar assinatura: ", 0), 0u) << lines[1].second;
}

TEST(CropRun, SignedPdfIsWarnedAboutThenCropped) {
    test::TempDir dir;
    const fs::path path = dir / "assinado.pdf";
    pdf::write_pdf(pdf::document_of({pdf::text_page({"Documento assinado"})}, true), path);
    LogLines lines;
    cortar_assinatura_pdf(path, std::nullopt, 8.0, collect(lines));
    // Start line, signature warning, then success: a signed file is still cropped to CUT_A4.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].first, "WARNING");
    EXPECT_EQ(lines[1].second, "PDF com assinatura digital: assinado.pdf. Reescrever o arquivo invalida a assinatura.");
    EXPECT_EQ(lines[2].first, "SUCCESS");
    EXPECT_DOUBLE_EQ((*read_boxes(path)[0].media)[2], CUT_A4);

    // An unsigned file gets no such warning.
    const fs::path plain = dir / "simples.pdf";
    pdf::write_pdf(pdf::document_of({pdf::text_page({"Documento simples"})}), plain);
    lines.clear();
    cortar_assinatura_pdf(plain, std::nullopt, 8.0, collect(lines));
    for (const auto& [lvl, msg] : lines) EXPECT_NE(lvl, "WARNING") << msg;
}

}  // namespace
}  // namespace kestrovan::postprocess
