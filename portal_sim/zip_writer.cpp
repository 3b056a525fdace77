/*
 * Builds ZIP archives in memory. add compresses or stores each file, appends its local header and
 * data to a growing body, and keeps the entry's name, CRC, sizes and offset. finish appends the
 * central directory built from those entries and the end record, then empties the writer. Sizes
 * and offsets are checked to fit 32 bits, since no ZIP64 records are written.
 */
#include "portal_sim/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace kestrovan::portal_sim {

namespace {

// Writes the low 16 bits, least significant byte first, as ZIP fields are laid out.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Files carry a fixed time stamp (2024-03-15 10:30), so equal archives are equal bytes.
constexpr std::uint32_t DOS_TIME = (10u << 11) | (30u << 5);
constexpr std::uint32_t DOS_DATE = ((2024u - 1980u) << 9) | (3u << 5) | 15u;
// Bit 11 marks a name as UTF-8. It is set only for names with a byte at or above 0x80, so pure
// ASCII names carry no flag.
constexpr std::uint32_t UTF8_NAME_FLAG = 1u << 11;

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Throws when a size or offset would not fit the 32-bit fields.
std::uint32_t narrow32(std::size_t v) {
    if (v > 0xFFFFFFFFu) throw std::runtime_error("zip: entry larger than 4 GiB");
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// Level 9 with window bits -15 yields a bare deflate stream, without a zlib header or checksum.
// The output buffer is sized from deflateBound plus a margin, so one deflate call with Z_FINISH
// can complete; any other outcome throws.
std::string raw_deflate(std::string_view data) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib deflateInit2 failed");
    }
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const uLong produced = zs.total_out;
    // Ends the stream before the check, so its memory is released on the failure path too.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("zlib deflate failed");
    out.resize(produced);
    return out;
}

void ZipWriter::add(std::string_view utf8_name, std::string_view data, bool deflate) {
    Entry e;
    e.name = std::string(utf8_name);
    // The CRC and the size are those of the uncompressed data.
    e.crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    e.size = narrow32(data.size());
    // The offset of this entry's local header, counted from the start of the archive, which the
    // body becomes.
    e.offset = narrow32(body_.size());
    std::string packed;
    if (deflate) {
        packed = raw_deflate(data);
        // Method 8 is deflate and method 0 is stored.
        e.method = 8;
    } else {
        packed = std::string(data);
        e.method = 0;
    }
    e.compressed = narrow32(packed.size());
    const std::uint32_t flags = is_ascii(e.name) ? 0u : UTF8_NAME_FLAG;
    put32(body_, 0x04034b50);
    put16(body_, 20);  // version needed
    put16(body_, flags);
    put16(body_, e.method);
    put16(body_, DOS_TIME);
    put16(body_, DOS_DATE);
    put32(body_, e.crc);
    put32(body_, e.compressed);
    put32(body_, e.size);
    put16(body_, narrow32(e.name.size()));
    put16(body_, 0);  // extra field
    body_ += e.name;
    body_ += packed;
    entries_.push_back(std::move(e));
}

std::string ZipWriter::finish() {
    // The body moves into the result, so the local headers come first and the directory starts at
    // the body's end. For one stored 5-byte file named "a.txt", the body is 30 + 5 + 5 = 40 bytes
    // and the directory starts at 40.
    std::string out = std::move(body_);
    const std::uint32_t directory_offset = narrow32(out.size());
    for (const Entry& e : entries_) {
        const std::uint32_t flags = is_ascii(e.name) ? 0u : UTF8_NAME_FLAG;
        put32(out, 0x02014b50);
        put16(out, (3u << 8) | 20u);  // made by: Unix, 2.0
        put16(out, 20);
        put16(out, flags);
        put16(out, e.method);
        put16(out, DOS_TIME);
        put16(out, DOS_DATE);
        put32(out, e.crc);
        put32(out, e.compressed);
        put32(out, e.size);
        put16(out, narrow32(e.name.size()));
        put16(out, 0);  // extra
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        // The high 16 bits carry the Unix mode, which applies because the made-by field says Unix.
        put32(out, 0100644u << 16);  // external attributes: regular file rw-r--r--
        put32(out, e.offset);
        out += e.name;
    }
    // The directory's length is everything appended after its start.
    const std::uint32_t directory_size = narrow32(out.size()) - directory_offset;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Gives the entry count on this disk and in total, the same for an archive on one disk.
    put16(out, narrow32(entries_.size()));
    put16(out, narrow32(entries_.size()));
    put32(out, directory_size);
    put32(out, directory_offset);
    put16(out, 0);
    // Empties the writer so the next add starts a new archive.
    entries_.clear();
    body_.clear();
    return out;
}

}  // namespace kestrovan::portal_sim
