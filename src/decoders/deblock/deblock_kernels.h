// The deblocking filter's kernels: a portable reference and the SIMD versions beside it, all
// byte-for-byte identical in output. What the filter does to one line across a block edge is
// written once, in FilterSegment; the order in which edges are filtered is written once, in
// DeblockPlaneScalar. Every kernel must give the same bytes as those two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace wz::decoders::deblock {

// One plane of a picture and the quantizer of every macroblock over it.
struct PlaneView {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;
    // log2 of a macroblock's side in this plane's pixels: 4 for luma (16 x 16), 3 for the
    // 4:2:0 chroma planes (8 x 8).
    int32_t macroblock_shift;
    // One quantizer per macroblock, row by row, quantizer_stride apart; covers the plane.
    const uint8_t* quantizers;
    int32_t quantizer_stride;

    uint8_t QuantizerAt(int32_t x, int32_t y) const {
        return quantizers[static_cast<ptrdiff_t>(y >> macroblock_shift) * quantizer_stride +
                          (x >> macroblock_shift)];
    }
};

// Deblocks one plane in place; width and height at least 1, width at most
// kMaxPlaneWidth.
using PlaneKernel = void (*)(const PlaneView& plane);

// The widest plane a SIMD kernel takes: its transposed band of 16 rows lives on the stack.
constexpr int32_t kMaxPlaneWidth = 1024;

// Blocks are 8 x 8 in every plane; an edge is filtered across ten pixels v0..v9, v4 and v5
// on either side of it. The filter changes at most v1..v8.
constexpr int32_t kBlockSize = 8;
constexpr int32_t kTaps = 10;
constexpr int32_t kTapsBeforeEdge = 5;
// A pair of neighbours differing by at most kFlatStep is flat; a line with at least
// kFlatPairsForSmoothing flat pairs among v0..v8 is in a flat region and gets the smoothing
// (DC) mode, any other line the default mode.
constexpr int32_t kFlatStep = 1;
constexpr int32_t kFlatPairsForSmoothing = 6;

// The filter on one line across an edge: v0 points at the first of its ten pixels, which lie
// step bytes apart (1 across a vertical edge, the row stride across a horizontal one); q is
// the quantizer of the macroblock holding v5. All arithmetic is exact in 16 bits.
//
// Smoothing mode (flat region): only when max - min of v1..v8 is below 2q (a real edge in a
// flat region is kept). v0 and v9 stand in for the pixels beyond when within q of v1 and v8,
// else v1 and v8 repeat; each of v1..v8 becomes the 9-tap average (1 1 2 2 4 2 2 1 1)/16 of
// that padded line, rounded half up: (sum + 8) >> 4.
//
// Default mode: only when |v4 - v5| < q. a0, a1, a2 are the (2 -5 5 -2) differences centred
// on the edge and on the blocks either side of it, unscaled (8 times the standard's a3,0..2).
// The correction d = (5 (a0' - a0) + 32) >> 6, with a0' = sign(a0) min(|a0|, |a1|, |a2|) and
// >> an arithmetic shift (rounds toward minus infinity), is clipped to lie between 0 and
// (v4 - v5) / 2 (that quotient truncated toward zero); v4 -= d, v5 += d.
inline void FilterSegment(uint8_t* v0, ptrdiff_t step, int32_t q) {
    int32_t s[kTaps];
    for (int32_t k = 0; k < kTaps; ++k) s[k] = v0[k * step];
    int32_t flat_pairs = 0;
    for (int32_t k = 0; k < kTaps - 2; ++k) flat_pairs += std::abs(s[k] - s[k + 1]) <= kFlatStep;

    if (flat_pairs >= kFlatPairsForSmoothing) {
        int32_t high = s[1];
        int32_t low = s[1];
        for (int32_t k = 2; k <= 8; ++k) {
            high = s[k] > high ? s[k] : high;
            low = s[k] < low ? s[k] : low;
        }
        if (high - low >= 2 * q) return;
        // x[m + 3] is the padded line at position m, m = -3..12.
        int32_t x[16];
        const int32_t before = std::abs(s[1] - s[0]) < q ? s[0] : s[1];
        const int32_t after = std::abs(s[8] - s[9]) < q ? s[9] : s[8];
        for (int32_t m = -3; m <= 0; ++m) x[m + 3] = before;
        for (int32_t m = 1; m <= 8; ++m) x[m + 3] = s[m];
        for (int32_t m = 9; m <= 12; ++m) x[m + 3] = after;
        for (int32_t n = 1; n <= 8; ++n) {
            const int32_t* c = x + n + 3;
            const int32_t sum = c[-4] + c[-3] + 2 * (c[-2] + c[-1] + c[1] + c[2]) + 4 * c[0] +
                                c[3] + c[4];
            v0[n * step] = static_cast<uint8_t>((sum + 8) >> 4);
        }
        return;
    }

    const int32_t edge_step = s[4] - s[5];
    if (std::abs(edge_step) >= q) return;
    const int32_t a0 = 2 * (s[3] - s[6]) - 5 * edge_step;
    const int32_t a1 = 2 * (s[1] - s[4]) - 5 * (s[2] - s[3]);
    const int32_t a2 = 2 * (s[5] - s[8]) - 5 * (s[6] - s[7]);
    int32_t smallest = std::abs(a0);
    smallest = std::abs(a1) < smallest ? std::abs(a1) : smallest;
    smallest = std::abs(a2) < smallest ? std::abs(a2) : smallest;
    const int32_t a0_limited = a0 < 0 ? -smallest : smallest;
    int32_t d = (5 * (a0_limited - a0) + 32) >> 6;
    const int32_t limit = edge_step / 2;
    const int32_t lowest = limit < 0 ? limit : 0;
    const int32_t highest = limit > 0 ? limit : 0;
    d = d < lowest ? lowest : (d > highest ? highest : d);
    v0[4 * step] = static_cast<uint8_t>(s[4] - d);
    v0[5 * step] = static_cast<uint8_t>(s[5] + d);
}

// The reference: in each plane, first every horizontal edge (rows 8, 16, ... from the top,
// each whole row of the plane), then every vertical edge (columns 8, 16, ... from the left,
// left to right along each row). An edge is filtered only where all ten pixels lie in the
// plane. Edges of one kind overlap (the smoothing mode writes v8, which the next edge reads as
// its v0), so this order is part of the result.
void DeblockPlaneScalar(const PlaneView& plane);

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define WZ_DEBLOCK_HAVE_X86 1
// Callable only when Sse2Supported() (Avx2Supported()) is true.
void DeblockPlaneSse2(const PlaneView& plane);
void DeblockPlaneAvx2(const PlaneView& plane);
bool Sse2Supported();
bool Avx2Supported();
#endif

}  // namespace wz::decoders::deblock
