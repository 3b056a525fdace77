// Readers used by the portal tests to look inside the files it hands out:
// PDF structure and text, ZIP central directory and entries, WAV header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrovan::portal_sim::test {

// "%PDF-" header, "%%EOF" trailer, and startxref pointing at the xref table.
bool pdf_is_well_formed(const std::string& pdf, std::string* why = nullptr);
// Every xref entry points at "N 0 obj" for its object number.
bool pdf_xref_matches(const std::string& pdf);
int pdf_page_count(const std::string& pdf);
// All Flate streams of the file, inflated and joined.
std::string pdf_inflated_text(const std::string& pdf);
// Number of image XObjects with the given filter ("/DCTDecode").
int pdf_image_count(const std::string& pdf, const std::string& filter);

struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::string data;  // uncompressed
};
// Reads the archive through its central directory; throws on a malformed one
// or an entry whose CRC-32 does not match.
std::vector<ZipEntry> read_zip(const std::string& zip);

// Inflates zlib (`raw` false) or raw deflate data.
std::string inflate_bytes(const std::string& data, bool raw);

}  // namespace kestrovan::portal_sim::test
