/*
 * Builds an in-memory WAV file: a 44-byte RIFF header for 16-bit mono PCM at 8000 Hz, followed by
 * little-endian samples of a sine tone whose amplitude ramps up at the start and down at the end.
 */
#include "portal_sim/wav_writer.h"

#include <cmath>
#include <cstdint>

namespace kestrovan::portal_sim {

namespace {

// Writes the low 16 bits of `v`, least significant byte first, as WAV fields are laid out.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

std::string make_tone_wav(double seconds, double frequency) {
    constexpr std::uint32_t RATE = 8000;
    constexpr double PI = 3.14159265358979323846;
    // Clamps the length to 0.1..600 seconds; 2.5 s gives 20000 samples and 40000 data bytes.
    if (seconds < 0.1) seconds = 0.1;
    if (seconds > 600) seconds = 600;
    const auto samples = static_cast<std::uint32_t>(seconds * RATE);
    const std::uint32_t data_bytes = samples * 2;
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    put32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);         // PCM
    put16(out, 1);         // mono
    put32(out, RATE);
    put32(out, RATE * 2);  // bytes per second
    put16(out, 2);         // block align
    put16(out, 16);        // bits per sample
    out += "data";
    put32(out, data_bytes);
    // Each fade lasts 400 samples. At the 0.1 s minimum (800 samples) the two ramps meet in the
    // middle.
    const double fade = RATE * 0.05;
    for (std::uint32_t i = 0; i < samples; ++i) {
        double envelope = 1.0;
        if (i < fade) envelope = i / fade;
        if (samples - i < fade) envelope = (samples - i) / fade;
        // Peaks at 0.3 of full scale, about 9830 of 32767.
        const double v = 0.3 * envelope * std::sin(2.0 * PI * frequency * i / RATE);
        const auto sample = static_cast<std::int16_t>(std::lround(v * 32767.0));
        // Negative samples keep their two's-complement bits when cast to 16 unsigned bits.
        put16(out, static_cast<std::uint16_t>(sample));
    }
    return out;
}

}  // namespace kestrovan::portal_sim
