// SSE2 kernel of the comb filter: four 4-byte groups per step. Output is identical to
// FilterBandsScalar; this file is built only for x86 and, on 32-bit x86, runs only after
// Sse2Supported() said yes.
#include "engine/deinterlace/deinterlace_kernels.h"

#if defined(WZ_DEINTERLACE_HAVE_SSE2)

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define WZ_SSE2_FN inline
#elif defined(__SSE2__)
#define WZ_SSE2_FN inline __attribute__((always_inline))
#else
// 32-bit builds without -msse2: only these functions use SSE2, and only once the CPU has
// been checked.
#define WZ_SSE2_FN inline __attribute__((target("sse2"), always_inline))
#endif

namespace wz::deinterlace {
namespace {

constexpr int kBandRows = 8;
constexpr int kGroupBytes = 4;

// Unaligned loads and stores of the first Bytes bytes of a vector (16, 8 or 4). Lanes past
// Bytes load as zero, which the combing test reads as "not combed".
template <int Bytes>
WZ_SSE2_FN __m128i Load(const uint8_t* p) {
    if constexpr (Bytes == 16) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (Bytes == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
        static_assert(Bytes == 4);
        int32_t word;
        std::memcpy(&word, p, sizeof word);
        return _mm_cvtsi32_si128(word);
    }
}

template <int Bytes>
WZ_SSE2_FN void Store(uint8_t* p, __m128i v) {
    if constexpr (Bytes == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    } else if constexpr (Bytes == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else {
        static_assert(Bytes == 4);
        const int32_t word = _mm_cvtsi128_si32(v);
        std::memcpy(p, &word, sizeof word);
    }
}

// Rows split so that _mm_sad_epu8 sums one 4-byte group per 64-bit lane: `low` holds
// groups 0 and 1 of the vector, `high` groups 2 and 3, each followed by 4 zero bytes.
struct SplitRow {
    __m128i low;
    __m128i high;
};

WZ_SSE2_FN SplitRow Split(__m128i row) {
    const __m128i zero = _mm_setzero_si128();
    return {_mm_unpacklo_epi32(row, zero), _mm_unpackhi_epi32(row, zero)};
}

// The four group sums of one line pair, one per 32-bit lane in group order (sums are at
// most 1020, so the 16-bit packs never saturate).
WZ_SSE2_FN __m128i GroupSads(const SplitRow& p, const SplitRow& q) {
    return _mm_packs_epi32(_mm_sad_epu8(p.low, q.low), _mm_sad_epu8(p.high, q.high));
}

// Minus one in each 16-bit lane whose line pair is combed. (a x 756) >> 10 is the high half
// of a x (756 x 64) for a below 2^16, exact. "a > 17 and that > b" is the same test as
// "that > max(b, 12)": for a up to 17 the product is at most 12, from 18 on at least 13.
// Lanes without a group hold a = b = 0 and stay clear.
WZ_SSE2_FN __m128i Combed(__m128i a, __m128i b) {
    constexpr uint16_t kScale = 756 * 64;
    const __m128i scaled_a = _mm_mulhi_epu16(a, _mm_set1_epi16(static_cast<int16_t>(kScale)));
    return _mm_cmpgt_epi16(scaled_a, _mm_max_epi16(b, _mm_set1_epi16(12)));
}

// Bytes / 4 groups starting at `top` (row 0 of the band), rows `stride` apart.
template <int Bytes>
WZ_SSE2_FN void FilterGroups(uint8_t* top, size_t stride) {
    __m128i row[kBandRows + 1];
    SplitRow split[kBandRows + 1];
    for (int r = 0; r <= kBandRows; ++r) {
        row[r] = Load<Bytes>(top + r * stride);
        split[r] = Split(row[r]);
    }

    // Pairs k and k + 1 share one vector: 16-bit lanes 0-3 hold pair k's groups 0 to 3,
    // lanes 4-7 pair k + 1's. Pair 8 does not exist: its sums are zero, never combed.
    __m128i count = _mm_setzero_si128();  // combed pairs per lane
    for (int k = 1; k < kBandRows; k += 2) {
        const __m128i a_first = GroupSads(split[k - 1], split[k]);
        const __m128i b_first = GroupSads(split[k - 1], split[k + 1]);
        __m128i a_second = _mm_setzero_si128();
        __m128i b_second = _mm_setzero_si128();
        if (k + 1 < kBandRows) {
            a_second = GroupSads(split[k], split[k + 1]);
            b_second = GroupSads(split[k], split[k + 2]);
        }
        const __m128i a = _mm_packs_epi32(a_first, a_second);
        const __m128i b = _mm_packs_epi32(b_first, b_second);
        count = _mm_sub_epi16(count, Combed(a, b));
    }
    count = _mm_add_epi16(count, _mm_srli_si128(count, 8));
    // Lanes 0-3 now count groups 0 to 3; widen each flag to its group's 4 bytes.
    const __m128i flags = _mm_cmpgt_epi16(count, _mm_set1_epi16(1));
    const __m128i filter = _mm_unpacklo_epi16(flags, flags);
    if (_mm_movemask_epi8(filter) == 0) return;

    for (int k = 1; k < kBandRows; k += 2) {
        const __m128i average = _mm_avg_epu8(row[k - 1], row[k + 1]);
        const __m128i merged =
            _mm_or_si128(_mm_and_si128(filter, average), _mm_andnot_si128(filter, row[k]));
        Store<Bytes>(top + k * stride, merged);
    }
}

}  // namespace

#if defined(__GNUC__) && !defined(__SSE2__)
__attribute__((target("sse2")))
#endif
void FilterBandsSse2(uint8_t* luma, uint32_t width, uint32_t band_count) {
    const uint32_t groups = GroupCount(width);
    const size_t stride = width;
    for (uint32_t band = 0; band < band_count; ++band) {
        uint8_t* const top = luma + static_cast<size_t>(band) * kBandRows * stride;
        uint8_t* at = top + kGroupBytes;
        uint32_t left = groups;
        for (; left >= 4; left -= 4, at += 16) FilterGroups<16>(at, stride);
        if (left >= 2) {
            FilterGroups<8>(at, stride);
            left -= 2;
            at += 8;
        }
        if (left == 1) FilterGroups<4>(at, stride);
    }
}

bool Sse2Supported() {
#if defined(__SSE2__) || defined(_M_X64)
    return true;
#elif defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#else
    int info[4];
    __cpuid(info, 1);
    return (info[3] >> 26) & 1;  // EDX bit 26: SSE2
#endif
}

}  // namespace wz::deinterlace

#endif  // WZ_DEINTERLACE_HAVE_SSE2
