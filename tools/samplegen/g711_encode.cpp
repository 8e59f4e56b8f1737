// G.711 companding from its definition: a sign bit, a 3-bit segment (the position of the
// magnitude's leading one) and a 4-bit step within the segment.
#include "samplegen/g711_encode.h"

#include <bit>

namespace wz::samplegen {
namespace {

constexpr int kUlawBias = 0x84;   // shifts every magnitude so that segment 0 starts at 2^7
constexpr int kUlawClip = 32635;  // largest magnitude that stays in segment 7 with the bias
constexpr uint8_t kAlawEvenBits = 0x55;

}  // namespace

// Negative values are taken as their one's complement (-x - 1) in both laws, so the two
// halves of the code space mirror each other around -0.5.
uint8_t LinearToUlaw(int16_t sample) {
    const int value = sample;
    const uint8_t sign = value < 0 ? 0x80 : 0x00;
    int magnitude = value < 0 ? -value - 1 : value;
    if (magnitude > kUlawClip) magnitude = kUlawClip;
    magnitude += kUlawBias;  // now 132 .. 32767: bit 7 to bit 14 leads
    const int segment = std::bit_width(static_cast<unsigned>(magnitude)) - 1 - 7;
    const int step = (magnitude >> (segment + 3)) & 0x0F;
    // Codes are sent inverted.
    return static_cast<uint8_t>(~(sign | segment << 4 | step));
}

uint8_t LinearToAlaw(int16_t sample) {
    const int value = sample;
    // A-law quantises 13-bit values: drop the 3 low bits of the magnitude.
    const uint8_t sign = value >= 0 ? 0x80 : 0x00;
    const int magnitude = (value >= 0 ? value : -value - 1) >> 3;  // 0 .. 4095
    int segment = 0;
    int step = 0;
    if (magnitude < 32) {
        step = magnitude >> 1;
    } else {
        segment = std::bit_width(static_cast<unsigned>(magnitude)) - 1 - 4;  // 1 .. 7
        step = (magnitude >> segment) & 0x0F;
    }
    return static_cast<uint8_t>((sign | segment << 4 | step) ^ kAlawEvenBits);
}

std::vector<uint8_t> EncodeUlaw(std::span<const int16_t> samples) {
    std::vector<uint8_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) out[i] = LinearToUlaw(samples[i]);
    return out;
}

std::vector<uint8_t> EncodeAlaw(std::span<const int16_t> samples) {
    std::vector<uint8_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) out[i] = LinearToAlaw(samples[i]);
    return out;
}

}  // namespace wz::samplegen
