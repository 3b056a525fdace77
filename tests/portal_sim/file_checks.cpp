/*
 * Checks files that the portal produces: PDFs and ZIP archives. The PDF helpers do plain text
 * searches on the raw bytes: header and trailer shape, xref offsets, pages, images and the
 * inflated text of compressed streams. read_zip walks the central directory from its end record,
 * inflates each entry with the same zlib wrapper, and checks each entry's size and CRC. Any
 * malformed ZIP field ends in std::runtime_error.
 */
#include "tests/portal_sim/file_checks.h"

#include <zlib.h>

#include <stdexcept>

namespace kestrovan::portal_sim::test {

namespace {

// Reads a little-endian value and throws rather than reading past the end. u32 is built from two
// such reads, low half first.
std::uint32_t u16(const std::string& s, std::size_t at) {
    if (at + 2 > s.size()) throw std::runtime_error("zip: read past the end");
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8);
}

std::uint32_t u32(const std::string& s, std::size_t at) { return u16(s, at) | (u16(s, at + 2) << 16); }

}  // namespace

std::string inflate_bytes(const std::string& data, bool raw) {
    z_stream zs{};
    // A window size of -15 decodes raw deflate, as stored in ZIP entries. A size of 15 expects the
    // zlib header that PDF FlateDecode streams carry.
    if (inflateInit2(&zs, raw ? -15 : 15) != Z_OK) throw std::runtime_error("inflateInit2");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[65536];
    int rc = Z_OK;
    // Output is drained in 64 KiB chunks until the stream ends. Any other status, including
    // Z_BUF_ERROR when the input ends early, frees the stream and throws.
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw std::runtime_error("inflate failed");
        }
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    return out;
}

bool pdf_is_well_formed(const std::string& pdf, std::string* why) {
    auto fail = [why](const char* w) {
        if (why != nullptr) *why = w;
        return false;
    };
    if (pdf.rfind("%PDF-1.", 0) != 0) return fail("no %PDF header");
    const std::size_t eof = pdf.rfind("%%EOF");
    // %%EOF may be followed only by a line ending or a few bytes of padding, with no more than 8
    // bytes from its start to the end of the file.
    if (eof == std::string::npos || pdf.size() - eof > 8) return fail("no %%EOF at the end");
    const std::size_t sx = pdf.rfind("startxref");
    if (sx == std::string::npos) return fail("no startxref");
    // The + 10 skips "startxref" (9 characters) and one line-ending byte, so stoul reads the
    // offset that follows.
    const std::size_t offset = std::stoul(pdf.substr(sx + 10));
    if (pdf.compare(offset, 4, "xref") != 0) return fail("startxref does not point at xref");
    if (pdf.find("trailer", offset) == std::string::npos) return fail("no trailer");
    return true;
}

bool pdf_xref_matches(const std::string& pdf) {
    const std::size_t sx = pdf.rfind("startxref");
    std::size_t pos = std::stoul(pdf.substr(sx + 10));
    // The xref table is expected to contain a single subsection that starts at object 0: the line
    // after "xref" is "0 N", and N is the entry count.
    pos = pdf.find('\n', pos) + 1;  // "xref"
    const std::size_t space = pdf.find(' ', pos);
    const int count = std::stoi(pdf.substr(space + 1));
    pos = pdf.find('\n', pos) + 1;
    // Each xref entry is 20 bytes long: a 10-digit offset, the generation, the type and a 2-byte
    // line end. Entry N must point at the text "N 0 obj".
    for (int obj = 0; obj < count; ++obj, pos += 20) {
        if (obj == 0) continue;  // the free entry
        const std::size_t offset = std::stoul(pdf.substr(pos, 10));
        const std::string expect = std::to_string(obj) + " 0 obj";
        if (pdf.compare(offset, expect.size(), expect) != 0) return false;
    }
    return true;
}

int pdf_page_count(const std::string& pdf) {
    int n = 0;
    // The trailing space in "/Type /Page " keeps "/Type /Pages" nodes out of the count.
    for (std::size_t pos = pdf.find("/Type /Page "); pos != std::string::npos; pos = pdf.find("/Type /Page ", pos + 1)) ++n;
    return n;
}

std::string pdf_inflated_text(const std::string& pdf) {
    std::string out;
    std::size_t pos = 0;
    while ((pos = pdf.find("/FlateDecode", pos)) != std::string::npos) {
        // The /Length is looked up from the start of the dictionary that holds /FlateDecode,
        // because it may come before the filter.
        const std::size_t dict_start = pdf.rfind("<<", pos);
        const std::size_t len_at = pdf.find("/Length ", dict_start);
        const std::size_t stream = pdf.find("stream\n", pos);
        if (len_at == std::string::npos || stream == std::string::npos) break;
        // The + 7 skips "stream\n". The next search resumes after the stream data, so compressed
        // bytes are never searched for keys.
        const std::size_t length = std::stoul(pdf.substr(len_at + 8));
        out += inflate_bytes(pdf.substr(stream + 7, length), false);
        out += '\n';
        pos = stream + 7 + length;
    }
    return out;
}

int pdf_image_count(const std::string& pdf, const std::string& filter) {
    int n = 0;
    for (std::size_t pos = pdf.find("/Subtype /Image"); pos != std::string::npos;
         pos = pdf.find("/Subtype /Image", pos + 1)) {
        // Only the text up to the first ">>" after /Subtype /Image is searched for filter.
        const std::size_t end = pdf.find(">>", pos);
        if (pdf.substr(pos, end - pos).find(filter) != std::string::npos) ++n;
    }
    return n;
}

std::vector<ZipEntry> read_zip(const std::string& zip) {
    // The end-of-central-directory record is searched from the end, so the last signature in the
    // file is used.
    const std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) throw std::runtime_error("zip: no end of central directory");
    const std::uint32_t entries = u16(zip, eocd + 10);
    const std::uint32_t dir_size = u32(zip, eocd + 12);
    std::size_t pos = u32(zip, eocd + 16);
    // The directory must end exactly where the end record begins, so archives with extra data in
    // between are rejected.
    if (pos + dir_size != eocd) throw std::runtime_error("zip: central directory size and offset disagree");
    std::vector<ZipEntry> out;
    for (std::uint32_t i = 0; i < entries; ++i) {
        if (u32(zip, pos) != 0x02014b50u) throw std::runtime_error("zip: bad central directory header");
        ZipEntry e;
        e.flags = static_cast<std::uint16_t>(u16(zip, pos + 8));
        e.method = static_cast<std::uint16_t>(u16(zip, pos + 10));
        e.crc = u32(zip, pos + 16);
        const std::uint32_t compressed = u32(zip, pos + 20);
        const std::uint32_t size = u32(zip, pos + 24);
        const std::uint32_t name_len = u16(zip, pos + 28);
        const std::uint32_t extra_len = u16(zip, pos + 30);
        const std::uint32_t comment_len = u16(zip, pos + 32);
        const std::uint32_t local = u32(zip, pos + 42);
        e.name = zip.substr(pos + 46, name_len);
        if (u32(zip, local) != 0x04034b50u) throw std::runtime_error("zip: bad local header");
        // The data starts after the 30-byte local header plus its own name and extra lengths.
        // These are read from the local header because its extra field may differ from the one in
        // the central directory.
        const std::size_t data_at = local + 30 + u16(zip, local + 26) + u16(zip, local + 28);
        const std::string raw = zip.substr(data_at, compressed);
        // Method 8 is deflate and is inflated raw; every other method is taken as stored bytes.
        e.data = e.method == 8 ? inflate_bytes(raw, true) : raw;
        if (e.data.size() != size) throw std::runtime_error("zip: size mismatch in " + e.name);
        const auto crc = static_cast<std::uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        if (crc != e.crc) throw std::runtime_error("zip: CRC mismatch in " + e.name);
        out.push_back(std::move(e));
        // Moves to the next central record by skipping the 46 fixed bytes plus this entry's
        // variable-length name, extra and comment fields.
        pos += 46 + name_len + extra_len + comment_len;
    }
    return out;
}

}  // namespace kestrovan::portal_sim::test
