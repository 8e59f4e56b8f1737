// AVX2 kernel of the deblocking filter: sixteen lines of an edge per step, 16-bit lanes.
// Output is identical to DeblockPlaneScalar; built only for x86 and run only after
// Avx2Supported() said yes.
#include "decoders/deblock/deblock_kernels.h"

#if defined(WZ_DEBLOCK_HAVE_X86)

// Every header this file uses comes before the instruction set is switched on, so that no
// inline function shared with other files is compiled for it here.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "decoders/deblock/deblock_simd.h"

namespace wz::decoders::deblock {
namespace {

struct Avx2Lanes {
    using T = __m256i;
    static constexpr int32_t kLanes = 16;

    using Bytes = __m128i;
    static Bytes LoadBytes(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static Bytes ByteDifference(Bytes a, Bytes b) { return _mm_xor_si128(a, b); }
    static Bytes OrBytes(Bytes a, Bytes b) { return _mm_or_si128(a, b); }
    static bool AllZeroBytes(Bytes a) { return _mm_testz_si128(a, a) != 0; }
    static T Widen(Bytes b) { return _mm256_cvtepu8_epi16(b); }
    // A vector's lanes fill a whole 128-bit register of bytes: checking two vectors at once
    // (measured) costs more where they are not flat than it saves where they are.
    static constexpr bool kChecksPairs = false;
    static bool PairFlat(const uint8_t*, ptrdiff_t) { return false; }
    static T Load(const uint8_t* p) { return Widen(LoadBytes(p)); }
    // Every lane is 0..255 when stored.
    static void Store(uint8_t* p, T v) {
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
    }
    static T Set(int16_t value) { return _mm256_set1_epi16(value); }
    static T Add(T a, T b) { return _mm256_add_epi16(a, b); }
    static T Sub(T a, T b) { return _mm256_sub_epi16(a, b); }
    static T Twice(T a) { return _mm256_add_epi16(a, a); }
    static T Times5(T a) { return _mm256_add_epi16(_mm256_slli_epi16(a, 2), a); }
    static T Min(T a, T b) { return _mm256_min_epi16(a, b); }
    static T Max(T a, T b) { return _mm256_max_epi16(a, b); }
    static T Abs(T a) { return _mm256_abs_epi16(a); }
    static T CmpGt(T a, T b) { return _mm256_cmpgt_epi16(a, b); }
    static T And(T a, T b) { return _mm256_and_si256(a, b); }
    static T AndNot(T a, T b) { return _mm256_andnot_si256(a, b); }  // ~a & b
    static T Select(T mask, T a, T b) { return _mm256_blendv_epi8(b, a, mask); }
    template <int Bits>
    static T ShiftRight(T a) {  // arithmetic
        return _mm256_srai_epi16(a, Bits);
    }
    static bool Any(T mask) { return _mm256_movemask_epi8(mask) != 0; }

    // Two neighbouring 16 x 16 blocks transposed at once, one in each 128-bit half (the
    // byte interleaves work within halves): 16 rows of 32 bytes at rows (rows_stride apart)
    // to 32 columns of 16 bytes at columns, and back.
    static constexpr bool kTransposesBlockPairs = true;
    static void TransposeRounds(__m256i r[16]) {
        for (int32_t round = 0; round < 4; ++round) {
            __m256i t[16];
            for (int32_t i = 0; i < 8; ++i) {
                t[2 * i] = _mm256_unpacklo_epi8(r[i], r[i + 8]);
                t[2 * i + 1] = _mm256_unpackhi_epi8(r[i], r[i + 8]);
            }
            for (int32_t i = 0; i < 16; ++i) r[i] = t[i];
        }
    }
    static void TransposeBlockPairIn(const uint8_t* rows, ptrdiff_t rows_stride, uint8_t* columns) {
        __m256i r[16];
        for (int32_t i = 0; i < 16; ++i)
            r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + i * rows_stride));
        TransposeRounds(r);
        for (int32_t i = 0; i < 16; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + i * 16), _mm256_castsi256_si128(r[i]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + (16 + i) * 16),
                             _mm256_extracti128_si256(r[i], 1));
        }
    }
    static void TransposeBlockPairOut(const uint8_t* columns, uint8_t* rows, ptrdiff_t rows_stride) {
        __m256i r[16];
        for (int32_t i = 0; i < 16; ++i) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + i * 16));
            const __m128i high =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + (16 + i) * 16));
            r[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        }
        TransposeRounds(r);
        for (int32_t i = 0; i < 16; ++i)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + i * rows_stride), r[i]);
    }
};

}  // namespace

void DeblockPlaneAvx2(const PlaneView& plane) {
    DeblockPlaneSimd<Avx2Lanes>(plane);
}

}  // namespace wz::decoders::deblock

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace wz::decoders::deblock {

bool Avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace wz::decoders::deblock

#endif  // WZ_DEBLOCK_HAVE_X86
