// G.711 A-law and mu-law expansion to 16-bit linear samples, built at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace wz::decoders {

// A-law: the code is sent with its even bits inverted (XOR 0x55). Bit 7 is the sign
// (1 = positive), bits 4-6 the segment, bits 0-3 the step within it. The 13-bit
// reconstruction level (the middle of the decision interval) is 2 * step + 1 in segment 0
// and (2 * step + 33) << (segment - 1) above it; scaled by 8 to a 16-bit sample, the
// extremes are +-32256 and the two codes nearest zero give +-8.
constexpr int16_t ExpandALaw(uint8_t code) {
    const int value = code ^ 0x55;
    const int segment = (value >> 4) & 7;
    const int step = value & 0x0F;
    int magnitude = (step << 4) + 8;
    if (segment > 0) magnitude = (magnitude + 0x100) << (segment - 1);
    return static_cast<int16_t>((value & 0x80) != 0 ? magnitude : -magnitude);
}

// mu-law: the code is sent inverted. Bit 7 is the sign (1 = negative), bits 4-6 the
// segment, bits 0-3 the step. Levels are biased by 33 (in 14-bit units; 132 here, scaled
// by 4 to a 16-bit sample): magnitude = ((2 * step + 33) << segment) - 33, extremes
// +-32124.
constexpr int16_t ExpandMuLawItu(uint8_t code) {
    const int value = static_cast<uint8_t>(~code);
    const int segment = (value >> 4) & 7;
    const int step = value & 0x0F;
    const int biased = ((step << 3) + 0x84) << segment;
    return static_cast<int16_t>((value & 0x80) != 0 ? 0x84 - biased : biased - 0x84);
}

// This format's mu-law differs from the ITU table in its two zero codes only: 0x7F gives
// -2 and 0xFF gives +2, so that silence keeps its sign.
constexpr int16_t ExpandMuLaw(uint8_t code) {
    if (code == 0x7F) return -2;
    if (code == 0xFF) return 2;
    return ExpandMuLawItu(code);
}

template <int16_t (*Expand)(uint8_t)>
constexpr std::array<int16_t, 256> MakeExpansionTable() {
    std::array<int16_t, 256> table{};
    for (int code = 0; code < 256; ++code) table[code] = Expand(static_cast<uint8_t>(code));
    return table;
}

inline constexpr std::array<int16_t, 256> kALawTable = MakeExpansionTable<ExpandALaw>();
inline constexpr std::array<int16_t, 256> kMuLawTable = MakeExpansionTable<ExpandMuLaw>();

}  // namespace wz::decoders
