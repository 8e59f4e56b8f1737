// Every SIMD kernel of the deblocking filter against the scalar reference, byte for byte, on
// random pictures and quantizer tables at every size the deblocking rule selects (and a few
// that reach the kernels' tails), through the picture entry the decoders call.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decoders/deblock/deblock.h"
#include "decoders/mpeg4_deblocking.h"

namespace wz::decoders {
namespace {

constexpr int32_t kMacroblock = 16;

struct Size {
    int32_t width;
    int32_t height;
};

// The sizes the rule deblocks, then sizes whose planes end in partial vectors, partial
// transposed blocks and bands of fewer than 16 rows, or have no vertical edge at all.
constexpr Size kRuleSizes[] = {{704, 576}, {704, 480}, {704, 288}, {704, 240}, {352, 576},
                               {352, 480}, {352, 288}, {352, 240}, {176, 144}, {176, 128}};
constexpr Size kOddSizes[] = {{720, 576}, {1024, 18}, {50, 38}, {24, 20}, {12, 12}, {2, 2}};

using Generator = uint8_t (*)(int32_t x, int32_t y, std::mt19937& rng);

uint8_t Noise(int32_t, int32_t, std::mt19937& rng) { return static_cast<uint8_t>(rng()); }
// Each 8 x 8 block one level, with a little noise: both modes, edges below and above q.
uint8_t Blocky(int32_t x, int32_t y, std::mt19937& rng) {
    const int32_t level = static_cast<int32_t>(((x / 8) * 37 + (y / 8) * 71) % 48) + 100;
    return static_cast<uint8_t>(level + static_cast<int32_t>(rng() % 3));
}
// Nearly flat with steps of a few levels: the smoothing mode and its flat-pair count.
uint8_t LowContrast(int32_t, int32_t, std::mt19937& rng) {
    return static_cast<uint8_t>(120 + static_cast<int32_t>(rng() % 4));
}
// A ramp: every pair differs by 0, 1 or 2.
uint8_t Ramp(int32_t x, int32_t y, std::mt19937&) { return static_cast<uint8_t>((x * 3 + y) / 2); }
uint8_t RandomExtremes(int32_t, int32_t, std::mt19937& rng) { return rng() % 2 ? 255 : 0; }
uint8_t AllMax(int32_t, int32_t, std::mt19937&) { return 255; }
// Blocks at 0 and 255: edges too strong for any quantizer.
uint8_t Checker(int32_t x, int32_t y, std::mt19937&) { return ((x / 8 + y / 8) % 2) ? 255 : 0; }
// Blocks 20 levels apart at the top of the range: corrected at high quantizers.
uint8_t BrightChecker(int32_t x, int32_t y, std::mt19937&) {
    return ((x / 8 + y / 8) % 2) ? 255 : 235;
}

struct NamedGenerator {
    const char* name;
    Generator generate;
    bool filtered;  // whether the highest quantizer changes it
};

constexpr NamedGenerator kGenerators[] = {
    {"noise", Noise, true},
    {"blocky", Blocky, true},
    {"low_contrast", LowContrast, true},
    {"ramp", Ramp, true},
    {"extremes", RandomExtremes, false},
    {"all_255", AllMax, false},
    {"checker", Checker, false},
    {"bright_checker", BrightChecker, true},
};

// Quantizer tables: uniform at either end, random over the bitstream's range with some 0s
// (left alone), and random over a wider range than the bitstream's.
enum class Quantizers { Lowest, Highest, Random, Wide };

std::vector<uint8_t> MakeQuantizers(Size size, Quantizers kind, int32_t stride, std::mt19937& rng) {
    const int32_t rows = (size.height + kMacroblock - 1) / kMacroblock;
    std::vector<uint8_t> table(static_cast<size_t>(rows) * stride);
    for (uint8_t& q : table) {
        switch (kind) {
            case Quantizers::Lowest: q = 1; break;
            case Quantizers::Highest: q = 31; break;
            case Quantizers::Random: q = static_cast<uint8_t>(rng() % 32); break;
            case Quantizers::Wide: q = static_cast<uint8_t>(rng() % 128); break;
        }
    }
    return table;
}

std::vector<uint8_t> MakePicture(Size size, Generator generate, std::mt19937& rng) {
    std::vector<uint8_t> picture(static_cast<size_t>(size.width) * size.height * 3 / 2);
    const int32_t chroma_width = size.width / 2;
    const size_t luma = static_cast<size_t>(size.width) * size.height;
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x)
            picture[static_cast<size_t>(y) * size.width + x] = generate(x, y, rng);
    for (size_t plane = 0; plane < 2; ++plane)
        for (int32_t y = 0; y < size.height / 2; ++y)
            for (int32_t x = 0; x < chroma_width; ++x)
                picture[luma + plane * luma / 4 + static_cast<size_t>(y) * chroma_width + x] =
                    generate(x, y, rng);
    return picture;
}

struct KernelCase {
    DeblockingKernel kernel;
    const char* name;
};

constexpr KernelCase kSimdKernels[] = {{DeblockingKernel::kSse2, "sse2"},
                                       {DeblockingKernel::kAvx2, "avx2"}};

class DeblockKernels : public ::testing::TestWithParam<KernelCase> {
  protected:
    void TearDown() override { SelectDeblockingKernel(DeblockingKernel::kFastest); }
};

// The kernel's picture against the reference's on copies of one input; the number of bytes
// the reference changed, so a case can show it exercised the filter.
size_t ExpectKernelMatches(DeblockingKernel kernel, Size size, Generator generate,
                           Quantizers quantizers, uint32_t seed) {
    std::mt19937 rng(seed);
    const int32_t stride = (size.width + kMacroblock - 1) / kMacroblock + static_cast<int32_t>(seed % 3);
    const std::vector<uint8_t> input = MakePicture(size, generate, rng);
    const std::vector<uint8_t> table = MakeQuantizers(size, quantizers, stride, rng);
    std::vector<uint8_t> reference = input;
    std::vector<uint8_t> simd = input;
    EXPECT_TRUE(SelectDeblockingKernel(DeblockingKernel::kScalar));
    EXPECT_TRUE(DeblockMpeg4Picture(reference.data(), size.width, size.height, table.data(), stride));
    EXPECT_TRUE(SelectDeblockingKernel(kernel));
    EXPECT_TRUE(DeblockMpeg4Picture(simd.data(), size.width, size.height, table.data(), stride));
    size_t first = 0;
    while (first < input.size() && reference[first] == simd[first]) ++first;
    EXPECT_EQ(first, input.size()) << "first difference at byte " << first;
    size_t changed = 0;
    for (size_t i = 0; i < input.size(); ++i) changed += reference[i] != input[i];
    return changed;
}

TEST_P(DeblockKernels, MatchReferenceOnEverySizeTheRuleSelects) {
    if (!SelectDeblockingKernel(GetParam().kernel)) GTEST_SKIP() << "CPU lacks " << GetParam().name;
    uint32_t seed = 1;
    for (const Size size : kRuleSizes) {
        ASSERT_TRUE(Mpeg4DeblockingWanted(size.width, size.height, 1));
        for (const NamedGenerator& g : kGenerators) {
            for (Quantizers q : {Quantizers::Lowest, Quantizers::Highest, Quantizers::Random,
                                 Quantizers::Wide}) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                             g.name + " quantizers " + std::to_string(static_cast<int>(q)));
                ExpectKernelMatches(GetParam().kernel, size, g.generate, q, seed++);
            }
        }
    }
}

TEST_P(DeblockKernels, MatchReferenceOnPartialVectorsAndBands) {
    if (!SelectDeblockingKernel(GetParam().kernel)) GTEST_SKIP() << "CPU lacks " << GetParam().name;
    uint32_t seed = 1000;
    for (const Size size : kOddSizes) {
        for (const NamedGenerator& g : kGenerators) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " + g.name);
            ExpectKernelMatches(GetParam().kernel, size, g.generate, Quantizers::Wide, seed++);
        }
    }
}

// The cases are not vacuous: the generators meant to be filtered are, the others are not.
TEST(DeblockReference, GeneratorsAreFilteredAsMeant) {
    for (const NamedGenerator& g : kGenerators) {
        const size_t changed = ExpectKernelMatches(DeblockingKernel::kScalar, {352, 288},
                                                   g.generate, Quantizers::Highest, 7);
        EXPECT_EQ(changed > 0, g.filtered) << g.name << ": " << changed << " bytes changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Simd, DeblockKernels, ::testing::ValuesIn(kSimdKernels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeblockPicture, RefusesWhatItCannotFilterAndLeavesThePictureAlone) {
    std::vector<uint8_t> picture(64 * 64 * 3 / 2, 7);
    std::vector<uint8_t> quantizers(64, 31);
    const std::vector<uint8_t> before = picture;
    struct Case {
        int32_t width, height, stride;
    };
    for (const Case c : {Case{0, 16, 4}, Case{16, 0, 4}, Case{15, 16, 4}, Case{16, 15, 4},
                         Case{-16, 16, 4}, Case{64, 16, 3}, Case{kDeblockingMaxWidth + 2, 2, 64}}) {
        EXPECT_FALSE(DeblockMpeg4Picture(picture.data(), c.width, c.height, quantizers.data(), c.stride))
            << c.width << "x" << c.height << " stride " << c.stride;
    }
    EXPECT_FALSE(DeblockMpeg4Picture(nullptr, 16, 16, quantizers.data(), 1));
    EXPECT_FALSE(DeblockMpeg4Picture(picture.data(), 16, 16, nullptr, 1));
    EXPECT_EQ(picture, before);
}

TEST(DeblockPicture, KernelSelection) {
    EXPECT_TRUE(SelectDeblockingKernel(DeblockingKernel::kScalar));
    EXPECT_STREQ(ActiveDeblockingKernel(), "scalar");
    EXPECT_TRUE(SelectDeblockingKernel(DeblockingKernel::kFastest));
    const std::string fastest = ActiveDeblockingKernel();
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_NE(fastest, "scalar");  // SSE2 at least on every x86 we run on
#endif
}

}  // namespace
}  // namespace wz::decoders
