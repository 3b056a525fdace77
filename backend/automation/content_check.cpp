/*
 * Classifies a downloaded file from its bytes and decides whether it meets an expectation.
 * check_file reads up to SNIFF_BYTES from the start of the file. sniff labels those bytes by
 * signature (PDF, ZIP), or by the absence of control bytes as text, and then as HTML by tag or
 * marker words. A ZIP label is then confirmed by read_zip_directory, which finds the
 * end-of-directory record near the end of the file and walks the central directory. Each
 * expectation maps the resulting Found to ok, and problem_text gives the words for a refused kind.
 * Calls share no state; each opens its own stream.
 */
#include "backend/automation/content_check.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace kestrovan::content_check {

namespace fs = std::filesystem;

namespace {

// ZIP record signatures and fixed sizes (PKWARE APPNOTE, section 4.3).
constexpr std::uint32_t LOCAL_HEADER_SIG = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER_SIG = 0x02014b50;
constexpr std::uint32_t END_OF_DIRECTORY_SIG = 0x06054b50;
constexpr std::uint32_t ZIP64_END_SIG = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIG = 0x07064b50;
constexpr std::size_t END_OF_DIRECTORY_SIZE = 22;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
constexpr std::size_t MAX_COMMENT = 65535;
// A central directory larger than this is not read whole: its first entry
// is checked and the counts are trusted.
constexpr std::uint64_t MAX_DIRECTORY_READ = 64ull << 20;

// Builds an unsigned little-endian integer in which byte i is shifted left by 8*i. For example,
// the bytes 50 4b 03 04 read as 4 bytes give 0x04034b50, the local header signature. Callers here
// pass 2, 4 or 8 bytes.
std::uint64_t little_endian(const unsigned char* p, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// Does no bounds check. Every caller keeps at + bytes within data.size(), by the loop bounds or by
// the fixed size of the record it read.
std::uint64_t le_at(const std::vector<unsigned char>& data, std::size_t at, std::size_t bytes) {
    return little_endian(data.data() + at, bytes);
}

// Reads `size` bytes at `offset`; absent when the file is shorter or unreadable.
std::optional<std::vector<unsigned char>> read_at(std::ifstream& in, std::uint64_t offset, std::size_t size) {
    std::vector<unsigned char> out(size);
    // Resets the eof and fail flags that an earlier short read may have left. Without this, the
    // seekg below would fail on a stream reused across several read_at calls, as
    // read_zip_directory does.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) return std::nullopt;
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    // A read that runs past the end of the file yields nullopt rather than a partly filled vector.
    if (static_cast<std::size_t>(in.gcount()) != size) return std::nullopt;
    return out;
}

// Lowers only ASCII A–Z and leaves bytes of UTF-8 sequences untouched, which is enough because
// every HTML marker is ASCII.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// A byte that does not occur in a page of text (controls other than tab,
// line feed, form feed, carriage return and escape; DEL).
bool binary_byte(unsigned char c) {
    // Bytes 0x80 and above are not counted as binary, so a UTF-8 or Latin-1 page still reads as
    // text. A single NUL or 0x01 anywhere in the sniffed prefix makes the file binary.
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == 0x1b) return false;
    return c < 0x20 || c == 0x7f;
}

// The words of an HTML (or XHTML) document that give it away near its top.
constexpr std::array<std::string_view, 8> HTML_MARKERS = {"<!doctype html", "<html", "<head", "<body",
                                                          "<script",        "<meta", "<title", "<iframe"};

}  // namespace

// Signatures are tested before the control-byte scan, so a PDF or ZIP is recognized even though
// its body holds binary bytes. An empty head is reported as empty before anything else.
Found sniff(std::string_view head) {
    if (head.empty()) return Found::empty;
    if (starts_with(head, "%PDF-")) return Found::pdf;
    // There are three ZIP openings: a local file header, a bare end-of-directory record (an
    // archive with no entries), and the "PK\x07\x08" marker. All three are sent on to
    // read_zip_directory.
    if (starts_with(head, "PK\x03\x04") || starts_with(head, std::string_view("PK\x05\x06", 4)) ||
        starts_with(head, "PK\x07\x08")) {
        return Found::zip;
    }
    // Only the first SNIFF_BYTES bytes are scanned and searched, even when a caller passes a
    // longer head.
    std::string_view rest = head.substr(0, std::min(head.size(), SNIFF_BYTES));
    const bool text = std::none_of(rest.begin(), rest.end(), [](char c) { return binary_byte(static_cast<unsigned char>(c)); });
    if (!text) return Found::binary;
    // A page: skip a byte-order mark and blanks; a tag first, or one of the
    // words of an HTML document near the top, makes it HTML.
    if (starts_with(rest, "\xEF\xBB\xBF")) rest.remove_prefix(3);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' ||
                             rest.front() == '\n' || rest.front() == '\f')) {
        rest.remove_prefix(1);
    }
    // The page counts as a tag start only when '<' is followed by a letter, '!', '?' or '/'.
    // "<?xml" and "</p>" give html; "<3 ok" and "< 5" fall through to the marker search.
    if (rest.size() >= 2 && rest.front() == '<') {
        const char next = rest[1];
        if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '!' || next == '?' ||
            next == '/') {
            return Found::html;
        }
    }
    // The marker search is case-insensitive and matches anywhere in the trimmed prefix. For
    // example, "Erro 500\n<HTML>" starts with a letter but contains "<html", so it gives html.
    const std::string lower = lower_ascii(rest);
    for (const auto marker : HTML_MARKERS) {
        if (lower.find(marker) != std::string::npos) return Found::html;
    }
    return Found::text;
}

// Returns unreadable for I/O failures (size query, open, or a short read of the tail or directory)
// and broken_zip for any structural mismatch. Only zip or empty_zip describe a usable archive.
Found read_zip_directory(const fs::path& file) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec) return Found::unreadable;
    std::ifstream in(file, std::ios::binary);
    if (!in) return Found::unreadable;
    // A file shorter than 22 bytes cannot hold even an end-of-directory record.
    if (size < END_OF_DIRECTORY_SIZE) return Found::broken_zip;

    // The end-of-directory record lies in the last 22 + 65535 bytes; the
    // last signature whose comment length reaches the file's end is it.
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, END_OF_DIRECTORY_SIZE + MAX_COMMENT));
    const std::uint64_t tail_start = size - tail_size;
    const auto tail = read_at(in, tail_start, tail_size);
    if (!tail) return Found::unreadable;
    std::optional<std::size_t> end_at;
    // Scans backwards from tail_size - 22 down to 0, so the signature nearest the end is tried
    // first. A match is accepted only if its comment-length field at offset 20 fits within the
    // remaining tail. For example, a record at the last 22 bytes with comment length 0 passes,
    // because 22 <= 22 bytes remain.
    for (std::size_t i = tail_size - END_OF_DIRECTORY_SIZE + 1; i-- > 0;) {
        if (le_at(*tail, i, 4) != END_OF_DIRECTORY_SIG) continue;
        const std::size_t comment = static_cast<std::size_t>(le_at(*tail, i + 20, 2));
        if (i + END_OF_DIRECTORY_SIZE + comment <= tail_size) {
            end_at = i;
            break;
        }
    }
    if (!end_at) return Found::broken_zip;
    const std::uint64_t end_offset = tail_start + *end_at;
    // The end-of-directory record holds the total entry count at offset 10, the directory size at
    // 12 and the directory offset at 16.
    std::uint64_t entries = le_at(*tail, *end_at + 10, 2);
    std::uint64_t directory_size = le_at(*tail, *end_at + 12, 4);
    std::uint64_t directory_offset = le_at(*tail, *end_at + 16, 4);
    // The central directory must end before the record that describes it. That record is the
    // end-of-directory record here, and the ZIP64 record when one is used.
    std::uint64_t directory_end_limit = end_offset;

    // ZIP64: the counts live in a record of their own, found by its locator.
    if (entries == 0xffff || directory_size == 0xffffffff || directory_offset == 0xffffffff) {
        if (end_offset < ZIP64_LOCATOR_SIZE) return Found::broken_zip;
        const auto locator = read_at(in, end_offset - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIZE);
        if (!locator || le_at(*locator, 0, 4) != ZIP64_LOCATOR_SIG) return Found::broken_zip;
        const std::uint64_t record_offset = le_at(*locator, 8, 8);
        // The subtraction cannot wrap, because end_offset was checked to be at least 20 above. The
        // ZIP64 record must start before its locator.
        if (record_offset > end_offset - ZIP64_LOCATOR_SIZE) return Found::broken_zip;
        const auto record = read_at(in, record_offset, ZIP64_END_SIZE);
        if (!record || le_at(*record, 0, 4) != ZIP64_END_SIG) return Found::broken_zip;
        // In the ZIP64 end record, the total entries are at offset 32, the directory size at 40
        // and the directory offset at 48, each 8 bytes.
        entries = le_at(*record, 32, 8);
        directory_size = le_at(*record, 40, 8);
        directory_offset = le_at(*record, 48, 8);
        directory_end_limit = record_offset;
    }

    // The end is checked as a subtraction so that offset + size cannot overflow. For example,
    // offset 100, size 50 and limit 140 give 50 > 40, so the file is broken_zip.
    if (directory_offset > directory_end_limit || directory_size > directory_end_limit - directory_offset) {
        return Found::broken_zip;
    }
    // No entries is an empty archive only when the directory is also empty; entries == 0 with a
    // nonzero size is inconsistent.
    if (entries == 0) return directory_size == 0 ? Found::empty_zip : Found::broken_zip;
    if (directory_size < CENTRAL_HEADER_SIZE) return Found::broken_zip;

    // Walk the directory: every entry has its signature, the sizes add up to
    // the directory's size, and the first entry's local header is where it says.
    const std::size_t to_read = static_cast<std::size_t>(std::min(directory_size, MAX_DIRECTORY_READ));
    const auto directory = read_at(in, directory_offset, to_read);
    if (!directory) return Found::unreadable;
    std::size_t at = 0;
    std::uint64_t counted = 0;
    std::optional<std::uint64_t> first_local;
    // The walk stops when fewer than 46 bytes remain. Name, extra and comment lengths that overrun
    // push at past the end, and the check below then catches it. For example, a 46-byte directory
    // whose entry declares a 10-byte name ends with at = 56 ≠ 46.
    while (at + CENTRAL_HEADER_SIZE <= directory->size()) {
        if (le_at(*directory, at, 4) != CENTRAL_HEADER_SIG) return Found::broken_zip;
        const std::size_t name = static_cast<std::size_t>(le_at(*directory, at + 28, 2));
        const std::size_t extra = static_cast<std::size_t>(le_at(*directory, at + 30, 2));
        const std::size_t comment = static_cast<std::size_t>(le_at(*directory, at + 32, 2));
        // Offset 42 of a central header is its local header offset. Only the first entry's offset
        // is kept for the check below.
        if (!first_local) first_local = le_at(*directory, at + 42, 4);
        at += CENTRAL_HEADER_SIZE + name + extra + comment;
        ++counted;
    }
    // The size and count must match exactly only when the whole directory was read.
    if (to_read == directory_size && (at != directory_size || counted != entries)) return Found::broken_zip;
    if (counted == 0) return Found::broken_zip;
    // A ZIP64 entry keeps its real offset in an extra field; 0xffffffff is not checked.
    if (first_local && *first_local != 0xffffffff) {
        // The 4 bytes at the recorded offset must be the local header signature.
        const auto local = read_at(in, *first_local, 4);
        if (!local || le_at(*local, 0, 4) != LOCAL_HEADER_SIG) return Found::broken_zip;
    }
    return Found::zip;
}

// Kinds with a fixed meaning get their own words. pdf, zip and binary fall through to words picked
// by the expectation, so a valid ZIP refused under Expected::pdf gives "o arquivo recebido não é
// um PDF".
std::string problem_text(Found found, Expected expected) {
    switch (found) {
        case Found::html:
            return std::string(HTML_INSTEAD_OF_FILE);
        case Found::text:
            return "a resposta foi uma página de texto, não o arquivo; sessão expirada?";
        case Found::empty:
            return "o arquivo veio vazio";
        case Found::unreadable:
            return "não foi possível ler o arquivo recebido";
        case Found::empty_zip:
            return "o ZIP recebido não contém nenhum documento";
        case Found::broken_zip:
            return "o ZIP recebido está incompleto ou corrompido (diretório central ilegível)";
        case Found::pdf:
        case Found::zip:
        case Found::binary:
            break;
    }
    if (expected == Expected::pdf) return "o arquivo recebido não é um PDF";
    return "o arquivo recebido não é um PDF nem um ZIP";
}

Verdict check_file(const fs::path& file, Expected expected) {
    Verdict v;
    // This stream is closed before read_zip_directory opens the file again on its own.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        v.found = Found::unreadable;
        v.problem = problem_text(v.found, expected);
        return v;
    }
    // The buffer is filled and then shrunk to what was actually read. A 10-byte file gives a
    // 10-byte head, and an empty file gives "", which sniff reports as empty.
    std::string head(SNIFF_BYTES, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    in.close();

    v.found = sniff(head);
    // The ZIP guess is replaced by the directory result. A truncated ZIP therefore becomes
    // broken_zip: it is refused for case_file but accepted for recording and any_file, whose lists
    // do not exclude it.
    if (v.found == Found::zip) v.found = read_zip_directory(file);

    switch (expected) {
        case Expected::case_file:
            v.ok = v.found == Found::pdf || v.found == Found::zip;
            break;
        case Expected::pdf:
            v.ok = v.found == Found::pdf;
            break;
        case Expected::recording:
            v.ok = v.found != Found::html && v.found != Found::text && v.found != Found::empty &&
                   v.found != Found::unreadable;
            break;
        case Expected::any_file:
            // Unlike recording, any_file lets a plain-text page through and refuses only html,
            // empty and unreadable.
            v.ok = v.found != Found::html && v.found != Found::empty && v.found != Found::unreadable;
            break;
    }
    // The problem is filled only on refusal, so it stays empty whenever ok is true.
    if (!v.ok) v.problem = problem_text(v.found, expected);
    return v;
}

// any_file falls out of the switch and shares the generic word "arquivo".
std::string_view expected_name(Expected expected) {
    switch (expected) {
        case Expected::case_file:
            return "autos";
        case Expected::pdf:
            return "PDF";
        case Expected::recording:
            return "gravação";
        case Expected::any_file:
            break;
    }
    return "arquivo";
}

}  // namespace kestrovan::content_check
