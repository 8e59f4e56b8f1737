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

#pragma GCC push_options
#pragma GCC target("avx2")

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
};

}  // namespace

void DeblockPlaneAvx2(const PlaneView& plane) {
    DeblockPlaneSimd<Avx2Lanes>(plane);
}

}  // namespace wz::decoders::deblock

#pragma GCC pop_options

namespace wz::decoders::deblock {

bool Avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace wz::decoders::deblock

#endif  // WZ_DEBLOCK_HAVE_X86
