// SSE2 kernel of the deblocking filter: eight lines of an edge per step, 16-bit lanes.
// Output is identical to DeblockPlaneScalar; built only for x86 and, on 32-bit x86 (whose
// baseline has no SSE2), run only after Sse2Supported() said yes.
#include "decoders/deblock/deblock_kernels.h"

#if defined(WZ_DEBLOCK_HAVE_X86)

// Every header this file uses comes before the instruction set is switched on, so that no
// inline function shared with other files is compiled for it here.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(__SSE2__)
#define WZ_DEBLOCK_SSE2_PUSHED 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif
#endif

#include "decoders/deblock/deblock_simd.h"

namespace wz::decoders::deblock {
namespace {

struct Sse2Lanes {
    using T = __m128i;
    static constexpr int32_t kLanes = 8;

    // The lanes' bytes, in the low half.
    using Bytes = __m128i;
    static Bytes LoadBytes(const uint8_t* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
    static Bytes ByteDifference(Bytes a, Bytes b) { return _mm_xor_si128(a, b); }
    static Bytes OrBytes(Bytes a, Bytes b) { return _mm_or_si128(a, b); }
    static bool AllZeroBytes(Bytes a) {
        return (_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())) & 0xFF) == 0xFF;
    }
    static T Widen(Bytes b) { return _mm_unpacklo_epi8(b, _mm_setzero_si128()); }
    // Whether all ten pixels of each of 2 x kLanes lines are equal: a whole register's
    // bytes, where one vector's lanes fill only half of one.
    static constexpr bool kChecksPairs = true;
    static bool PairFlat(const uint8_t* v0, ptrdiff_t stride) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v0));
        __m128i differ = _mm_setzero_si128();
        for (int32_t k = 1; k < kTaps; ++k)
            differ = _mm_or_si128(differ, _mm_xor_si128(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v0 + k * stride))));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
    }
    static T Load(const uint8_t* p) { return Widen(LoadBytes(p)); }
    // Every lane is 0..255 when stored.
    static void Store(uint8_t* p, T v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
    }
    static T Set(int16_t value) { return _mm_set1_epi16(value); }
    static T Add(T a, T b) { return _mm_add_epi16(a, b); }
    static T Sub(T a, T b) { return _mm_sub_epi16(a, b); }
    static T Twice(T a) { return _mm_add_epi16(a, a); }
    static T Times5(T a) { return _mm_add_epi16(_mm_slli_epi16(a, 2), a); }
    static T Min(T a, T b) { return _mm_min_epi16(a, b); }
    static T Max(T a, T b) { return _mm_max_epi16(a, b); }
    static T Abs(T a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
    static T CmpGt(T a, T b) { return _mm_cmpgt_epi16(a, b); }
    static T And(T a, T b) { return _mm_and_si128(a, b); }
    static T AndNot(T a, T b) { return _mm_andnot_si128(a, b); }  // ~a & b
    static T Select(T mask, T a, T b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    }
    template <int Bits>
    static T ShiftRight(T a) {  // arithmetic
        return _mm_srai_epi16(a, Bits);
    }
    static bool Any(T mask) { return _mm_movemask_epi8(mask) != 0; }

    static constexpr bool kTransposesBlockPairs = false;
    static void TransposeBlockPairIn(const uint8_t*, ptrdiff_t, uint8_t*) {}
    static void TransposeBlockPairOut(const uint8_t*, uint8_t*, ptrdiff_t) {}
};

}  // namespace

void DeblockPlaneSse2(const PlaneView& plane) {
    DeblockPlaneSimd<Sse2Lanes>(plane);
}

}  // namespace wz::decoders::deblock

#if defined(WZ_DEBLOCK_SSE2_PUSHED)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace wz::decoders::deblock {

bool Sse2Supported() {
#if defined(__SSE2__) || defined(_M_X64)
    return true;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#endif
}

}  // namespace wz::decoders::deblock

#endif  // WZ_DEBLOCK_HAVE_X86
