// The comb filter's observable behaviour: which pictures it touches and what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/deinterlace/deinterlace.h"

namespace wz {
namespace {

constexpr uint8_t kChroma = 128;

struct Picture {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> bytes;  // exactly width x height x 3/2, so overruns trip ASan

    Picture(uint32_t w, uint32_t h, const std::function<uint8_t(uint32_t, uint32_t)>& luma)
        : width(w), height(h), bytes(size_t{w} * h + 2 * size_t{w / 2} * (h / 2), kChroma) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) bytes[size_t{y} * w + x] = luma(x, y);
        }
    }
    uint8_t Luma(uint32_t x, uint32_t y) const { return bytes[size_t{y} * width + x]; }
};

// Filtered columns are 4 up to the end of the last whole group that ends before the row's
// last 4 bytes.
uint32_t FilteredEnd(uint32_t width) { return width > 8 ? 4 + (width - 5) / 4 * 4 : 4; }

// Even lines 100, odd lines 140: every pair inside the Y plane has a = 160, b = 0.
uint8_t AlternatingLines(uint32_t, uint32_t y) { return y % 2 ? 140 : 100; }

// Expected result of filtering AlternatingLines: odd lines inside the filtered columns take
// the even value, except the last line, averaged with the chroma byte after the Y plane.
uint8_t AlternatingLinesFiltered(const Picture& p, uint32_t x, uint32_t y) {
    const bool filtered_column = x >= 4 && x < FilteredEnd(p.width);
    if (y % 2 == 0 || !filtered_column) return AlternatingLines(x, y);
    if (y == p.height - 1) return (100 + kChroma + 1) / 2;
    return 100;
}

void ExpectOnlyChromaUnchanged(const Picture& before, const Picture& after) {
    const size_t luma = size_t{before.width} * before.height;
    EXPECT_TRUE(std::equal(before.bytes.begin() + luma, before.bytes.end(), after.bytes.begin() + luma));
}

// Every behaviour holds for the reference kernel and for the one the CPU picks.
template <typename Body>
void ForBothKernels(Body body) {
    for (const bool reference_only : {false, true}) {
        SetDeinterlaceReferenceOnly(reference_only);
        SCOPED_TRACE(ActiveDeinterlaceKernel());
        body();
    }
    SetDeinterlaceReferenceOnly(false);
}

struct SelectionCase {
    const char* name;
    uint32_t interlace_mode;
    uint32_t width;
    uint32_t height;
    bool filtered;
};

void CheckSelection(const SelectionCase& c) {
    const Picture before(c.width, c.height, AlternatingLines);
    Picture after = before;
    DeinterlaceIfSelected(c.interlace_mode, after.bytes.data(), c.width, c.height);

    EXPECT_EQ(DeinterlaceSelected(c.interlace_mode, c.width, c.height), c.filtered);
    ExpectOnlyChromaUnchanged(before, after);
    if (!c.filtered) {
        EXPECT_EQ(after.bytes, before.bytes);
        return;
    }
    int mismatches = 0;
    for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < c.width; ++x) {
            if (after.Luma(x, y) != AlternatingLinesFiltered(before, x, y) && ++mismatches <= 5) {
                ADD_FAILURE() << "at (" << x << ", " << y << "): " << int{after.Luma(x, y)};
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

class SelectionTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTest, CombedPictureFilteredOnlyWhenSelected) {
    ForBothKernels([this] { CheckSelection(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(
    Deinterlace, SelectionTest,
    testing::Values(SelectionCase{"mode0_704x576", 0, 704, 576, true},
                    SelectionCase{"mode1_704x480", 1, 704, 480, true},
                    SelectionCase{"mode3_352x576", 3, 352, 576, true},
                    SelectionCase{"mode0_352x480", 0, 352, 480, true},
                    SelectionCase{"mode5_640x480", 5, 640, 480, true},
                    SelectionCase{"mode0_720x576", 0, 720, 576, false},
                    SelectionCase{"mode0_352x288", 0, 352, 288, false},
                    SelectionCase{"mode0_640x480", 0, 640, 480, false},
                    SelectionCase{"mode2_704x576", 2, 704, 576, false},
                    SelectionCase{"mode4_352x480", 4, 352, 480, false},
                    SelectionCase{"mode5_704x576", 5, 704, 576, false},
                    SelectionCase{"mode6_704x576", 6, 704, 576, false},
                    SelectionCase{"mode7_704x576", 7, 704, 576, false}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// Content cases on a selected size: (luma pattern, expected filtered value or -1 for
// "unchanged").
struct ContentCase {
    const char* name;
    uint8_t (*luma)(uint32_t x, uint32_t y);
    int filtered_value;
};

// 1 per line (a = 4, below 18); the one wrap from 255 to 0 is a single pair per band.
uint8_t Gradient(uint32_t, uint32_t y) { return static_cast<uint8_t>(y); }
// Line 1 of every band stands out: pair 1 is combed, pair 2 (a = b = 160) is not.
uint8_t OneCombedPair(uint32_t, uint32_t y) { return y % 8 == 1 ? 140 : 100; }
// Lines 1 and 5 of every band stand out: exactly two combed pairs.
uint8_t TwoCombedPairs(uint32_t, uint32_t y) { return y % 8 == 1 || y % 8 == 5 ? 140 : 100; }
// Odd lines differ by 5, 4, 4, 4 within each group: a = 17, one short of combed.
uint8_t JustBelowThreshold(uint32_t x, uint32_t y) { return y % 2 ? (x % 4 == 0 ? 105 : 104) : 100; }
// 5, 5, 4, 4: a = 18.
uint8_t AtThreshold(uint32_t x, uint32_t y) { return y % 2 ? (x % 4 < 2 ? 105 : 104) : 100; }

void CheckContent(const ContentCase& c) {
    const uint32_t width = 704, height = 576;
    const Picture before(width, height, c.luma);
    Picture after = before;
    DeinterlaceIfSelected(0, after.bytes.data(), width, height);

    ExpectOnlyChromaUnchanged(before, after);
    if (c.filtered_value < 0) {
        EXPECT_EQ(after.bytes, before.bytes);
        return;
    }
    // Inside the Y plane's last band the ninth row is chroma: check the bands above it.
    int mismatches = 0;
    for (uint32_t y = 0; y < height - 8; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const bool rewritten = y % 2 == 1 && x >= 4 && x < FilteredEnd(width);
            const int expected = rewritten ? c.filtered_value : before.Luma(x, y);
            if (after.Luma(x, y) != expected && ++mismatches <= 5) {
                ADD_FAILURE() << "at (" << x << ", " << y << "): " << int{after.Luma(x, y)};
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

class ContentTest : public testing::TestWithParam<ContentCase> {};

TEST_P(ContentTest, FiltersCombedBandsOnly) {
    ForBothKernels([this] { CheckContent(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(
    Deinterlace, ContentTest,
    testing::Values(ContentCase{"flat_alternating_lines", AlternatingLines, 100},
                    ContentCase{"vertical_gradient", Gradient, -1},
                    ContentCase{"one_combed_pair", OneCombedPair, -1},
                    ContentCase{"two_combed_pairs", TwoCombedPairs, 100},
                    ContentCase{"sad_17", JustBelowThreshold, -1},
                    ContentCase{"sad_18", AtThreshold, 100},
                    ContentCase{"flat", [](uint32_t, uint32_t) -> uint8_t { return 77; }, -1}),
    [](const testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

// Heights that are not a multiple of 8 keep their trailing rows; narrow pictures have no
// groups at all. Buffers are exact, so a read past the first chroma row trips ASan.
TEST(DeinterlacePicture, OddSizesTouchOnlyWholeBandsAndGroups) {
    struct Size {
        uint32_t width, height;
    };
    for (const Size s : {Size{16, 12}, Size{16, 15}, Size{24, 9}, Size{8, 16}, Size{6, 8}, Size{16, 7},
                         Size{10, 8}, Size{13, 8}, Size{2, 2}, Size{0, 0}}) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        ForBothKernels([&] {
            const Picture before(s.width, s.height, AlternatingLines);
            Picture after = before;
            DeinterlacePicture(after.bytes.data(), s.width, s.height);
            ExpectOnlyChromaUnchanged(before, after);
            for (uint32_t y = 0; y < s.height; ++y) {
                for (uint32_t x = 0; x < s.width; ++x) {
                    const bool rewritten =
                        y < s.height / 8 * 8 && y % 2 == 1 && x >= 4 && x < FilteredEnd(s.width);
                    const uint8_t expected =
                        rewritten ? (y % 8 == 7 && y + 1 == s.height ? 114 : 100) : before.Luma(x, y);
                    ASSERT_EQ(after.Luma(x, y), expected) << "at (" << x << ", " << y << ")";
                }
            }
        });
    }
}

TEST(DeinterlacePicture, ReferenceSwitchSelectsScalarKernel) {
    const std::string fastest = ActiveDeinterlaceKernel();
    SetDeinterlaceReferenceOnly(true);
    EXPECT_STREQ(ActiveDeinterlaceKernel(), "scalar");
    SetDeinterlaceReferenceOnly(false);
    EXPECT_EQ(ActiveDeinterlaceKernel(), fastest);
#if defined(__x86_64__)
    EXPECT_EQ(fastest, "sse2");
#endif
}

}  // namespace
}  // namespace wz
