// Compression: which images are re-encoded (a table over real image streams),
// the quality reaching the encoder, keeping the result only when smaller, and
// damaged or signed files.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "backend/postprocess/pdf_compress.h"
#include "backend/postprocess/pdf_images.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_support.h"

namespace kestrovan::postprocess {
namespace {

namespace fs = std::filesystem;
namespace pdf = kestrovan::test::pdf;
using LogLines = std::vector<std::pair<std::string, std::string>>;

// Returns a logger that appends each (level, message) pair to lines; it holds lines by reference,
// so lines must outlive every call made through it.
LogFn collect(LogLines& lines) {
    return [&lines](std::string_view lvl, std::string_view msg) { lines.emplace_back(lvl, msg); };
}

// The first luminance quantisation value of a JPEG: 5 at quality 85, 13 at
// 60, 20 at 40 with libjpeg's standard tables.
int first_quant_value(const std::string& jpeg) {
    // Only the header is read, which is enough to fill the quantisation tables. Table 0 is the
    // luminance table, and -1 comes back when the header defined none. This is how the tests tell
    // which quality the encoder used without decoding any pixels.
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    const int q = cinfo.quant_tbl_ptrs[0] ? cinfo.quant_tbl_ptrs[0]->quantval[0] : -1;
    jpeg_destroy_decompress(&cinfo);
    return q;
}

// getRawStreamData returns the stored bytes with no filter undone. Equal results therefore mean
// the stream was not rewritten, and sizes compare the encoded data the file actually holds.
std::string stream_raw(QPDFObjectHandle stream) {
    auto buf = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

TEST(ImageEligibility, EachKindOfImageGetsItsOutcome) {
    // 300 x 300 noise barely compresses, so a JPEG of it at quality 100 is large and, per the
    // table below, shrinks by more than 10% when re-encoded at 85.
    const auto noisy_grey = pdf::noise_image(300, 300, 1, 7);
    const auto noisy_rgb = pdf::noise_image(300, 300, 3, 8);
    struct Case {
        const char* name;
        pdf::Image image;
        ImageOutcome want;
    };
    // with and colour take the image by value and return a changed copy, so each table entry
    // starts from its own fixture image.
    auto with = [](pdf::Image img, const std::string& key, const std::string& value) {
        img.extra[key] = value;
        return img;
    };
    auto colour = [](pdf::Image img, const std::string& cs) {
        img.colour_space = cs;
        return img;
    };
    // The JPEG bytes are given to raw_image as a 1-pixel-high, single-channel image whose width is
    // the byte count. The deflated samples then decode back to exactly the JPEG. Only that data
    // and the two-filter array are kept, on the original JPEG image.
    pdf::Image flate_jpeg = pdf::jpeg_image(noisy_rgb, 100);
    {
        // The same JPEG wrapped in Flate: [/FlateDecode /DCTDecode].
        auto deflated = pdf::raw_image(
            {static_cast<int>(flate_jpeg.data.size()), 1, 1,
             std::vector<unsigned char>(flate_jpeg.data.begin(), flate_jpeg.data.end())},
            true);
        flate_jpeg.data = deflated.data;
        flate_jpeg.filter = "[/FlateDecode /DCTDecode]";
    }
    // A JPEG already at 85 is expected to give no_gain when re-encoded at the same 85. A side of
    // 299 is enough to reject the 299 x 2000 image even though its other side and its data are
    // large, while the 300 x 300 entries pass. A smooth gradient compresses too well to reach the
    // data threshold. Raw samples behind /DCTDecode fail to decode and are reported as unreadable
    // rather than thrown.
    const std::vector<Case> cases = {
        {"rgb jpeg at quality 100", pdf::jpeg_image(noisy_rgb, 100), ImageOutcome::replaced},
        {"grey jpeg at quality 100", pdf::jpeg_image(noisy_grey, 100), ImageOutcome::replaced},
        {"jpeg already at quality 85", pdf::jpeg_image(noisy_rgb, 85), ImageOutcome::no_gain},
        {"299 x 2000 jpeg", pdf::jpeg_image(pdf::noise_image(299, 2000, 1), 100), ImageOutcome::too_small},
        {"small jpeg data", pdf::jpeg_image(pdf::gradient_image(400, 400), 90), ImageOutcome::too_little_data},
        {"flate samples", pdf::raw_image(noisy_grey, true), ImageOutcome::not_jpeg},
        {"raw samples", pdf::raw_image(noisy_rgb, false), ImageOutcome::not_jpeg},
        {"jpeg 2000", with(colour(pdf::jpeg_image(noisy_rgb, 100), "/DeviceRGB"), "/Filter", "/JPXDecode"),
         ImageOutcome::jpeg2000},
        {"stencil mask", with(pdf::jpeg_image(noisy_grey, 100), "/ImageMask", "true"),
         ImageOutcome::unsafe_to_reencode},
        {"colour-key mask", with(pdf::jpeg_image(noisy_grey, 100), "/Mask", "[0 10]"),
         ImageOutcome::unsafe_to_reencode},
        {"cmyk colour space", colour(pdf::jpeg_image(noisy_rgb, 100), "/DeviceCMYK"),
         ImageOutcome::unsafe_to_reencode},
        {"indexed colour space", colour(pdf::jpeg_image(noisy_grey, 100), "[/Indexed /DeviceRGB 1 <000000FFFFFF>]"),
         ImageOutcome::unsafe_to_reencode},
        {"icc rgb", colour(pdf::jpeg_image(noisy_rgb, 100), "ICC3"), ImageOutcome::replaced},
        {"inverted grey keeps /Decode", with(pdf::jpeg_image(noisy_grey, 100), "/Decode", "[1 0]"),
         ImageOutcome::replaced},
        {"jpeg inside flate", flate_jpeg, ImageOutcome::replaced},
        {"not a jpeg behind /DCTDecode", with(pdf::raw_image(pdf::noise_image(300, 300, 1), false), "/Filter",
                                              "/DCTDecode"),
         ImageOutcome::unreadable},
    };

    test::TempDir dir;
    pdf::Document doc;
    // Each case gets its own page with one placement, so page i holds exactly image i and the loop
    // below finds it as /Im<i>.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        doc.images.push_back(cases[i].image);
        pdf::Page page;
        page.images.push_back({i, 0, 0, 300, 300, false});
        doc.pages.push_back(page);
    }
    const fs::path path = dir / "imagens.pdf";
    pdf::write_pdf(doc, path);

    QPDF q;
    q.processFile(path.string().c_str());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    ASSERT_EQ(pages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        QPDFObjectHandle image = pages[i].getObjectHandle().getKey("/Resources").getKey("/XObject").getKey(
            "/Im" + std::to_string(i));
        const std::string before = stream_raw(image);
        // Called directly at quality 85, with no file write, so each stream's outcome is seen on
        // its own.
        const ImageOutcome got = _recompress_image(image, 85);
        EXPECT_STREQ(_image_outcome_name(got), _image_outcome_name(cases[i].want));
        QPDFObjectHandle dict = image.getDict();
        // A replacement must be under 90% of the old size and plain /DCTDecode, with the wrapped
        // JPEG's Flate layer gone and /DecodeParms dropped. It must use 8 bits and name the device
        // colour space that matches the new JPEG's components, so the ICC entry ends up
        // /DeviceRGB. A first quant value of 5 confirms quality 85.
        if (got == ImageOutcome::replaced) {
            const std::string after = stream_raw(image);
            EXPECT_LT(static_cast<double>(after.size()), 0.9 * static_cast<double>(before.size()));
            EXPECT_EQ(dict.getKey("/Filter").getName(), "/DCTDecode");
            EXPECT_FALSE(dict.hasKey("/DecodeParms"));
            EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8);
            auto decoded = _decode_jpeg(after);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(dict.getKey("/ColorSpace").getName(), decoded->components == 1 ? "/DeviceGray" : "/DeviceRGB");
            EXPECT_EQ(first_quant_value(after), 5);
        } else {
            // Every other outcome leaves the stored bytes exactly as they were.
            EXPECT_EQ(stream_raw(image), before);
        }
    }
    // Entries other than the ones rewritten stay.
    QPDFObjectHandle inverted =
        pages[13].getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im13");
    // Case 13 is the inverted grey image; qpdf unparses the array with inner spaces.
    EXPECT_EQ(inverted.getDict().getKey("/Decode").unparse(), "[ 1 0 ]");
}

TEST(ImageEligibility, NewDataMustBeBelowNinetyPerCentOfTheOld) {
    struct Case {
        std::size_t old_size, new_size;
        bool replace;
    };
    // The limit is strict: 0.9 x 60000 = 54000, so 54000 is not replaced but 53999 is, and a
    // larger result such as 60001 is never kept.
    const std::vector<Case> cases = {
        {60000, 55000, false}, {60000, 54000, false}, {60000, 53999, true}, {60000, 50000, true}, {60000, 60001, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(_worth_replacing(c.new_size, c.old_size), c.replace) << c.old_size << " -> " << c.new_size;
    }
}

TEST(ImageEligibility, QualityLevelsReachTheEncoder) {
    struct Case {
        const char* qualidade;
        int quality;
        int first_quant;
    };
    // maxima and the empty string both give 85, the same as alta. Each run starts from a quality
    // 100 source, so every level shrinks it and the stored stream carries that level's quant
    // table.
    const std::vector<Case> cases = {
        {"alta", 85, 5}, {"media", 60, 13}, {"baixa", 40, 20}, {"maxima", 85, 5}, {"", 85, 5}};
    const auto pixels = pdf::noise_image(320, 320, 1, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qualidade);
        EXPECT_EQ(_jpeg_quality_for(c.qualidade), c.quality);
        test::TempDir dir;
        const fs::path path = dir / "q.pdf";
        pdf::Document doc;
        doc.images.push_back(pdf::jpeg_image(pixels, 100));
        pdf::Page page;
        page.images.push_back({0, 0, 0, 320, 320, false});
        doc.pages.push_back(page);
        pdf::write_pdf(doc, path);
        // With no output path the file is rewritten in place, so the same path is reopened below.
        comprimir_pdf(path, std::nullopt, c.qualidade);
        QPDF q;
        q.processFile(path.string().c_str());
        QPDFObjectHandle image = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey(
            "/Resources").getKey("/XObject").getKey("/Im0");
        EXPECT_EQ(first_quant_value(stream_raw(image)), c.first_quant);
    }
}

TEST(ImageEligibility, RecompressionCountsSharedImagesOnceAndSkipsFormImages) {
    test::TempDir dir;
    pdf::Document doc;
    doc.images.push_back(pdf::jpeg_image(pdf::noise_image(300, 300, 3, 1), 100));  // shared by two pages
    doc.images.push_back(pdf::jpeg_image(pdf::noise_image(300, 300, 3, 2), 100));  // only inside a form
    for (int i = 0; i < 2; ++i) {
        pdf::Page page;
        page.images.push_back({0, 0, 0, 300, 300, false});
        doc.pages.push_back(page);
    }
    doc.pages[1].images.push_back({1, 300, 0, 200, 200, true});
    const fs::path path = dir / "compartilhada.pdf";
    pdf::write_pdf(doc, path);
    QPDF q;
    q.processFile(path.string().c_str());
    // Image 0 is placed on both pages but counted once; image 1, placed only inside a form, is not
    // counted, which gives 1.
    EXPECT_EQ(_recomprimir_imagens_pdf(q, 85), 1);
}

TEST(Compression, ShrinksAFileAndKeepsItReadable) {
    test::TempDir dir;
    pdf::Document doc;
    doc.title = "Autos digitais";
    doc.images.push_back(pdf::jpeg_image(pdf::noise_image(600, 400, 3, 5), 100));
    std::vector<std::string> lines;
    // Forty lines of text give the content stream something to compress.
    for (int i = 0; i < 40; ++i) lines.push_back("Linha " + std::to_string(i) + " do despacho: intime-se a parte autora.");
    doc.pages.push_back(pdf::text_page(lines));
    doc.pages[0].images.push_back({0, 72, 72, 300, 200, false});
    const fs::path path = dir / "grande.pdf";
    pdf::write_pdf(doc, path);
    const auto original_size = fs::file_size(path);

    LogLines log;
    // In place, the returned path is the input path.
    EXPECT_EQ(comprimir_pdf(path, std::nullopt, "alta", collect(log)), path);
    const auto new_size = fs::file_size(path);
    EXPECT_LT(new_size, original_size);
    // The intermediate <stem>.tmp.pdf must not remain after the run.
    EXPECT_FALSE(fs::exists(dir / "grande.tmp.pdf"));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], (std::pair<std::string, std::string>{"INFO", "Comprimindo PDF: grande.pdf (qualidade: alta)"}));
    EXPECT_EQ(log[1], (std::pair<std::string, std::string>{"INFO", "Imagens recomprimidas: 1"}));
    EXPECT_EQ(log[2].first, "SUCCESS");
    // Sizes are in MiB (1048576 bytes) with one decimal, and the percentage is the saving relative
    // to the original. For example, 2097152 → 1572864 bytes reads 2.0MB → 1.5MB, -25.0%.
    char expected[160];
    std::snprintf(expected, sizeof expected, "PDF comprimido: grande.pdf (%.1fMB → %.1fMB, -%.1f%%)",
                  static_cast<double>(original_size) / 1048576.0, static_cast<double>(new_size) / 1048576.0,
                  100.0 * static_cast<double>(original_size - new_size) / static_cast<double>(original_size));
    EXPECT_EQ(log[2].second, expected);

    // Still a valid PDF with its text, its title and a compressed content stream.
    QPDF q;
    q.processFile(path.string().c_str());
    EXPECT_EQ(q.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Autos digitais");
    auto page = QPDFPageDocumentHelper(q).getAllPages()[0];
    EXPECT_EQ(page.getObjectHandle().getKey("/Contents").getDict().getKey("/Filter").getName(), "/FlateDecode");
    // anyWarnings stays false only if qpdf reopened the result without repairing anything.
    EXPECT_FALSE(q.anyWarnings());
}

TEST(Compression, AFileThatCannotShrinkIsLeftByteForByte) {
    test::TempDir dir;
    pdf::Document doc;
    doc.compressed = true;
    doc.pages.push_back(pdf::text_page({"Documento curto já comprimido."}));
    const fs::path path = dir / "pequeno.pdf";
    pdf::write_pdf(doc, path);
    // Make the file as small as the compressor could make it, then ask again.
    comprimir_pdf(path);
    const std::string before = test::read_file(path);

    LogLines log;
    EXPECT_EQ(comprimir_pdf(path, std::nullopt, "alta", collect(log)), path);
    // With no gain nothing is written: the bytes match, and only the start line and the
    // already-optimised line are logged.
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_FALSE(fs::exists(dir / "pequeno.tmp.pdf"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], (std::pair<std::string, std::string>{"INFO", "PDF já está otimizado: pequeno.pdf"}));

    // With an output path, nothing is written there and its path is returned.
    const fs::path out = dir / "outro.pdf";
    EXPECT_EQ(comprimir_pdf(path, out), out);
    EXPECT_FALSE(fs::exists(out));
}

TEST(Compression, DamagedFileIsLeftUntouchedWithAnErrorLine) {
    test::TempDir dir;
    const fs::path path = dir / "quebrado.pdf";
    // A header and an unterminated object with no xref or trailer, so opening it fails.
    const std::string junk = "%PDF-1.4\n1 0 obj << /Type /Catalog";
    test::write_file(path, junk);
    LogLines log;
    EXPECT_EQ(comprimir_pdf(path, std::nullopt, "alta", collect(log)), path);
    EXPECT_EQ(test::read_file(path), junk);
    EXPECT_FALSE(fs::exists(dir / "quebrado.tmp.pdf"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].first, "ERROR");
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix; the error text after
    // it is not fixed.
    EXPECT_EQ(log[1].second.rfind("Erro ao comprimir PDF: ", 0), 0u) << log[1].second;
}

TEST(Compression, SignedFileIsWarnedAbout) {
    test::TempDir dir;
    const fs::path path = dir / "assinado.pdf";
    pdf::write_pdf(pdf::document_of({pdf::text_page({"Decisão assinada digitalmente"})}, true), path);
    LogLines log;
    comprimir_pdf(path, std::nullopt, "alta", collect(log));
    // Only the first two lines are checked, since later lines depend on the compression result.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], (std::pair<std::string, std::string>{
                          "WARNING", "PDF com assinatura digital: assinado.pdf. Reescrever o arquivo invalida a assinatura."}));
}

}  // namespace
}  // namespace kestrovan::postprocess
