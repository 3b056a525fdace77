// Writes ZIP archives in memory: deflated or stored entries with CRC-32,
// UTF-8 names flagged as such, and the central directory at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::portal_sim {

class ZipWriter {
public:
    // Adds one file; `deflate` false stores it as is.
    void add(std::string_view utf8_name, std::string_view data, bool deflate = true);
    // The archive with its central directory; the writer can be reused after.
    std::string finish();

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint32_t compressed = 0;
        std::uint32_t size = 0;
        std::uint16_t method = 0;
        std::uint32_t offset = 0;
    };
    std::string body_;
    std::vector<Entry> entries_;
};

// Raw deflate (no zlib header), as ZIP entries carry it.
std::string raw_deflate(std::string_view data);

}  // namespace kestrovan::portal_sim
