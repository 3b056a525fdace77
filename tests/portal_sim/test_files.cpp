// The files the simulated portal hands out are real: well-formed PDFs with
// the case number and the signature strip on every page, ZIPs whose central
// directory and CRCs check out, and playable WAV recordings.
#include <gtest/gtest.h>

#include <cstring>

#include "portal_sim/case_book.h"
#include "portal_sim/case_documents.h"
#include "portal_sim/gray_image.h"
#include "portal_sim/pdf_writer.h"
#include "portal_sim/wav_writer.h"
#include "portal_sim/zip_writer.h"
#include "tests/portal_sim/file_checks.h"

namespace kestrovan::portal_sim {
namespace {

using test::pdf_inflated_text;
using test::read_zip;

// Checks the simulator's file builders directly, with no server involved: the PDF writer and its
// text layout, the case-file builder that turns a parsed CaseBook case into one PDF or a ZIP of
// per-document PDFs, the ZIP writer, and the WAV tone and recording builders. Each built file is
// read back with the helpers from file_checks.h, so the assertions look at page counts, inflated
// page text and ZIP entries. The single case below has documents of 2, 1 and 1 pages with the
// middle one scanned, so the full folder is four pages with folios 1 to 4.
const char* CASES = R"({
  "cases": {
    "0001234-08.2023.8.26.0100": {
      "instances": { "1g": { "documents": [
        { "title": "Petição Inicial", "pages": 2 },
        { "title": "Procuração", "pages": 1, "scanned": true },
        { "title": "Decisão", "pages": 1 } ] } },
      "recordings": [ { "file": "aud 01.wav", "seconds": 1.5 } ]
    }
  }
})";

// Shared by every case-file build. The font comes from find_default_font.
DocumentStyle style() {
    DocumentStyle s;
    s.verification_host = "esaj.tjsp.localhost";
    s.lawyer = "MARIANA COSTA RIBEIRO";
    s.font_file = find_default_font();
    return s;
}

TEST(PdfWriter, WritesAWellFormedFileWithOffsetsThatPointAtTheirObjects) {
    PdfDocument doc;
    doc.set_info("Título", "Autor", "Assunto");
    for (int i = 0; i < 3; ++i) {
        PdfCanvas c;
        c.text(72, 700, 12, PdfFont::BOLD, "Página " + std::to_string(i + 1) + " (ação)");
        PdfPage p;
        p.content = c.content();
        doc.add_page(p);
    }
    const std::string pdf = doc.build();
    std::string why;
    EXPECT_TRUE(test::pdf_is_well_formed(pdf, &why)) << why;
    EXPECT_TRUE(test::pdf_xref_matches(pdf));
    EXPECT_EQ(test::pdf_page_count(pdf), 3);
    // Accents travel as WinAnsi bytes, escaped in octal: "ç" is \347, "ã" \343.
    const std::string text = pdf_inflated_text(pdf);
    // Parentheses inside a PDF string are escaped with a backslash so they do not end the string
    // early.
    EXPECT_NE(text.find("(P\\341gina 2 \\(a\\347\\343o\\)) Tj"), std::string::npos) << text;
}

TEST(PdfWriter, PadsToTheRequestedMinimumSize) {
    PdfDocument doc;
    doc.add_page(PdfPage{});
    // The writer pads the file to at least 200000 bytes, and the xref offsets must still point at
    // their objects afterwards.
    doc.set_minimum_size(200000);
    const std::string pdf = doc.build();
    EXPECT_GE(pdf.size(), 200000u);
    EXPECT_TRUE(test::pdf_is_well_formed(pdf));
    EXPECT_TRUE(test::pdf_xref_matches(pdf));
}

TEST(PdfWriter, WrapsTextWithinTheWidth) {
    const std::string para = "Trata-se de ação de indenização na qual as partes controvertem a autoria das operações "
                             "registradas na conta do autor e a existência de falha na prestação do serviço.";
    // 10.5 is the font size and 300 is the width limit, in the same units that text_width
    // measures.
    const auto lines = wrap_text(para, 10.5, PdfFont::REGULAR, 300);
    ASSERT_GT(lines.size(), 2u);
    std::string joined;
    for (const auto& l : lines) {
        EXPECT_LE(text_width(l, 10.5, PdfFont::REGULAR), 300.0) << l;
        joined += (joined.empty() ? "" : " ") + l;
    }
    // Joining the lines with single spaces gives back the paragraph, so wrapping breaks only at
    // spaces and loses no words.
    EXPECT_EQ(joined, para);
}

TEST(CaseDocuments, CaseFileHasEveryPageWithCaseNumberFolioAndSignatureStrip) {
    const CaseBook book = CaseBook::parse(CASES);
    const Case& c = book.cases().front();
    const InstanceData& in = *c.instance("1g");
    // Indexes 0, 1 and 2 select documents of 2 + 1 + 1 pages, which makes 4.
    const std::string pdf = build_case_pdf(c, in, {0, 1, 2}, style());
    ASSERT_TRUE(test::pdf_is_well_formed(pdf));
    EXPECT_TRUE(test::pdf_xref_matches(pdf));
    EXPECT_EQ(test::pdf_page_count(pdf), 4);
    const std::string text = pdf_inflated_text(pdf);
    // Case number in the heading of text pages; folios run through the folder.
    EXPECT_NE(text.find("(Processo n\\272 0001234-08.2023.8.26.0100) Tj"), std::string::npos);
    for (const char* folio : {"(fls. 1) Tj", "(fls. 2) Tj", "(fls. 3) Tj", "(fls. 4) Tj"}) {
        EXPECT_NE(text.find(folio), std::string::npos) << folio;
    }
    // The strip runs bottom to top along the right edge (rotated text matrix),
    // in two lines inside the last 8 mm, on every page.
    for (const char* line : {"0 1 -1 0 583 40 Tm", "0 1 -1 0 590 40 Tm"}) {
        std::size_t strips = 0;
        for (std::size_t pos = text.find(line); pos != std::string::npos; pos = text.find(line, pos + 1)) ++strips;
        // Each of the two strip lines must appear once per page, so 4 times.
        EXPECT_EQ(strips, 4u) << line;
    }
    EXPECT_NE(text.find("(Este documento \\351 c\\363pia do original, assinado digitalmente por"), std::string::npos);
    // The scanned page is an image (JPEG) with no body text.
    EXPECT_EQ(test::pdf_image_count(pdf, "/DCTDecode"), 1);
}

TEST(CaseDocuments, ScannedPageImageIsALargeJpegThatCompressorsWillConsider) {
    const CaseBook book = CaseBook::parse(CASES);
    const Case& c = book.cases().front();
    // Only index 1, the scanned power of attorney, is built, so the one image in the file is that
    // page.
    const std::string pdf = build_case_pdf(c, *c.instance("1g"), {1}, style());
    const std::size_t at = pdf.find("/Subtype /Image");
    ASSERT_NE(at, std::string::npos);
    // The dictionary is cut at the first ">>" after the image subtype.
    const std::string dict = pdf.substr(at, pdf.find(">>", at) - at);
    EXPECT_NE(dict.find("/Width 1240 /Height 1754"), std::string::npos) << dict;
    // Adding 7, the length of "stream\n", points at the first data byte.
    const std::size_t data = pdf.find("stream\n", at) + 7;
    EXPECT_EQ(static_cast<unsigned char>(pdf[data]), 0xFF);  // JPEG SOI
    EXPECT_EQ(static_cast<unsigned char>(pdf[data + 1]), 0xD8);
}

TEST(CaseDocuments, ZipHoldsOnePdfPerDocumentWithUtf8Names) {
    const CaseBook book = CaseBook::parse(CASES);
    const Case& c = book.cases().front();
    // The selection is {0, 2}, yet the file names keep each document's position in the whole list,
    // which gives 001 and 003.
    const std::string zip = build_case_zip(c, *c.instance("1g"), {0, 2}, style());
    const auto entries = read_zip(zip);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "001 - Petição Inicial.pdf");
    EXPECT_EQ(entries[1].name, "003 - Decisão.pdf");
    // Bit 11 of the general-purpose flags marks a ZIP entry name as UTF-8.
    EXPECT_NE(entries[0].flags & (1u << 11), 0u) << "non-ASCII names carry the UTF-8 flag";
    EXPECT_EQ(test::pdf_page_count(entries[0].data), 2);
    EXPECT_EQ(test::pdf_page_count(entries[1].data), 1);
    // The decision keeps its folio in the whole folder (fls. 4).
    EXPECT_NE(pdf_inflated_text(entries[1].data).find("(fls. 4) Tj"), std::string::npos);
}

TEST(ZipWriter, StoredAndDeflatedEntriesReadBack) {
    ZipWriter w;
    const std::string repeated(10000, 'a');
    w.add("stored.txt", "conteúdo", false);
    w.add("pasta/deflated.txt", repeated, true);
    w.add("vazio.txt", "", true);
    const std::string zip = w.finish();
    const auto entries = read_zip(zip);
    ASSERT_EQ(entries.size(), 3u);
    // Method 0 means stored and 8 means deflated, as requested by the third argument to add.
    EXPECT_EQ(entries[0].method, 0);
    EXPECT_EQ(entries[0].data, "conteúdo");
    EXPECT_EQ(entries[1].method, 8);
    EXPECT_EQ(entries[1].data, repeated);
    // 10000 repeated bytes must shrink the whole archive below 1000 bytes.
    EXPECT_LT(zip.size(), repeated.size() / 10);
    EXPECT_EQ(entries[2].data, "");
}

TEST(WavWriter, ToneHasAPcmHeaderAndTheRightLength) {
    const std::string wav = make_tone_wav(1.5, 440);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    // memcpy reads in host byte order, so these fields match the file's little-endian layout only
    // on a little-endian host.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, wav.data() + at, 4);
        return v;
    };
    EXPECT_EQ(u32(4), wav.size() - 8);
    EXPECT_EQ(u32(24), 8000u);        // sample rate
    // 1.5 seconds at 8000 samples per second and 2 bytes per sample gives 24000 data bytes. With
    // the 44-byte header, that makes the size checked below.
    EXPECT_EQ(u32(40), 1.5 * 8000 * 2);  // data bytes
    EXPECT_EQ(wav.size(), 44u + 24000u);
    // Not silence.
    bool loud = false;
    // The scan skips the header and the first 1000 samples. It checks the high byte of each 16-bit
    // sample and passes if any is non-zero.
    for (std::size_t i = 44 + 2000; i < wav.size(); i += 2) loud = loud || wav[i + 1] != 0;
    EXPECT_TRUE(loud);
}

TEST(Recordings, EmptyKnobGivesNoBytes) {
    Recording r;
    r.file = "a.wav";
    r.empty = true;
    // A recording marked empty builds to zero bytes. Without the flag, even with no seconds given,
    // it must build to more than 1 KiB.
    EXPECT_TRUE(build_recording(r).empty());
    r.empty = false;
    EXPECT_GT(build_recording(r).size(), 1024u);
}

}  // namespace
}  // namespace kestrovan::portal_sim
