// SHA-1 digest (FIPS 180-4) of a byte string, incremental or in one call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrovan {

class Sha1 {
public:
    Sha1();
    void update(std::string_view data);
    // The 20-byte digest; the object is spent afterwards.
    std::array<std::uint8_t, 20> finish();
    // Lower-case hex digest of `data`.
    static std::string hex(std::string_view data);

private:
    void _block(const std::uint8_t* p);

    std::array<std::uint32_t, 5> h_;
    std::array<std::uint8_t, 64> buf_{};
    std::size_t buf_len_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace kestrovan
