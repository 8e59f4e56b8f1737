// The SIMD kernels' shared body, written once over a vector type V of 16-bit lanes and
// included by each kernel's file after that file has switched its instruction set on, so
// that every function here is compiled for it (and, in an anonymous namespace, stays the
// file's own). V gives kLanes, the lane type T and the operations used below.
//
// Horizontal edges are filtered with the lanes across the row. Vertical edges are filtered
// the same way on a band of 16 rows transposed into a buffer: each column of the plane
// becomes one 16-byte row there, the vertical edges become horizontal ones, and the lanes
// run down the band. Rows are independent across vertical edges, so filtering all 16 rows of
// one edge before the next edge is the reference's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoders/deblock/deblock_kernels.h"

namespace wz::decoders::deblock {
namespace {

constexpr int32_t kBandRows = 16;
// A byte times kEveryByte repeats it in all eight bytes.
constexpr uint64_t kEveryByte = 0x0101010101010101u;
static_assert(kMaxPlaneWidth % 8 == 0);

// FilterSegment on V::kLanes neighbouring lanes at once: lane i is the line at v0 + i.
// Lines whose ten pixels are all equal come out as they went in, in either mode; when every
// lane is such a line (flat picture areas, the most common case), nothing is computed.
// False when nothing was written (no lane could change).
template <class V>
inline bool FilterLanes(uint8_t* v0, ptrdiff_t stride, const uint8_t* lane_quantizers) {
    using T = typename V::T;
    using B = typename V::Bytes;
    B bytes[kTaps];
    for (int32_t k = 0; k < kTaps; ++k) bytes[k] = V::LoadBytes(v0 + k * stride);
    B differences = V::ByteDifference(bytes[0], bytes[1]);
    for (int32_t k = 2; k < kTaps; ++k)
        differences = V::OrBytes(differences, V::ByteDifference(bytes[0], bytes[k]));
    if (V::AllZeroBytes(differences)) return false;
    T s[kTaps];
    for (int32_t k = 0; k < kTaps; ++k) s[k] = V::Widen(bytes[k]);
    const T q = V::Load(lane_quantizers);
    const T zero = V::Set(0);

    // Minus the number of flat pairs (a true comparison is -1).
    const T flat_bound = V::Set(kFlatStep + 1);
    T minus_flat = zero;
    for (int32_t k = 0; k < kTaps - 2; ++k)
        minus_flat = V::Add(minus_flat, V::CmpGt(flat_bound, V::Abs(V::Sub(s[k], s[k + 1]))));
    const T smoothing_mode = V::CmpGt(V::Set(1 - kFlatPairsForSmoothing), minus_flat);

    T high = s[1];
    T low = s[1];
    for (int32_t k = 2; k <= 8; ++k) {
        high = V::Max(high, s[k]);
        low = V::Min(low, s[k]);
    }
    const T smooth = V::And(smoothing_mode, V::CmpGt(V::Add(q, q), V::Sub(high, low)));
    const T edge_step = V::Sub(s[4], s[5]);
    const T correct = V::AndNot(smoothing_mode, V::CmpGt(q, V::Abs(edge_step)));
    const bool any_smooth = V::Any(smooth);
    const bool any_correct = V::Any(correct);
    if (!any_smooth && !any_correct) return false;

    T out[kTaps];
    for (int32_t k = 0; k < kTaps; ++k) out[k] = s[k];
    if (any_correct) {
        const T a0 = V::Sub(V::Twice(V::Sub(s[3], s[6])), V::Times5(edge_step));
        const T a1 = V::Sub(V::Twice(V::Sub(s[1], s[4])), V::Times5(V::Sub(s[2], s[3])));
        const T a2 = V::Sub(V::Twice(V::Sub(s[5], s[8])), V::Times5(V::Sub(s[6], s[7])));
        const T smallest = V::Min(V::Abs(a0), V::Min(V::Abs(a1), V::Abs(a2)));
        const T a0_limited = V::Select(V::CmpGt(zero, a0), V::Sub(zero, smallest), smallest);
        T d = V::template ShiftRight<6>(V::Add(V::Times5(V::Sub(a0_limited, a0)), V::Set(32)));
        // edge_step / 2 truncated toward zero: a negative step gets 1 added before the shift.
        const T limit = V::template ShiftRight<1>(
            V::Sub(edge_step, V::template ShiftRight<15>(edge_step)));
        d = V::Min(V::Max(d, V::Min(limit, zero)), V::Max(limit, zero));
        d = V::And(d, correct);
        out[4] = V::Sub(s[4], d);
        out[5] = V::Add(s[5], d);
    }
    if (any_smooth) {
        const T before = V::Select(V::CmpGt(q, V::Abs(V::Sub(s[1], s[0]))), s[0], s[1]);
        const T after = V::Select(V::CmpGt(q, V::Abs(V::Sub(s[8], s[9]))), s[9], s[8]);
        // x[m + 3]: the padded line at position m = -3..12; pair[i] = x[i] + x[i + 1].
        T x[16];
        for (int32_t i = 0; i < 4; ++i) x[i] = before;
        for (int32_t m = 1; m <= 8; ++m) x[m + 3] = s[m];
        for (int32_t i = 12; i < 16; ++i) x[i] = after;
        T pair[15];
        for (int32_t i = 0; i < 15; ++i) pair[i] = V::Add(x[i], x[i + 1]);
        const T rounding = V::Set(8);
        for (int32_t n = 1; n <= 8; ++n) {
            const int32_t i = n + 3;
            const T sum = V::Add(V::Add(V::Add(pair[i - 4], pair[i + 3]),
                                        V::Twice(V::Add(pair[i - 2], pair[i + 1]))),
                                 V::Add(V::Twice(V::Twice(x[i])), rounding));
            out[n] = V::Select(smooth, V::template ShiftRight<4>(sum), out[n]);
        }
        for (int32_t k = 1; k <= 8; ++k) V::Store(v0 + k * stride, out[k]);
    } else {
        V::Store(v0 + 4 * stride, out[4]);
        V::Store(v0 + 5 * stride, out[5]);
    }
    return true;
}

// One edge across `lanes` neighbouring lines; the lanes past the last whole vector go
// through the reference's FilterSegment. False when nothing was written.
template <class V>
bool FilterEdge(uint8_t* v0, ptrdiff_t stride, int32_t lanes, const uint8_t* lane_quantizers) {
    int32_t i = 0;
    bool written = false;
    // Where V says so, twice as many lanes are checked for flatness at once as are filtered
    // (the check works on bytes): a flat pair of vectors costs one check.
    if constexpr (V::kChecksPairs) {
        for (; i + 2 * V::kLanes <= lanes; i += 2 * V::kLanes) {
            if (V::PairFlat(v0 + i, stride)) continue;
            written |= FilterLanes<V>(v0 + i, stride, lane_quantizers + i);
            written |= FilterLanes<V>(v0 + i + V::kLanes, stride, lane_quantizers + i + V::kLanes);
        }
    }
    for (; i + V::kLanes <= lanes; i += V::kLanes)
        written |= FilterLanes<V>(v0 + i, stride, lane_quantizers + i);
    for (; i < lanes; ++i) {
        FilterSegment(v0 + i, stride, lane_quantizers[i]);
        written = true;
    }
    return written;
}

// Transposes the 16 x 16 bytes at source (rows source_stride apart) into destination (rows
// destination_stride apart). Each round interleaves row i with row i + 8, which rotates the
// 8-bit (row, column) index left by one; four rounds swap row and column.
inline void Transpose16x16(const uint8_t* source, ptrdiff_t source_stride, uint8_t* destination,
                           ptrdiff_t destination_stride) {
    __m128i r[16];
    for (int32_t i = 0; i < 16; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * source_stride));
    for (int32_t round = 0; round < 4; ++round) {
        __m128i t[16];
        for (int32_t i = 0; i < 8; ++i) {
            t[2 * i] = _mm_unpacklo_epi8(r[i], r[i + 8]);
            t[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + 8]);
        }
        for (int32_t i = 0; i < 16; ++i) r[i] = t[i];
    }
    for (int32_t i = 0; i < 16; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i * destination_stride), r[i]);
}

// Column c of rows y0 .. y0 + rows - 1 of the plane to bytes c * 16 .. c * 16 + rows - 1 of
// band, or back (to_band false). Rows past `rows` in the band are zero on the way in and
// never written back. Whole bands go 32 columns at a time where V transposes two blocks at
// once, then 16 at a time; on the way back, only blocks of 16 columns marked in `written`
// (a whole band's blocks are all written back when it is null).
template <class V>
inline void MoveBand(const PlaneView& plane, int32_t y0, int32_t rows, uint8_t* band, bool to_band,
                     const uint8_t* written = nullptr) {
    const ptrdiff_t stride = plane.stride;
    uint8_t* top = plane.pixels + y0 * stride;
    int32_t c = 0;
    if (rows == kBandRows) {
        if constexpr (V::kTransposesBlockPairs) {
            for (; c + 2 * kBandRows <= plane.width; c += 2 * kBandRows) {
                const int32_t block = c / kBandRows;
                if (to_band)
                    V::TransposeBlockPairIn(top + c, stride, band + c * kBandRows);
                else if (written == nullptr || written[block] || written[block + 1])
                    V::TransposeBlockPairOut(band + c * kBandRows, top + c, stride);
            }
        }
        for (; c + kBandRows <= plane.width; c += kBandRows) {
            if (to_band)
                Transpose16x16(top + c, stride, band + c * kBandRows, kBandRows);
            else if (written == nullptr || written[c / kBandRows])
                Transpose16x16(band + c * kBandRows, kBandRows, top + c, stride);
        }
    } else if (to_band) {
        std::memset(band, 0, static_cast<size_t>(plane.width) * kBandRows);
    }
    for (; c < plane.width; ++c) {
        for (int32_t r = 0; r < rows; ++r) {
            if (to_band)
                band[c * kBandRows + r] = top[r * stride + c];
            else
                top[r * stride + c] = band[c * kBandRows + r];
        }
    }
}

template <class V>
void DeblockPlaneSimd(const PlaneView& plane) {
    alignas(32) uint8_t lane_quantizers[kMaxPlaneWidth];
    const ptrdiff_t stride = plane.stride;

    int32_t filled_row = -1;  // the quantizer row lane_quantizers holds
    for (int32_t y = kBlockSize; y + kTaps - kTapsBeforeEdge <= plane.height; y += kBlockSize) {
        const int32_t quantizer_row = y >> plane.macroblock_shift;
        if (quantizer_row != filled_row) {
            // Macroblocks are a whole number of 8-byte groups wide; the last group may run past
            // the width, never past the buffer (kMaxPlaneWidth is a multiple of 8).
            const uint8_t* row = plane.quantizers + quantizer_row * plane.quantizer_stride;
            for (int32_t x = 0; x < plane.width; x += 8) {
                const uint64_t group = kEveryByte * row[x >> plane.macroblock_shift];
                std::memcpy(lane_quantizers + x, &group, sizeof group);
            }
            filled_row = quantizer_row;
        }
        FilterEdge<V>(plane.pixels + (y - kTapsBeforeEdge) * stride, stride, plane.width,
                      lane_quantizers);
    }

    if (plane.width < kBlockSize + kTaps - kTapsBeforeEdge) return;  // no vertical edge
    alignas(32) uint8_t band[kMaxPlaneWidth * kBandRows];
    for (int32_t y0 = 0; y0 < plane.height; y0 += kBandRows) {
        const int32_t rows = plane.height - y0 < kBandRows ? plane.height - y0 : kBandRows;
        MoveBand<V>(plane, y0, rows, band, true);
        uint8_t written[kMaxPlaneWidth / kBandRows + 1] = {};
        for (int32_t x = kBlockSize; x + kTaps - kTapsBeforeEdge <= plane.width; x += kBlockSize) {
            // A macroblock is 8 or 16 rows high and bands start on a multiple of 16: rows 0-7
            // of the band lie in one macroblock row, rows 8-15 in one (the lanes past a short
            // band's rows take any quantizer; their results are never written back).
            const int32_t lower_half = y0 + kBandRows / 2 < plane.height ? y0 + kBandRows / 2 : y0;
            const uint64_t upper_quantizers = kEveryByte * plane.QuantizerAt(x, y0);
            const uint64_t lower_quantizers = kEveryByte * plane.QuantizerAt(x, lower_half);
            std::memcpy(lane_quantizers, &upper_quantizers, sizeof upper_quantizers);
            std::memcpy(lane_quantizers + kBandRows / 2, &lower_quantizers, sizeof lower_quantizers);
            if (FilterEdge<V>(band + (x - kTapsBeforeEdge) * kBandRows, kBandRows, kBandRows,
                              lane_quantizers)) {
                // An edge writes its v1..v8, columns x - 4 .. x + 3.
                written[(x - kTapsBeforeEdge + 1) / kBandRows] = 1;
                written[(x + kTaps - kTapsBeforeEdge - 2) / kBandRows] = 1;
            }
        }
        MoveBand<V>(plane, y0, rows, band, false, written);
    }
}

}  // namespace
}  // namespace wz::decoders::deblock
