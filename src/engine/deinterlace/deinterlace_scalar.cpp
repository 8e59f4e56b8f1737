// Portable reference kernel of the comb filter: the definition the SIMD kernels must match.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/deinterlace/deinterlace_kernels.h"

namespace wz::deinterlace {
namespace {

constexpr int kBandRows = 8;
constexpr int kGroupBytes = 4;

uint32_t GroupSad(const uint8_t* p, const uint8_t* q) {
    uint32_t sum = 0;
    for (int i = 0; i < kGroupBytes; ++i) sum += static_cast<uint32_t>(std::abs(p[i] - q[i]));
    return sum;
}

// One 4-byte group across the nine rows of a band; rows[r] points at row r of the band.
void FilterGroup(uint8_t* const rows[kBandRows + 1]) {
    int combed = 0;
    for (int k = 1; k < kBandRows; ++k) {
        const uint32_t a = GroupSad(rows[k - 1], rows[k]);
        const uint32_t b = GroupSad(rows[k - 1], rows[k + 1]);
        if (PairCombed(a, b)) ++combed;
    }
    if (combed < 2) return;
    // Odd rows are rewritten from even rows only, which stay untouched, so rewriting in
    // place sees the values from before this group.
    for (int k = 1; k < kBandRows; k += 2) {
        for (int i = 0; i < kGroupBytes; ++i) {
            rows[k][i] = static_cast<uint8_t>((rows[k - 1][i] + rows[k + 1][i] + 1) >> 1);
        }
    }
}

}  // namespace

void FilterBandsScalar(uint8_t* luma, uint32_t width, uint32_t band_count) {
    const uint32_t groups = GroupCount(width);
    const size_t stride = width;
    for (uint32_t band = 0; band < band_count; ++band) {
        uint8_t* const top = luma + static_cast<size_t>(band) * kBandRows * stride;
        for (uint32_t g = 0; g < groups; ++g) {
            const size_t x = kGroupBytes + static_cast<size_t>(g) * kGroupBytes;
            uint8_t* rows[kBandRows + 1];
            for (int r = 0; r <= kBandRows; ++r) rows[r] = top + r * stride + x;
            FilterGroup(rows);
        }
    }
}

}  // namespace wz::deinterlace
