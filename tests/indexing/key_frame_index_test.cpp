// The key-frame index through its exported functions: offsets against the muxer's frame
// table, times and dates by the timeline rule, lookups at their boundaries, any chunking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <wzdecode/wzindex.h>

#include "indexing_streams.h"

namespace wz::indexing_test {
namespace {

constexpr int64_t kMs = 1000;
constexpr int64_t kS = 1'000'000;

struct IndexFree {
    void operator()(void* ix) const { WZIX_Free(ix); }
};
using IndexPtr = std::unique_ptr<void, IndexFree>;

IndexPtr BuildIndex(std::vector<uint8_t>& bytes, size_t chunk_mode) {
    IndexPtr ix(WZIX_Create());
    EXPECT_NE(ix, nullptr);
    FeedInChunks(bytes, chunk_mode, [&](uint8_t* p, uint32_t n) { WZIX_Input(ix.get(), p, n); });
    EXPECT_EQ(WZIX_Finish(ix.get()), 0);
    return ix;
}

// A key frame every second, a pause in the recording (second 1 -> 9), the clock set back a
// minute, then groups shorter than a second.
Scene GappedScene(writer::Format format) {
    Scene s;
    s.format = format;
    s.groups = {{25, 0}, {25, 1}, {25, 9}, {25, -60}, {25, -59}, {13, -58}, {10, -58}};
    return s;
}

struct ExpectedKey {
    int64_t time_us;
    int64_t date_us;
    uint16_t group;
};

std::vector<ExpectedKey> GappedExpectation() {
    return {
        {0, DateMicros(0), 25},
        {1 * kS, DateMicros(1), 25},             // counted date equals the header's
        {9 * kS, DateMicros(9), 25},             // 7 s ahead of the count: time jumps
        {10 * kS, DateMicros(-60), 25},          // clock set back: date follows, time counts
        {11 * kS, DateMicros(-59), 25},
        {12 * kS, DateMicros(-58), 13},
        {12520 * kMs, DateMicros(-58) + 520 * kMs, 10},  // header second trails the count
    };
}

class IndexOverFormats : public ::testing::TestWithParam<std::tuple<writer::Format, size_t>> {};

TEST_P(IndexOverFormats, KeyFramesOffsetsTimesAndDates) {
    const auto [format, chunk_mode] = GetParam();
    WrittenStream stream = WriteScene(GappedScene(format));
    IndexPtr ix = BuildIndex(stream.bytes, chunk_mode);
    const std::vector<ExpectedKey> expected = GappedExpectation();
    std::vector<size_t> key_offsets;
    for (const WrittenPicture& p : stream.pictures)
        if (p.key) key_offsets.push_back(p.offset);

    ASSERT_EQ(WZIX_Count(ix.get()), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        WZIX_KEY_FRAME k;
        ASSERT_EQ(WZIX_Get(ix.get(), i, &k), 0);
        EXPECT_EQ(k.offset, key_offsets[i]) << "key " << i;
        EXPECT_EQ(k.time_us, expected[i].time_us) << "key " << i;
        EXPECT_EQ(k.date_us, expected[i].date_us) << "key " << i;
        EXPECT_EQ(k.group_pictures, expected[i].group) << "key " << i;
        EXPECT_EQ(k.width, 352);
        EXPECT_EQ(k.height, 288);
        EXPECT_EQ(k.encoding, WZ_VIDEO_H264);
        EXPECT_EQ(k.frame_rate, 25);
    }
    int64_t v = 0;
    ASSERT_EQ(WZIX_FirstDate(ix.get(), &v), 0);
    EXPECT_EQ(v, DateMicros(0));
    ASSERT_EQ(WZIX_LastDate(ix.get(), &v), 0);
    EXPECT_EQ(v, DateMicros(-58) + (520 + 9 * 40) * kMs);
    ASSERT_EQ(WZIX_Duration(ix.get(), &v), 0);
    EXPECT_EQ(v, 12920 * kMs);
}

INSTANTIATE_TEST_SUITE_P(AllFormatsAndChunkings, IndexOverFormats,
                         ::testing::Combine(::testing::Values(writer::Format::Standard,
                                                              writer::Format::Avs,
                                                              writer::Format::New),
                                            ::testing::Values(0u, 1u, 2u, 3u)));

TEST(KeyFrameIndex, LookupsAtTheirBoundaries) {
    WrittenStream stream = WriteScene(GappedScene(writer::Format::Standard));
    IndexPtr ix = BuildIndex(stream.bytes, 2);
    const void* h = ix.get();
    struct {
        int64_t time_us;
        int32_t slot;
    } const times[] = {{-1, -1}, {0, 0}, {999'999, 0}, {1 * kS, 1}, {8'999'999, 1},
                       {9 * kS, 2}, {12519 * kMs, 5}, {12520 * kMs, 6}, {3600 * kS, 6}};
    for (const auto& c : times) EXPECT_EQ(WZIX_FindTime(h, c.time_us), c.slot) << c.time_us;

    struct {
        int64_t date_us;
        int32_t slot;
    } const dates[] = {
        {DateMicros(-61), -1},
        {DateMicros(-60), 3},  // only the part after the clock was set back has it
        {DateMicros(-59) - 1, 3},
        {DateMicros(-58), 5},  // two key frames in second -58: the earlier has the exact date
        {DateMicros(-58) + 520 * kMs, 6},
        {DateMicros(0), 0},
        {DateMicros(5), 1},
        {DateMicros(9) + 1, 2},
    };
    for (const auto& c : dates) EXPECT_EQ(WZIX_FindDate(h, c.date_us), c.slot) << c.date_us;

    // The n-th picture after a key frame, across the end of its group into a gap's far side.
    struct {
        uint32_t slot, n;
        int64_t time_us;
    } const after[] = {{0, 0, 0},           {0, 24, 960 * kMs},   {0, 25, 1 * kS},
                       {1, 24, 1960 * kMs}, {1, 25, 9 * kS},      {0, 50, 9 * kS},
                       {6, 9, 12880 * kMs}, {6, 20, 13320 * kMs}};
    for (const auto& c : after) {
        int64_t t = -1;
        ASSERT_EQ(WZIX_PictureTime(h, c.slot, c.n, &t, nullptr), 0);
        EXPECT_EQ(t, c.time_us) << c.slot << "+" << c.n;
    }
    EXPECT_EQ(WZIX_PictureTime(h, 7, 0, nullptr, nullptr), -1);
}

TEST(KeyFrameIndex, NullAndEmptyHandles) {
    EXPECT_EQ(WZIX_Input(nullptr, nullptr, 0), -1);
    EXPECT_EQ(WZIX_Count(nullptr), 0u);
    EXPECT_EQ(WZIX_FindTime(nullptr, 0), -1);
    EXPECT_EQ(WZIX_Free(nullptr), -1);
    IndexPtr ix(WZIX_Create());
    int64_t v;
    EXPECT_EQ(WZIX_FirstDate(ix.get(), &v), -1);
    EXPECT_EQ(WZIX_Duration(ix.get(), &v), -1);
    EXPECT_EQ(WZIX_FindTime(ix.get(), 0), -1);
    EXPECT_EQ(WZIX_FindDate(ix.get(), 0), -1);
    WZIX_KEY_FRAME k;
    EXPECT_EQ(WZIX_Get(ix.get(), 0, &k), -1);
    uint8_t noise[64] = {1, 2, 3};
    EXPECT_EQ(WZIX_Input(ix.get(), noise, sizeof noise), 0);  // held until a format shows
    EXPECT_EQ(WZIX_Finish(ix.get()), 0);
    EXPECT_EQ(WZIX_Count(ix.get()), 0u);
}

// Bytes before the stream's first frame count for the offsets, whether they were held with
// the first frames or given up after the limit of bytes without a format.
TEST(KeyFrameIndex, OffsetsCountTheBytesBeforeTheStream) {
    WrittenStream stream = WriteScene(GappedScene(writer::Format::New));
    for (const size_t noise_bytes : {size_t{1000}, (size_t{8} << 20) + 1}) {
        std::vector<uint8_t> noise(noise_bytes, 0x11);
        IndexPtr ix(WZIX_Create());
        EXPECT_EQ(WZIX_Input(ix.get(), noise.data(), static_cast<uint32_t>(noise.size())),
                  noise_bytes > 1000 ? -1 : 0);
        EXPECT_EQ(WZIX_Input(ix.get(), stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size())), 0);
        WZIX_Finish(ix.get());
        WZIX_KEY_FRAME k;
        ASSERT_EQ(WZIX_Get(ix.get(), 1, &k), 0);
        EXPECT_EQ(k.offset, noise.size() + stream.pictures[25].offset);
    }
}

std::vector<WZIX_KEY_FRAME> Keys(const void* ix) {
    std::vector<WZIX_KEY_FRAME> keys(WZIX_Count(ix));
    for (uint32_t i = 0; i < keys.size(); ++i) EXPECT_EQ(WZIX_Get(ix, i, &keys[i]), 0);
    return keys;
}

bool SameKeys(const std::vector<WZIX_KEY_FRAME>& a, const std::vector<WZIX_KEY_FRAME>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const WZIX_KEY_FRAME& x, const WZIX_KEY_FRAME& y) {
               return std::memcmp(&x, &y, sizeof x) == 0;
           });
}

// Any chunking of the same bytes gives the same index, from the very first byte on: chunks
// too short to carry a whole frame header included.
TEST(KeyFrameIndex, AnyChunkingGivesTheSameIndex) {
    for (const writer::Format format : {writer::Format::Standard, writer::Format::Avs, writer::Format::New}) {
        WrittenStream stream = WriteScene(GappedScene(format));
        const std::vector<WZIX_KEY_FRAME> whole = Keys(BuildIndex(stream.bytes, 0).get());
        ASSERT_EQ(whole.size(), 7u);
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            std::vector<uint8_t> bytes = stream.bytes;
            IndexPtr ix(WZIX_Create());
            uint32_t state = seed * 2654435761u;
            const uint32_t largest = seed <= 4 ? seed : 1 + seed * 15;  // 1..4 bytes, then up to 181
            for (size_t pos = 0; pos < bytes.size();) {
                state = state * 1664525u + 1013904223u;
                const size_t n = std::min<size_t>(bytes.size() - pos, 1 + (state >> 16) % largest);
                ASSERT_EQ(WZIX_Input(ix.get(), bytes.data() + pos, static_cast<uint32_t>(n)), 0);
                pos += n;
            }
            WZIX_Finish(ix.get());
            EXPECT_TRUE(SameKeys(Keys(ix.get()), whole))
                << "format " << static_cast<int>(format) << " seed " << seed;
        }
    }
}

// A group longer than 65535 pictures: the index stores WZIX_GROUP_LONG, and the count goes
// on into the next group as for any other.
TEST(KeyFrameIndex, PictureTimesCountAcrossLongGroups) {
    Scene scene;
    scene.with_audio = false;
    scene.groups = {{70000, 0}, {10, 2900}};  // a pause of 100 s behind the long group
    WrittenStream stream = WriteScene(scene);
    IndexPtr ix = BuildIndex(stream.bytes, 2);
    ASSERT_EQ(WZIX_Count(ix.get()), 2u);
    WZIX_KEY_FRAME k;
    ASSERT_EQ(WZIX_Get(ix.get(), 0, &k), 0);
    EXPECT_EQ(k.group_pictures, WZIX_GROUP_LONG);
    ASSERT_EQ(WZIX_Get(ix.get(), 1, &k), 0);
    EXPECT_EQ(k.time_us, 2900 * kS);
    int64_t t = -1;
    ASSERT_EQ(WZIX_PictureTime(ix.get(), 0, 69999, &t, nullptr), 0);
    EXPECT_EQ(t, 69999 * 40 * kMs);
    ASSERT_EQ(WZIX_PictureTime(ix.get(), 0, 70003, &t, nullptr), 0);
    EXPECT_EQ(t, 2900 * kS + 3 * 40 * kMs);  // in the next group, behind the jump
}

}  // namespace
}  // namespace wz::indexing_test
