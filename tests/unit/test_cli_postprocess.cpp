// kestrovan-cli --postprocess on PDFs already on disk, through the built
// executable: files and folders, the pool's lines and each file's outcome as
// JSON-line events, exit statuses, and hostile files within bounded memory.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "tests/support/child_process.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_support.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;
namespace pdf = kestrovan::test::pdf;
using nlohmann::json;

// Result of one run: the child's exit and resource record, stdout parsed as one JSON event per
// line, whether every line parsed, and stderr.
struct CliRun {
    test::ChildResult child;
    std::vector<json> events;  // every stdout line, parsed
    bool all_lines_json = true;
    std::string err;

    int status() const { return child.exit_code; }
    // Returns the payloads of the events whose event field equals name. value with a default skips
    // lines without that field instead of throwing.
    std::vector<json> named(const std::string& name) const {
        std::vector<json> out;
        for (const auto& e : events) {
            if (e.value("event", "") == name) out.push_back(e["payload"]);
        }
        return out;
    }
    // LOG events of `level` whose message starts with `prefix`.
    std::size_t logs(const std::string& level, const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& p : named("LOG")) {
            // A LOG payload must be a two-element array of level and message. rfind(prefix, 0) ==
            // 0 tests that the message starts with prefix.
            if (p.is_array() && p.size() == 2 && p[0] == level && p[1].get<std::string>().rfind(prefix, 0) == 0) ++n;
        }
        return n;
    }
};

// Puts the binary path first as argv[0] and runs it with stdout and stderr sent to files in dir.
// Stdout is then parsed line by line. A non-JSON line clears all_lines_json instead of failing
// here, so each test decides whether that matters.
CliRun run_cli(const test::TempDir& dir, std::vector<std::string> args,
            std::chrono::seconds deadline = std::chrono::seconds(600)) {
    args.insert(args.begin(), KV_CLI_PATH);
    CliRun run;
    run.child = test::run_program(args, (dir / "out.txt").string(), (dir / "err.txt").string(), deadline);
    std::istringstream out(test::read_file(dir / "out.txt"));
    for (std::string line; std::getline(out, line);) {
        try {
            run.events.push_back(json::parse(line));
        } catch (const json::exception&) {
            run.all_lines_json = false;
        }
    }
    run.err = test::read_file(dir / "err.txt");
    return run;
}

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Opens the PDF with qpdf and returns item 2 of the page's /MediaBox, the right edge, so a crop
// that narrows the page shows as a smaller number. page is zero-based, and at() throws past the
// last page.
double media_right(const fs::path& path, int page = 0) {
    QPDF q;
    q.processFile(path.string().c_str());
    return QPDFPageDocumentHelper(q).getAllPages().at(static_cast<std::size_t>(page))
        .getAttribute("/MediaBox", false)
        .getArrayItem(2)
        .getNumericValue();
}

// A two-page case file whose second page shows a JPEG; the placement's leading 0 is the index of
// the image just pushed into doc.images.
pdf::Document case_file(const std::string& title_line) {
    pdf::Document doc = pdf::document_of({pdf::text_page({title_line, "Vistos. Cite-se o réu para contestar."}),
                                          pdf::text_page({"Certidão: o mandado foi cumprido pelo oficial."})});
    doc.images.push_back(pdf::jpeg_image(pdf::noise_image(700, 700, 1, 9), 97));
    doc.pages[1].images.push_back({0, 60, 60, 300, 300, false});
    return doc;
}

TEST(CliPostprocess, BadInputIsStatusTwoWithOneLine) {
    test::TempDir dir;
    pdf::write_pdf(case_file("Autos"), dir / "autos.pdf");
    fs::create_directories(dir / "vazia");
    test::write_file(dir / "vazia" / "notas.txt", "sem PDF aqui");
    const std::string pdf_file = (dir / "autos.pdf").string();
    // Each row must end with status 2, one stderr line and no JSON events.
    const std::vector<std::vector<std::string>> rows = {
        {"--postprocess", pdf_file},                                          // nothing asked
        {"--postprocess", (dir / "sumiu.pdf").string(), "--export-txt"},      // missing file
        {"--postprocess", (dir / "vazia").string(), "--compress"},            // no PDF in the folder
        {"--postprocess", "--compress"},                                      // no file at all
        {"--postprocess", pdf_file, "--compress", "--cases", pdf_file},       // an option of download runs
    };
    for (const auto& args : rows) {
        // Labels a failure by the second argument, which differs between rows.
        SCOPED_TRACE(args[1]);
        const CliRun r = run_cli(dir, args);
        EXPECT_EQ(r.status(), 2);
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_TRUE(r.events.empty());
    }
}

TEST(CliPostprocess, FilesAndFoldersAreProcessedWithTheSameStepsAsADownloadRun) {
    test::TempDir dir;
    const std::string number = "0001234-56.2024.8.26.0100";
    const fs::path root = dir / "downloads";
    const fs::path in_tree = root / number / "autos_1g" / (number + "_CPOPG.pdf");
    pdf::write_pdf(case_file("Processo digital " + number), in_tree);
    // A rewrite's leftover temporary file is not a case file.
    fs::copy_file(in_tree, root / number / "autos_1g" / (number + "_CPOPG.tmp.pdf"));
    const fs::path loose = dir / "avulso.pdf";
    pdf::write_pdf(case_file("Documento avulso"), loose);
    // Width before cropping, used to measure the crop.
    const double width = media_right(loose);

    const CliRun r = run_cli(dir, {"--postprocess", root.string(), loose.string(), "--crop-signature", "--compress",
                                "--export-txt", "--export-json"});
    ASSERT_EQ(r.status(), 0) << r.err;
    EXPECT_TRUE(r.all_lines_json);
    EXPECT_EQ(r.logs("SUCCESS", "[Paralelo] PDF concluído: " + number + "_CPOPG.pdf"), 1u);
    EXPECT_EQ(r.logs("SUCCESS", "[Paralelo] PDF concluído: avulso.pdf"), 1u);
    EXPECT_EQ(r.logs("SUCCESS", "[Paralelo] Assinatura cortada: "), 2u);
    EXPECT_EQ(r.logs("SUCCESS", "TXT gerado: "), 2u);
    EXPECT_EQ(r.logs("SUCCESS", "JSON gerado: "), 2u);
    const auto results = r.named("POSTPROCESS_FILE");
    // Two results means the .tmp.pdf leftover was skipped during the folder scan.
    ASSERT_EQ(results.size(), 2u);
    for (const auto& p : results) {
        EXPECT_EQ(p["ok"], true) << p.dump();
        EXPECT_TRUE(p["failed_steps"].empty());
    }
    EXPECT_NE(r.err.find("2 de 2 PDF(s) processado(s)"), std::string::npos) << r.err;

    // Outputs beside each PDF, the case number taken from the file's name.
    fs::path txt = in_tree;
    txt.replace_extension(".txt");
    EXPECT_EQ(test::read_file(txt).rfind("Processo: " + number + "\n", 0), 0u);
    EXPECT_TRUE(fs::exists(fs::path(in_tree).replace_extension(".json")));
    EXPECT_TRUE(fs::exists(dir / "avulso.txt"));
    EXPECT_TRUE(fs::exists(dir / "avulso.json"));
    EXPECT_FALSE(fs::exists(root / number / "autos_1g" / (number + "_CPOPG.tmp.txt")));
    // The crop removes 8 mm from the right edge: 8 × 72 / 25.4 ≈ 22.68 points.
    EXPECT_NEAR(media_right(loose), width - 8.0 * 72.0 / 25.4, 1e-6);

    // Again: nothing is cropped twice and the exports already there stay.
    const std::string txt_before = test::read_file(txt);
    // The files come in the other order this time. Both are recognised as already cropped, the
    // width stays the same, and the text export keeps its content.
    const CliRun again = run_cli(dir, {"--postprocess", loose.string(), in_tree.string(), "--crop-signature", "--export-txt"});
    EXPECT_EQ(again.status(), 0) << again.err;
    EXPECT_EQ(again.logs("INFO", "[Paralelo] Assinatura já cortada anteriormente: "), 2u);
    EXPECT_NEAR(media_right(loose), width - 8.0 * 72.0 / 25.4, 1e-6);
    EXPECT_EQ(test::read_file(txt), txt_before);
}

TEST(CliPostprocess, AFileNotProcessedAsAskedGivesStatusOne) {
    test::TempDir dir;
    pdf::write_pdf(case_file("Autos inteiros"), dir / "inteiro.pdf");
    pdf::write_pdf(case_file("Autos danificados"), dir / "fonte.pdf");
    const std::string damaged = pdf::damaged_copy(test::read_file(dir / "fonte.pdf"));
    test::write_file(dir / "danificado.pdf", damaged);
    fs::remove(dir / "fonte.pdf");

    // Scanning the folder finds both PDFs. The damaged one fails its crop, which sets status 1 for
    // the whole run while the intact file still succeeds.
    const CliRun r = run_cli(dir, {"--postprocess", dir.path().string(), "--crop-signature"});
    EXPECT_EQ(r.status(), 1);
    // The failed step must leave the damaged file byte for byte as it was.
    EXPECT_EQ(test::read_file(dir / "danificado.pdf"), damaged);
    EXPECT_EQ(r.logs("WARNING", "[Paralelo] PDF danificado: danificado.pdf."), 1u);
    std::map<std::string, json> by_name;
    for (const auto& p : r.named("POSTPROCESS_FILE")) {
        // Results are keyed by file name, so the test does not depend on their order in the
        // output.
        by_name[fs::path(p["pdf_path"].get<std::string>()).filename().string()] = p;
    }
    ASSERT_EQ(by_name.size(), 2u);
    EXPECT_EQ(by_name["inteiro.pdf"]["ok"], true);
    EXPECT_EQ(by_name["danificado.pdf"]["ok"], false);
    EXPECT_EQ(by_name["danificado.pdf"]["failed_steps"], json::array({"cortar_assinatura"}));
    EXPECT_NE(r.err.find("1 de 2 PDF(s) processado(s)"), std::string::npos) << r.err;

    // A file that is no PDF at all: its text export fails.
    test::TempDir other;
    // An HTML page saved under a .pdf name.
    test::write_file(other / "falso.pdf", "<html><body>Sessão expirada</body></html>");
    const CliRun bad = run_cli(other, {"--postprocess", (other / "falso.pdf").string(), "--export-txt"});
    EXPECT_EQ(bad.status(), 1);
    ASSERT_EQ(bad.named("POSTPROCESS_FILE").size(), 1u);
    EXPECT_EQ(bad.named("POSTPROCESS_FILE")[0]["failed_steps"], json::array({"export_txt"}));
}

TEST(CliPostprocess, AGiantPageAndAGigapixelImageStayUnderOneGigabyte) {
    test::TempDir dir;
    // A 200 x 200 inch empty page between two text pages.
    pdf::Page giant;
    // 14400 points at 72 per inch is 200 inches a side.
    giant.media_box = std::array<double, 4>{0, 0, 14400, 14400};
    pdf::write_pdf(pdf::document_of({pdf::text_page({"Planta do imóvel, folha 1"}), giant,
                                     pdf::text_page({"Memorial descritivo do imóvel"})}),
                   dir / "planta.pdf");
    // A photo whose JPEG declares 20000 x 20000 pixels, beside an ordinary one.
    pdf::Document photos = pdf::document_of({pdf::text_page({"Laudo pericial com fotografias"}),
                                             pdf::text_page({"Fotografia 2"})});
    pdf::Image huge = pdf::jpeg_image(pdf::noise_image(300, 300, 3, 21), 95);
    // jpeg_declaring rewrites the header to claim 20000 × 20000 while the encoded picture stays
    // small, and the image entry is set to match, so only the declared size is huge.
    huge.data = pdf::jpeg_declaring(huge.data, 20000, 20000);
    huge.width = huge.height = 20000;
    huge.colour_space = "/DeviceRGB";
    photos.images.push_back(huge);
    photos.images.push_back(pdf::jpeg_image(pdf::noise_image(700, 700, 1, 4), 97));
    photos.pages[0].images.push_back({0, 50, 200, 400, 400, false});
    photos.pages[1].images.push_back({1, 50, 200, 400, 400, false});
    pdf::write_pdf(photos, dir / "laudo.pdf");

    const CliRun r = run_cli(dir, {"--postprocess", (dir / "planta.pdf").string(), (dir / "laudo.pdf").string(),
                                "--crop-signature", "--compress", "--export-txt", "--export-json"});
    // The run must finish before its deadline, and its peak resident memory must stay under one
    // gigabyte despite the page and image sizes.
    EXPECT_FALSE(r.child.timed_out);
    EXPECT_LT(r.child.peak_rss_kb, test::ONE_GIGABYTE_KB);
    EXPECT_EQ(r.status(), 0) << r.err;
    // Page numbers in messages are one-based: the giant page is the second of planta.pdf.
    EXPECT_EQ(r.logs("WARNING", "Página 2 de planta.pdf tem 200x200 polegadas: OCR a "), 1u);
    // The oversized image, /Im0 on page 1, is skipped with a warning instead of being
    // recompressed.
    EXPECT_EQ(r.logs("WARNING", "[Paralelo] Imagem /Im0 da página 1 de laudo.pdf não foi recomprimida: declara "
                                "20000x20000 pixels"),
              1u);
    EXPECT_EQ(r.logs("INFO", "[Paralelo] Imagens recomprimidas: 1"), 1u);  // the ordinary photo
    // The rest of each file is processed.
    const std::string planta = test::read_file(dir / "planta.txt");
    EXPECT_NE(planta.find("Planta do imóvel"), std::string::npos);
    EXPECT_NE(planta.find("Memorial descritivo"), std::string::npos);
    EXPECT_NE(test::read_file(dir / "laudo.txt").find("Laudo pericial"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "planta.json"));
    EXPECT_TRUE(fs::exists(dir / "laudo.json"));
}

}  // namespace
}  // namespace kestrovan
