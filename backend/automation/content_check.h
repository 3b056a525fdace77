// What a downloaded file really is, judged from its bytes before it may count
// as downloaded. Every download path (direct HTTP, browser downloads of case
// files and recordings, the eproc browser fallback) asks here, so the same
// answer (a login page, an error page, a player page) is refused everywhere
// with the same words.
//
//   case file   a PDF (begins with "%PDF-") or a ZIP whose central directory
//               can be read and lists at least one entry
//   pdf         a PDF only (eproc's printable version)
//   recording   anything that is not an HTML or text page
//   any file    anything that is not an HTML page
//
// An empty file is never a download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrovan::content_check {

enum class Expected { case_file, pdf, recording, any_file };

// What the bytes are.
enum class Found {
    pdf,         // begins with "%PDF-"
    zip,         // a ZIP with a readable central directory and at least one entry
    empty_zip,   // a ZIP whose central directory lists no entry
    broken_zip,  // begins like a ZIP but its central directory cannot be read
    html,        // an HTML page
    text,        // a page of plain text (no binary byte in its beginning)
    binary,      // anything else
    empty,       // no byte at all
    unreadable,  // the file could not be read
};

struct Verdict {
    bool ok = false;
    Found found = Found::unreadable;
    // Why the file is refused, in the words of the log line; empty when ok.
    std::string problem;
};

// The HTML answer's words, shown wherever a page came back instead of the file.
inline constexpr std::string_view HTML_INSTEAD_OF_FILE = "a resposta foi uma página HTML, não o arquivo; sessão expirada?";

// How many bytes of a file's beginning are looked at to tell pages apart.
inline constexpr std::size_t SNIFF_BYTES = 1024;

// What a file's beginning says it is (pdf, html, text, binary, empty); a
// beginning like a ZIP's gives `zip`, to be confirmed by read_zip_directory.
Found sniff(std::string_view head);

// Reads the central directory of a ZIP file on disk: gives zip, empty_zip,
// broken_zip or unreadable.
Found read_zip_directory(const std::filesystem::path& file);

// Judges a file on disk against what it must be.
Verdict check_file(const std::filesystem::path& file, Expected expected);

// The words for a refused kind ("a resposta foi uma página HTML, ...").
std::string problem_text(Found found, Expected expected);

// Name of an expectation for log lines ("autos", "PDF", "gravação", "arquivo").
std::string_view expected_name(Expected expected);

}  // namespace kestrovan::content_check
