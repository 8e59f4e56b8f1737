// Display order from the codec's own picture order: every picture of real H.264 (with a
// B pyramid) and MPEG-4 streams, with and without B frames, gets the time of the pattern
// frame it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

#include "coded_streams.h"

namespace wz::indexing_test {
namespace {

struct OrderCase {
    samplegen::Codec codec;
    int b_frames;
    int gop;
    writer::Format format;
    bool open_groups = false;
};

std::string Name(const ::testing::TestParamInfo<OrderCase>& info) {
    const OrderCase& c = info.param;
    return std::string(c.codec == samplegen::Codec::H264 ? "H264" : "Mpeg4") + "_b" +
           std::to_string(c.b_frames) + "_gop" + std::to_string(c.gop) + "_f" +
           std::to_string(static_cast<int>(c.format)) + (c.open_groups ? "_open" : "");
}

class CodecOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CodecOrder, PicturesComeInDisplayOrderWithTheirPatternTimes) {
    const OrderCase& c = GetParam();
    CodedScene scene;
    scene.video.codec = c.codec;
    scene.video.width = 176;
    scene.video.height = 144;
    scene.video.frames = 3 * c.gop + 7;
    scene.video.gop = c.gop;
    scene.video.b_frames = c.b_frames;
    scene.video.open_groups = c.open_groups;
    scene.format = c.format;
    // Whole-second dates at each key frame, as far as sub-second groups allow: the key
    // frames' header dates never run ahead of or behind the count.
    for (int g = 0; g < 4; ++g) scene.key_seconds.push_back(g * c.gop / 25);
    CodedStream stream = WriteCoded(scene);
    ASSERT_FALSE(stream.frames.empty());

    void* parser = WZSP_Init(nullptr, 0);
    void* timeline = WZIX_TimelineCreate();
    ASSERT_EQ(WZSP_InputData(parser, stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size())), 0);
    while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser)) WZIX_TimelineAdd(timeline, r);
    WZIX_TimelineFinish(timeline);
    std::vector<WZIX_PICTURE> pictures;
    WZIX_PICTURE p;
    while (WZIX_TimelineNext(timeline, &p) == 1) pictures.push_back(p);
    WZIX_TimelineFree(timeline);
    WZSP_Free(parser);

    // The index, which reads only what key frames' places need, gives them the same times.
    void* ix = WZIX_Create();
    ASSERT_EQ(WZIX_Input(ix, stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size())), 0);
    WZIX_Finish(ix);
    std::vector<int64_t> key_times;
    for (const WZIX_PICTURE& k : pictures)
        if (k.key) key_times.push_back(k.time_us);
    ExpectKeyTimes(ix, key_times, static_cast<int64_t>(pictures.size()) * 40'000);
    // Any chunking of the same bytes, from the first byte on, gives the same index.
    for (const uint32_t largest : {7u, 61u}) {
        std::vector<uint8_t> bytes = stream.bytes;
        void* chunked = WZIX_Create();
        uint32_t state = largest;
        for (size_t pos = 0; pos < bytes.size();) {
            state = state * 1664525u + 1013904223u;
            const size_t n = std::min<size_t>(bytes.size() - pos, 1 + (state >> 16) % largest);
            ASSERT_EQ(WZIX_Input(chunked, bytes.data() + pos, static_cast<uint32_t>(n)), 0);
            pos += n;
        }
        WZIX_Finish(chunked);
        ASSERT_EQ(WZIX_Count(chunked), WZIX_Count(ix)) << "chunks up to " << largest;
        for (uint32_t i = 0; i < WZIX_Count(ix); ++i) {
            WZIX_KEY_FRAME a, b;
            WZIX_Get(ix, i, &a);
            WZIX_Get(chunked, i, &b);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "key " << i << ", chunks up to " << largest;
        }
        WZIX_Free(chunked);
    }
    WZIX_Free(ix);

    ASSERT_EQ(pictures.size(), stream.frames.size());
    for (size_t n = 0; n < pictures.size(); ++n) {
        const samplegen::EncodedFrame& shown = stream.frames[pictures[n].decode_number];
        EXPECT_EQ(shown.display_index, static_cast<int64_t>(n)) << "picture " << n;
        EXPECT_EQ(pictures[n].time_us, static_cast<int64_t>(n) * 40'000) << "picture " << n;
        EXPECT_EQ(pictures[n].key != 0, shown.key);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RealStreams, CodecOrder,
    ::testing::Values(OrderCase{samplegen::Codec::H264, 0, 25, writer::Format::Standard},
                      OrderCase{samplegen::Codec::H264, 3, 25, writer::Format::Standard},
                      OrderCase{samplegen::Codec::H264, 2, 12, writer::Format::New},
                      OrderCase{samplegen::Codec::Mpeg4, 0, 25, writer::Format::Avs},
                      OrderCase{samplegen::Codec::Mpeg4, 2, 12, writer::Format::Standard},
                      OrderCase{samplegen::Codec::Mpeg4, 2, 25, writer::Format::New},
                      OrderCase{samplegen::Codec::Mpeg4, 2, 12, writer::Format::Avs, true},
                      OrderCase{samplegen::Codec::H264, 2, 12, writer::Format::Standard, true}),
    Name);

}  // namespace
}  // namespace wz::indexing_test

namespace wz::indexing_test {
namespace {

// A P frame whose sequence number breaks the run reaches the index as an invalid record, and
// so does the frame behind it (its number is then behind the run): both held a picture's
// slot, which the timeline keeps, so the key frames behind them keep their times. Frames
// lost without a record are counted from the gap in the sequence numbers.
TEST(DamagedSlots, InvalidVideoRecordsKeepTheirPlaces) {
    for (const samplegen::Codec codec : {samplegen::Codec::H264, samplegen::Codec::Mpeg4}) {
        CodedScene scene;
        scene.video.codec = codec;
        scene.video.width = 176;
        scene.video.height = 144;
        scene.video.frames = 36;
        scene.video.gop = 12;
        scene.video.b_frames = 2;
        scene.format = writer::Format::Standard;
        scene.key_seconds = {0, 0, 0};
        CodedStream clean = WriteCoded(scene);
        ASSERT_EQ(clean.frames.size(), 36u);
        CodedStream damaged = clean;
        // Frame 16 of the second group: its sequence number jumps ahead by 5.
        uint8_t* header = damaged.bytes.data() + damaged.offsets[16];
        ASSERT_FALSE(damaged.frames[16].key);
        header[8] = static_cast<uint8_t>(header[8] + 5);
        uint32_t sum = 0;
        for (int i = 0; i < 23; ++i) sum += header[i];
        header[23] = static_cast<uint8_t>(sum);

        auto key_times = [](CodedStream& s) {
            void* ix = WZIX_Create();
            EXPECT_EQ(WZIX_Input(ix, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())), 0);
            WZIX_Finish(ix);
            std::vector<int64_t> times;
            WZIX_KEY_FRAME k;
            for (uint32_t i = 0; WZIX_Get(ix, i, &k) == 0; ++i) times.push_back(k.time_us);
            int64_t duration = 0;
            WZIX_Duration(ix, &duration);
            times.push_back(duration);
            WZIX_Free(ix);
            return times;
        };
        EXPECT_EQ(key_times(damaged), key_times(clean)) << static_cast<int>(codec);
        // Frames 16 and 17 gone without a trace: frame 18's sequence number says so (and it is
        // invalid itself, out of the run).
        CodedStream lost = clean;
        lost.bytes.erase(lost.bytes.begin() + static_cast<ptrdiff_t>(lost.offsets[16]),
                         lost.bytes.begin() + static_cast<ptrdiff_t>(lost.offsets[18]));
        EXPECT_EQ(key_times(lost), key_times(clean)) << static_cast<int>(codec);
        EXPECT_EQ(key_times(clean), (std::vector<int64_t>{0, 480'000, 960'000, 1'440'000}));
    }
}

}  // namespace
}  // namespace wz::indexing_test
