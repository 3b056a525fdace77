/*
 * Computes SHA-1 in the usual way. update collects input into a 64-byte buffer and compresses each
 * full block into the five-word state h_. finish pads the last block, appends the length in bits
 * and writes the state out most significant byte first. hex runs both steps for a one-shot
 * lower-case digest.
 */
#include "backend/common/sha1.h"

namespace kestrovan {

namespace {
// Rotates left; it is called here with n of 1, 5 and 30 only.
inline std::uint32_t rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

// These are the initial hash values defined by the SHA-1 standard.
Sha1::Sha1() : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::_block(const std::uint8_t* p) {
    std::uint32_t w[80];
    // The 64 block bytes are read as 16 big-endian words, which the next loop expands to 80.
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<std::uint32_t>(p[4 * i]) << 24 | static_cast<std::uint32_t>(p[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(p[4 * i + 2]) << 8 | static_cast<std::uint32_t>(p[4 * i + 3]);
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    // Four stages of 20 rounds, each with its own mixing function f and constant k.
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
}

void Sha1::update(std::string_view data) {
    // Counted in bytes; finish multiplies it by 8 to get bits.
    total_ += data.size();
    for (char ch : data) {
        buf_[buf_len_++] = static_cast<std::uint8_t>(ch);
        if (buf_len_ == 64) {
            _block(buf_.data());
            buf_len_ = 0;
        }
    }
}

std::array<std::uint8_t, 20> Sha1::finish() {
    const std::uint64_t bits = total_ * 8;
    buf_[buf_len_++] = 0x80;
    // The 8-byte length must still fit in the block. With 56 message bytes buffered, the 0x80
    // makes 57, so this block is zero-filled and compressed, and the length goes into a new block
    // of zeros.
    if (buf_len_ > 56) {
        while (buf_len_ < 64) buf_[buf_len_++] = 0;
        _block(buf_.data());
        buf_len_ = 0;
    }
    while (buf_len_ < 56) buf_[buf_len_++] = 0;
    // The message length in bits, most significant byte first, fills bytes 56 to 63.
    for (int i = 7; i >= 0; --i) buf_[buf_len_++] = static_cast<std::uint8_t>(bits >> (8 * i));
    _block(buf_.data());
    std::array<std::uint8_t, 20> out{};
    // Each state word is written most significant byte first, which gives 20 bytes from 5 words.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[static_cast<std::size_t>(4 * i + j)] = static_cast<std::uint8_t>(h_[static_cast<std::size_t>(i)] >> (24 - 8 * j));
    return out;
}

std::string Sha1::hex(std::string_view data) {
    Sha1 s;
    s.update(data);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : s.finish()) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

}  // namespace kestrovan
