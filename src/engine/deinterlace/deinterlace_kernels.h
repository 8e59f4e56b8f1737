// The comb filter's kernels: a portable reference and the SIMD versions beside it, all
// byte-for-byte identical in output.
#pragma once

#include <cstdint>

namespace wz::deinterlace {

// Filters `band_count` full bands of 8 rows of a luma plane with rows `width` bytes apart.
// Reads rows 0 to 8 x band_count, writes only odd rows below 8 x band_count.
using BandKernel = void (*)(uint8_t* luma, uint32_t width, uint32_t band_count);

// Groups of 4 bytes start at column 4 and end before the last 4 bytes of a row.
inline uint32_t GroupCount(uint32_t width) {
    return width > 8 ? (width - 5) / 4 : 0;
}

// Combing test of one line pair, shared by every kernel: a is the sum of absolute
// differences of neighbouring lines (different fields), b of lines two apart (same field).
// Combed when a x 756/1024 exceeds b and a is at least 18.
inline bool PairCombed(uint32_t a, uint32_t b) {
    return ((a * 756) >> 10) > b && a > 17;
}

void FilterBandsScalar(uint8_t* luma, uint32_t width, uint32_t band_count);

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define WZ_DEINTERLACE_HAVE_SSE2 1
// Callable only when Sse2Supported() is true.
void FilterBandsSse2(uint8_t* luma, uint32_t width, uint32_t band_count);
bool Sse2Supported();
#endif

}  // namespace wz::deinterlace
