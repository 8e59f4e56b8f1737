// The MPEG-4 fixture of xvidcore's pictures (mpeg4_xvidcore_fixture.inc, written by
// mpeg4_xvidcore_fixture_gen): its layout and parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wz::decoders::testing {

constexpr int kFixtureWidth = 176;
constexpr int kFixtureHeight = 144;
constexpr int kFixtureFrames = 3;  // a key frame and two predicted ones
constexpr int kFixtureGop = 3;
// Deblocks at 176 x 144 (below 40960).
constexpr int32_t kFixtureDeblockingHint = 20000;

// One byte of a deblocked picture: how far past the previous one it lies in the packed
// picture (the first: past offset 0), and its value.
struct FixtureByte {
    uint16_t gap;
    uint8_t value;
};
static_assert(kFixtureWidth * kFixtureHeight * 3 / 2 <= 65536, "gaps fit in 16 bits");

struct FixtureFrame {
    std::vector<uint8_t> payload;        // the encoded frame
    uint64_t plain_hash;                 // Fnv1a64 of xvidcore's unfiltered picture
    std::vector<FixtureByte> deblocked;  // where xvidcore's deblocked picture differs from it
};

// 64-bit FNV-1a of the bytes.
inline uint64_t Fnv1a64(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

}  // namespace wz::decoders::testing
