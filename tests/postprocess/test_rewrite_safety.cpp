// Rewriting the user's case file in place safely: the new file reaches the
// disk before it takes the case file's name, a damaged file is never
// rewritten, a cropped file is never cropped again, and an image that
// declares gigabytes of pixels is never decoded.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "backend/common/fs_util.h"
#include "backend/postprocess/pdf_compress.h"
#include "backend/postprocess/pdf_crop.h"
#include "backend/postprocess/pdf_images.h"
#include "tests/support/child_process.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_support.h"

namespace kestrovan::postprocess {
namespace {

namespace fs = std::filesystem;
namespace pdf = kestrovan::test::pdf;
using LogLines = std::vector<std::pair<std::string, std::string>>;
using Box = std::array<double, 4>;

LogFn collect(LogLines& lines) {
    return [&lines](std::string_view lvl, std::string_view msg) { lines.emplace_back(lvl, msg); };
}

bool has_level(const LogLines& lines, std::string_view lvl) {
    for (const auto& [l, m] : lines) {
        if (l == lvl) return true;
    }
    return false;
}

// A case file both operations change: two text pages and a large, finely
// encoded JPEG that recompression at quality 85 makes smaller.
pdf::Document case_file() {
    pdf::Document doc = pdf::document_of({pdf::text_page({"Autos do processo 0001234-56.2024.8.26.0100"}),
                                          pdf::text_page({"Sentença", "Julgo procedente o pedido."})});
    doc.images.push_back(pdf::jpeg_image(pdf::noise_image(700, 700, 1, 7), 97));
    doc.pages[1].images.push_back({0, 50, 50, 300, 300, false});
    doc.title = "Autos";
    return doc;
}

std::vector<Box> media_boxes(const fs::path& path) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(path.string().c_str());
    std::vector<Box> out;
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
        QPDFObjectHandle b = page.getAttribute("/MediaBox", false);
        Box box{};
        for (int i = 0; i < 4; ++i) box[static_cast<std::size_t>(i)] = b.getArrayItem(i).getNumericValue();
        out.push_back(box);
    }
    return out;
}

// ------------------------------------------------------------ durable rewrite

// What the flush observer saw: each flushed file, with the case file's
// content at that moment (still the old one when the flush comes first).
struct FlushRecord {
    fs::path flushed;
    std::uintmax_t flushed_size = 0;
    std::string case_file_then;
};
std::mutex g_flush_mutex;
std::vector<FlushRecord> g_flushes;
fs::path g_case_file;

void record_flush(const fs::path& path) {
    std::lock_guard lock(g_flush_mutex);
    std::error_code ec;
    g_flushes.push_back({path, fs::file_size(path, ec), test::read_file(g_case_file)});
}

TEST(DurableRewrite, TheNewFileIsFlushedToDiskBeforeItReplacesTheCaseFile) {
    using Operation = std::function<void(const fs::path&)>;
    const std::vector<std::pair<const char*, Operation>> operations = {
        {"crop", [](const fs::path& p) { cortar_assinatura_pdf(p); }},
        {"compress", [](const fs::path& p) { comprimir_pdf(p); }},
    };
    for (const auto& [name, run] : operations) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const fs::path path = dir / "autos.pdf";
        pdf::write_pdf(case_file(), path);
        const std::string before = test::read_file(path);
        {
            std::lock_guard lock(g_flush_mutex);
            g_flushes.clear();
            g_case_file = path;
        }
        set_flush_observer_for_tests(record_flush);
        run(path);
        set_flush_observer_for_tests(nullptr);

        const std::string after = test::read_file(path);
        ASSERT_NE(after, before) << "the operation must have rewritten the file";
        std::lock_guard lock(g_flush_mutex);
        ASSERT_EQ(g_flushes.size(), 1u);
        EXPECT_EQ(g_flushes[0].flushed, dir / "autos.tmp.pdf");
        // Flushed complete, while the case file still held its old content.
        EXPECT_EQ(g_flushes[0].flushed_size, after.size());
        EXPECT_EQ(g_flushes[0].case_file_then, before);
    }
}

// ------------------------------------------------------------ damaged files

TEST(DamagedPdf, ARecoveredFileIsLeftUntouchedWithAWarningNamingIt) {
    test::TempDir dir;
    const fs::path good = dir / "inteiro.pdf";
    pdf::write_pdf(case_file(), good);
    const std::string damaged_bytes = pdf::damaged_copy(test::read_file(good));
    {
        // The fixture is the kind of damage a reader repairs silently: qpdf
        // opens it, with warnings.
        test::write_file(dir / "sonda.pdf", damaged_bytes);
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile((dir / "sonda.pdf").string().c_str());
        ASSERT_TRUE(q.anyWarnings());
        ASSERT_EQ(QPDFPageDocumentHelper(q).getAllPages().size(), 2u);
    }
    using Operation = std::function<fs::path(const fs::path&, const LogFn&, RewriteOutcome*)>;
    const std::vector<std::pair<const char*, Operation>> operations = {
        {"crop",
         [](const fs::path& p, const LogFn& log, RewriteOutcome* o) {
             return cortar_assinatura_pdf(p, std::nullopt, MARGEM_ASSINATURA_MM, log, o);
         }},
        {"compress",
         [](const fs::path& p, const LogFn& log, RewriteOutcome* o) {
             return comprimir_pdf(p, std::nullopt, "alta", log, o);
         }},
    };
    for (const auto& [name, run] : operations) {
        SCOPED_TRACE(name);
        const fs::path path = dir / "danificado.pdf";
        test::write_file(path, damaged_bytes);
        LogLines lines;
        RewriteOutcome outcome = RewriteOutcome::rewritten;
        EXPECT_EQ(run(path, collect(lines), &outcome), path);
        EXPECT_EQ(outcome, RewriteOutcome::damaged);
        EXPECT_EQ(test::read_file(path), damaged_bytes);
        EXPECT_FALSE(fs::exists(dir / "danificado.tmp.pdf"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], (std::pair<std::string, std::string>{"WARNING", _damaged_pdf_warning("danificado.pdf")}));
        EXPECT_NE(lines[1].second.find("danificado.pdf"), std::string::npos);

        // The same content whole is rewritten as asked.
        const fs::path whole = dir / "inteiro_copia.pdf";
        fs::copy_file(good, whole, fs::copy_options::overwrite_existing);
        LogLines good_lines;
        run(whole, collect(good_lines), &outcome);
        EXPECT_EQ(outcome, RewriteOutcome::rewritten);
        EXPECT_FALSE(has_level(good_lines, "WARNING"));
    }
}

// ------------------------------------------------------------ crop once

TEST(CropOnce, CroppingTwiceGivesTheSameBoxes) {
    test::TempDir dir;
    const fs::path path = dir / "autos.pdf";
    pdf::write_pdf(case_file(), path);
    const std::vector<Box> original = media_boxes(path);

    RewriteOutcome outcome = RewriteOutcome::failed;
    cortar_assinatura_pdf(path, std::nullopt, MARGEM_ASSINATURA_MM, {}, &outcome);
    ASSERT_EQ(outcome, RewriteOutcome::rewritten);
    const std::vector<Box> once = media_boxes(path);
    ASSERT_EQ(once.size(), original.size());
    EXPECT_DOUBLE_EQ(once[0][2], original[0][2] - MARGEM_ASSINATURA_MM * POINTS_PER_MM);
    const std::string cropped_bytes = test::read_file(path);

    // Downloaded again or processed again: the file is left as it is.
    LogLines lines;
    EXPECT_EQ(cortar_assinatura_pdf(path, std::nullopt, MARGEM_ASSINATURA_MM, collect(lines), &outcome), path);
    EXPECT_EQ(outcome, RewriteOutcome::unchanged);
    EXPECT_EQ(media_boxes(path), once);
    EXPECT_EQ(test::read_file(path), cropped_bytes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], (std::pair<std::string, std::string>{"INFO", "Assinatura já cortada anteriormente: autos.pdf"}));

    // The mark survives compression, and the document's own information stays.
    comprimir_pdf(path, std::nullopt, "alta", {}, &outcome);
    ASSERT_EQ(outcome, RewriteOutcome::rewritten);
    cortar_assinatura_pdf(path, std::nullopt, MARGEM_ASSINATURA_MM, {}, &outcome);
    EXPECT_EQ(outcome, RewriteOutcome::unchanged);
    EXPECT_EQ(media_boxes(path), once);
    QPDF q;
    q.processFile(path.string().c_str());
    QPDFObjectHandle info = q.getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey(CROP_MARK_KEY).getUTF8Value(), "8.0 mm");
    EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Autos");
}

// ------------------------------------------------------------ image decoding cap

// A JPEG of real data whose header declares 20000 x 20000 RGB pixels (1.2
// GB decoded), with more than the 50000 bytes that make an image worth
// recompressing.
std::string jpeg_declaring_giant_size() {
    pdf::Image small = pdf::jpeg_image(pdf::noise_image(300, 300, 3, 11), 95);
    return pdf::jpeg_declaring(small.data, 20000, 20000);
}

// Runs compression on a PDF holding `giant` (with `giant_dict_size` as its
// /Width and /Height) and an ordinary large JPEG in a child process; the
// child's exit code says what went wrong (0: the giant image left alone with
// its WARNING, the ordinary one recompressed).
test::ChildResult compress_in_child(const fs::path& path, int giant_dict_size) {
    pdf::Document doc = pdf::document_of({pdf::text_page({"Laudo com fotografias"}), pdf::text_page({"Anexo"})});
    pdf::Image giant;
    giant.width = giant_dict_size;
    giant.height = giant_dict_size;
    giant.colour_space = "/DeviceRGB";
    giant.filter = "/DCTDecode";
    giant.data = jpeg_declaring_giant_size();
    doc.images.push_back(giant);
    doc.images.push_back(pdf::jpeg_image(pdf::noise_image(700, 700, 1, 3), 97));
    doc.pages[0].images.push_back({0, 50, 300, 400, 400, false});
    doc.pages[1].images.push_back({1, 50, 300, 400, 400, false});
    pdf::write_pdf(doc, path);
    return test::run_in_child(
        [&] {
            LogLines lines;
            RewriteOutcome outcome = RewriteOutcome::failed;
            comprimir_pdf(path, std::nullopt, "alta", collect(lines), &outcome);
            if (outcome != RewriteOutcome::rewritten) return 1;
            bool warned = false;
            for (const auto& [lvl, msg] : lines) {
                if (lvl == "WARNING" && msg.find("Imagem /Im0 da página 1 de gigante.pdf não foi recomprimida") == 0)
                    warned = true;
            }
            if (!warned) return 2;
            bool one_replaced = false;
            for (const auto& [lvl, msg] : lines) one_replaced = one_replaced || msg == "Imagens recomprimidas: 1";
            return one_replaced ? 0 : 3;
        },
        std::chrono::seconds(300));
}

TEST(ImageDecodingCap, AJpegDeclaringGigapixelsIsNeverDecoded) {
    // Declared by the image dictionary and by the JPEG itself, or by the
    // JPEG alone (the dictionary claiming an ordinary size).
    for (const int dict_size : {20000, 300}) {
        SCOPED_TRACE(dict_size);
        test::TempDir dir;
        const test::ChildResult r = compress_in_child(dir / "gigante.pdf", dict_size);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << "1: not rewritten, 2: no warning naming the image, 3: the other image untouched";
        EXPECT_LT(r.peak_rss_kb, test::ONE_GIGABYTE_KB);
    std::printf("peak_rss_kb=%ld\n", r.peak_rss_kb);
    }
}

TEST(ImageDecodingCap, TheDecoderRefusesBeforeAllocating) {
    std::string error;
    EXPECT_FALSE(_decode_jpeg(jpeg_declaring_giant_size(), &error).has_value());
    EXPECT_EQ(error, "JPEG declara mais pixels que o limite de decodificação");
    // Under a cap of its real size the same data decodes.
    const pdf::Image small = pdf::jpeg_image(pdf::noise_image(300, 300, 3, 11), 95);
    EXPECT_TRUE(_decode_jpeg(small.data, nullptr, 300ull * 300 * 3).has_value());
    EXPECT_FALSE(_decode_jpeg(small.data, nullptr, 300ull * 300 * 3 - 1).has_value());
}

}  // namespace
}  // namespace kestrovan::postprocess
