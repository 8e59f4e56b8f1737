// Every SIMD kernel of the comb filter against the scalar reference, byte for byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/deinterlace/deinterlace_kernels.h"

namespace wz::deinterlace {
namespace {

#if defined(WZ_DEINTERLACE_HAVE_SSE2)

// Luma generators: (x, y, rng) -> byte.
using Generator = uint8_t (*)(uint32_t x, uint32_t y, std::mt19937& rng);

uint8_t Noise(uint32_t, uint32_t, std::mt19937& rng) { return static_cast<uint8_t>(rng()); }

// Two fields a random offset apart plus a little noise: decisions flip from group to group.
uint8_t NoisyFields(uint32_t x, uint32_t y, std::mt19937& rng) {
    const int field_offset = (y % 2) ? static_cast<int>((x / 16 * 7 + y / 8 * 3) % 24) : 0;
    return static_cast<uint8_t>(96 + field_offset + static_cast<int>(rng() % 9));
}

// Differences of a few levels, so the sums land on both sides of 17/18 and of the 756/1024
// ratio.
uint8_t LowContrast(uint32_t, uint32_t, std::mt19937& rng) {
    return static_cast<uint8_t>(120 + static_cast<int>(rng() % 7));
}

uint8_t AllZero(uint32_t, uint32_t, std::mt19937&) { return 0; }
uint8_t AllMax(uint32_t, uint32_t, std::mt19937&) { return 255; }
uint8_t ZeroMaxLines(uint32_t, uint32_t y, std::mt19937&) { return y % 2 ? 255 : 0; }
uint8_t MaxZeroLines(uint32_t, uint32_t y, std::mt19937&) { return y % 2 ? 0 : 255; }
uint8_t ZeroMaxColumns(uint32_t x, uint32_t, std::mt19937&) { return x % 2 ? 255 : 0; }
// Every byte 0 or 255 at random: the rounded average at both ends of the range.
uint8_t RandomExtremes(uint32_t, uint32_t, std::mt19937& rng) { return rng() % 2 ? 255 : 0; }

struct NamedGenerator {
    const char* name;
    Generator generate;
};

constexpr NamedGenerator kGenerators[] = {
    {"noise", Noise},
    {"noisy_fields", NoisyFields},
    {"low_contrast", LowContrast},
    {"all_zero", AllZero},
    {"all_255", AllMax},
    {"lines_0_255", ZeroMaxLines},
    {"lines_255_0", MaxZeroLines},
    {"columns_0_255", ZeroMaxColumns},
    {"random_extremes", RandomExtremes},
};

// A luma plane of `bands` bands plus the ninth row of the last one; exact size for ASan.
std::vector<uint8_t> MakePlane(uint32_t width, uint32_t bands, Generator generate, uint32_t seed) {
    std::mt19937 rng(seed);
    const uint32_t rows = bands * 8 + 1;
    std::vector<uint8_t> plane(size_t{width} * rows);
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < width; ++x) plane[size_t{y} * width + x] = generate(x, y, rng);
    }
    return plane;
}

// Runs both kernels on copies of the same plane; returns how many bytes the reference
// changed, so callers can tell the case exercised the filter.
size_t ExpectKernelsAgree(uint32_t width, uint32_t bands, Generator generate, uint32_t seed) {
    const std::vector<uint8_t> input = MakePlane(width, bands, generate, seed);
    std::vector<uint8_t> reference = input;
    std::vector<uint8_t> simd = input;
    FilterBandsScalar(reference.data(), width, bands);
    FilterBandsSse2(simd.data(), width, bands);
    size_t first_difference = 0;
    while (first_difference < input.size() && reference[first_difference] == simd[first_difference]) {
        ++first_difference;
    }
    EXPECT_EQ(first_difference, input.size())
        << "first difference at row " << first_difference / width << " column "
        << first_difference % width;
    size_t changed = 0;
    for (size_t i = 0; i < input.size(); ++i) changed += input[i] != reference[i];
    return changed;
}

class Sse2KernelTest : public testing::Test {
protected:
    void SetUp() override {
        if (!Sse2Supported()) GTEST_SKIP() << "this CPU has no SSE2";
    }
};

TEST_F(Sse2KernelTest, MatchesReferenceOnEveryFilteredSize) {
    struct Size {
        uint32_t width, height;
    };
    for (const Size s : {Size{704, 576}, Size{704, 480}, Size{352, 576}, Size{352, 480}, Size{640, 480}}) {
        for (const NamedGenerator& g : kGenerators) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " " << g.name
                                                << " seed " << seed);
                ExpectKernelsAgree(s.width, s.height / 8, g.generate, seed);
            }
        }
    }
}

// Widths around the group and vector edges: no group, one to three tail groups, fewer
// groups than one vector, and widths that are not a multiple of 4.
TEST_F(Sse2KernelTest, MatchesReferenceAtWidthEdges) {
    size_t changed = 0;
    for (uint32_t width = 1; width <= 48; ++width) {
        for (const NamedGenerator& g : kGenerators) {
            SCOPED_TRACE(testing::Message() << "width " << width << " " << g.name);
            changed += ExpectKernelsAgree(width, 2, g.generate, width);
        }
    }
    for (const uint32_t width : {699u, 700u, 701u, 702u, 703u, 705u, 706u, 707u, 708u, 720u, 1920u}) {
        for (const NamedGenerator& g : kGenerators) {
            SCOPED_TRACE(testing::Message() << "width " << width << " " << g.name);
            changed += ExpectKernelsAgree(width, 3, g.generate, width);
        }
    }
    EXPECT_GT(changed, 0u);
}

// One band (its ninth row is the last row of the plane) and many.
TEST_F(Sse2KernelTest, MatchesReferenceAtBandCountEdges) {
    for (const uint32_t bands : {1u, 2u, 71u, 72u}) {
        for (const NamedGenerator& g : kGenerators) {
            SCOPED_TRACE(testing::Message() << bands << " bands " << g.name);
            ExpectKernelsAgree(704, bands, g.generate, bands);
        }
    }
}

// The random cases must actually reach both outcomes, or agreement proves little.
TEST_F(Sse2KernelTest, RandomCasesExerciseTheFilter) {
    for (const Generator g : {NoisyFields, LowContrast}) {
        const size_t changed = ExpectKernelsAgree(704, 72, g, 7);
        EXPECT_GT(changed, 0u);
        EXPECT_LT(changed, size_t{704} * 577 / 2);
    }
}

#else
TEST(Sse2KernelTest, NotBuiltForThisArchitecture) { GTEST_SKIP() << "no SIMD kernel here"; }
#endif

}  // namespace
}  // namespace wz::deinterlace
