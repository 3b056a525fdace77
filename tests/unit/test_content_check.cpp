// The content check every download passes before it counts: what a file's
// bytes are (PDF, ZIP read through its central directory, HTML page, text
// page, other binary data) and which of them each kind of download accepts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/automation/content_check.h"
#include "portal_sim/zip_writer.h"
#include "tests/support/test_support.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;
using content_check::Expected;
using content_check::Found;

// Builds an archive in memory with ZipWriter. deflate false stores entries uncompressed, as in the
// StoredZip row.
std::string zip_of(std::vector<std::pair<std::string, std::string>> files, bool deflate = true) {
    portal_sim::ZipWriter zip;
    for (const auto& [name, data] : files) zip.add(name, data, deflate);
    return zip.finish();
}

// A WAV header followed by silence: binary from its fifth byte on.
std::string wav_bytes() {
    std::string s = "RIFF";
    s += std::string("\x24\x08\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00", 20);
    s += std::string(2048, '\0');
    return s;
}

// A small PDF whose header line marks it as Found::pdf. It also serves as entry data for the ZIP
// rows.
const std::string PDF = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n%%EOF\n";
// Two entries with accented names, so the check must read a real central directory with more than
// one record.
const std::string TWO_DOCS = zip_of({{"01 - Petição Inicial.pdf", PDF}, {"02 - Despacho.pdf", PDF}});

std::string with_comment(std::string zip, const std::string& comment) {
    // The end record's comment length is its last two bytes.
    zip[zip.size() - 2] = static_cast<char>(comment.size() & 0xff);
    zip[zip.size() - 1] = static_cast<char>(comment.size() >> 8);
    // Once the comment is appended, the end record no longer sits at the very end of the file. The
    // row expects the file still to read as a zip.
    return zip + comment;
}

// One case: the bytes written to the file, the Found value check_file must report, and whether
// each of the four expectations accepts it.
struct Row {
    std::string name;
    std::string bytes;
    Found found;
    // Accepted as: case file, pdf, recording, any file.
    bool case_file, pdf, recording, any_file;
};

class ContentCheck : public ::testing::TestWithParam<Row> {};

// Every expectation must report the same Found value, so classification does not depend on what
// was asked. ok and an empty problem text must agree in each case.
TEST_P(ContentCheck, FindsWhatTheBytesAreAndWhoAcceptsThem) {
    const Row& row = GetParam();
    test::TempDir dir;
    const fs::path file = dir / "download.bin";
    test::write_file(file, row.bytes);

    const struct {
        Expected expected;
        bool accepted;
    } asks[] = {{Expected::case_file, row.case_file},
                {Expected::pdf, row.pdf},
                {Expected::recording, row.recording},
                {Expected::any_file, row.any_file}};
    for (const auto& ask : asks) {
        // Names the expectation being checked in any failure message.
        SCOPED_TRACE(std::string(content_check::expected_name(ask.expected)));
        const auto verdict = content_check::check_file(file, ask.expected);
        EXPECT_EQ(verdict.found, row.found);
        EXPECT_EQ(verdict.ok, ask.accepted);
        EXPECT_EQ(verdict.problem.empty(), ask.accepted) << verdict.problem;
    }
}

// Cutting 30 bytes from TWO_DOCS, which has no comment, removes its fixed-size end record and
// more. The row expects broken_zip.
std::string truncated(const std::string& s, std::size_t drop) { return s.substr(0, s.size() - drop); }

std::string with_broken_directory(std::string zip) {
    // The first central-directory signature "PK\1\2" loses its last byte.
    const std::size_t at = zip.find(std::string("PK\x01\x02", 4));
    zip[at + 3] = 'x';
    return zip;
}

// Read across the rows: a PDF suits every expectation, and a readable ZIP all but pdf. Empty or
// broken ZIPs and binary audio suit only recording and any_file. Plain text suits only any_file.
// HTML, even a bare fragment or HTML after a plain line, and an empty file suit nothing.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ContentCheck,
    ::testing::Values(
        Row{"Pdf", PDF, Found::pdf, true, true, true, true},
        Row{"ZipOfTwoDocuments", TWO_DOCS, Found::zip, true, false, true, true},
        Row{"StoredZip", zip_of({{"a.pdf", PDF}}, false), Found::zip, true, false, true, true},
        Row{"ZipWithAComment", with_comment(TWO_DOCS, "gerado pelo portal"), Found::zip, true, false, true, true},
        Row{"ZipWithoutEntries", std::string("PK\x05\x06", 4) + std::string(18, '\0'), Found::empty_zip, false, false,
            true, true},
        Row{"ZipCutShort", truncated(TWO_DOCS, 30), Found::broken_zip, false, false, true, true},
        Row{"ZipWithABrokenDirectory", with_broken_directory(TWO_DOCS), Found::broken_zip, false, false, true, true},
        Row{"HtmlWithDoctype", "<!DOCTYPE html>\n<html><body>Erro</body></html>", Found::html, false, false, false,
            false},
        Row{"HtmlAfterBomAndBlanks", "\xEF\xBB\xBF \r\n\t<HTML><HEAD><TITLE>Login</TITLE>", Found::html, false, false,
            false, false},
        Row{"XhtmlPage", "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">", Found::html, false,
            false, false, false},
        Row{"HtmlAfterAPlainLine", "Aguarde...\n<script>location.href='/sajcas/login'</script>", Found::html, false,
            false, false, false},
        Row{"PlayerPageFragment", "<div class=\"player\"><video src=\"/midia.mp4\"></video></div>", Found::html, false,
            false, false, false},
        Row{"TextPage", "Sessão expirada. Faça login novamente.\r\n", Found::text, false, false, false, true},
        Row{"Wav", wav_bytes(), Found::binary, false, false, true, true},
        Row{"Mp3FrameWithoutTag", std::string("\xFF\xFB\x90\x64\x00\x0F\xF0\x00\x00\x69", 10), Found::binary, false,
            false, true, true},
        Row{"Empty", "", Found::empty, false, false, false, false}),
    [](const ::testing::TestParamInfo<Row>& param_info) { return param_info.param.name; });

// The wording depends on the Found value and on what was expected. A binary file refused as a case
// file is named as neither PDF nor ZIP.
TEST(ContentCheckWords, SayWhatCameBack) {
    EXPECT_EQ(content_check::problem_text(Found::html, Expected::case_file),
              "a resposta foi uma página HTML, não o arquivo; sessão expirada?");
    EXPECT_EQ(content_check::problem_text(Found::text, Expected::recording),
              "a resposta foi uma página de texto, não o arquivo; sessão expirada?");
    EXPECT_EQ(content_check::problem_text(Found::zip, Expected::pdf), "o arquivo recebido não é um PDF");
    EXPECT_EQ(content_check::problem_text(Found::binary, Expected::case_file),
              "o arquivo recebido não é um PDF nem um ZIP");
    EXPECT_EQ(content_check::problem_text(Found::empty_zip, Expected::case_file),
              "o ZIP recebido não contém nenhum documento");
}

TEST(ContentCheckWords, AMissingFileIsUnreadable) {
    test::TempDir dir;
    // A missing file is reported as unreadable and is refused even when any file would do.
    const auto verdict = content_check::check_file(dir / "missing.pdf", Expected::any_file);
    EXPECT_FALSE(verdict.ok);
    EXPECT_EQ(verdict.found, Found::unreadable);
}

}  // namespace
}  // namespace kestrovan
