// The end of input: B-frame streams of both codecs lose no picture at their end (the
// decoder's delayed pictures are drained), every picture comes in display order, and the
// caller can wait until everything queued has been delivered.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include <wzdecode/wzdec.h>

#include "playback_fixture.h"

namespace wz::playback_test {
namespace {

std::vector<int> Range(int count) {
    std::vector<int> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

struct DrainCase {
    samplegen::Codec codec;
    int b_frames;
    bool direct;
    writer::Format format;
};

class EndOfInput : public ::testing::TestWithParam<DrainCase> {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadH264Library(&error)) << error;
    }
    Recorder recorder_;
    PlaybackInstance instance_;
};

TEST_P(EndOfInput, EveryPictureDeliveredInDisplayOrder) {
    const DrainCase& c = GetParam();
    SampleStream sample;
    sample.codec = c.codec;
    sample.width = 176;
    sample.height = 144;
    sample.frames = 40;
    sample.gop = 12;
    sample.b_frames = c.b_frames;
    sample.format = c.format;
    std::vector<uint8_t> bytes = BuildStream(sample);
    ASSERT_EQ(instance_.Open(Params(recorder_, 4, c.direct)), 0);
    ASSERT_EQ(instance_.Start(), 0);
    Writer writer([&] {
        Feed(instance_, bytes);
        const ControlOutcome drained = instance_.Control(DEC_CTRL_END_OF_INPUT, nullptr);
        // Pictures held back for reordering: none without B frames.
        if (c.b_frames > 0) {
            EXPECT_GE(drained.result, 1);
        } else {
            EXPECT_EQ(drained.result, 0);
        }
        uint32_t timeout_ms = 20000;
        EXPECT_EQ(instance_.Control(DEC_CTRL_WAIT_DELIVERED, &timeout_ms).result, 1);
    });
    ASSERT_TRUE(writer.JoinBounded());
    EXPECT_EQ(recorder_.Counters(), Range(sample.frames));
    uint32_t undelivered[2] = {9, 9};
    EXPECT_EQ(instance_.Control(DEC_CTRL_GET_UNDELIVERED, undelivered).result, 0);
    EXPECT_EQ(undelivered[0], 0u);
    EXPECT_EQ(undelivered[1], 0u);
    instance_.Close();
}

std::string Name(const ::testing::TestParamInfo<DrainCase>& info) {
    const DrainCase& c = info.param;
    return std::string(c.codec == samplegen::Codec::H264 ? "H264" : "Mpeg4") + "_b" +
           std::to_string(c.b_frames) + (c.direct ? "_direct" : "_paced") + "_f" +
           std::to_string(static_cast<int>(c.format));
}

INSTANTIATE_TEST_SUITE_P(
    BothCodecs, EndOfInput,
    ::testing::Values(DrainCase{samplegen::Codec::H264, 3, true, writer::Format::Standard},
                      DrainCase{samplegen::Codec::H264, 2, false, writer::Format::New},
                      DrainCase{samplegen::Codec::H264, 0, false, writer::Format::Avs},
                      DrainCase{samplegen::Codec::Mpeg4, 2, true, writer::Format::Avs},
                      DrainCase{samplegen::Codec::Mpeg4, 2, false, writer::Format::Standard}),
    Name);

// Nothing is delivered while paused: the wait runs out and says so; the counts of what is
// undelivered leave out the retained picture, which commands 3 and 14 count.
TEST(EndOfInputWait, TimesOutWhilePausedAndCountsWithoutTheRetainedEntry) {
    std::string error;
    ASSERT_TRUE(LoadH264Library(&error)) << error;
    Recorder recorder;
    PlaybackInstance instance;
    SampleStream sample;
    sample.frames = 3;
    std::vector<uint8_t> bytes = BuildStream(sample);
    ASSERT_EQ(instance.Open(Params(recorder, 4)), 0);
    Feed(instance, bytes);  // the first picture leaves at once, two wait in the queue
    EXPECT_EQ(instance.Control(DEC_CTRL_END_OF_INPUT, nullptr).result, 0);
    uint32_t timeout_ms = 50;
    EXPECT_EQ(instance.Control(DEC_CTRL_WAIT_DELIVERED, &timeout_ms).result, 0);
    uint32_t undelivered[2] = {};
    EXPECT_EQ(instance.Control(DEC_CTRL_GET_UNDELIVERED, undelivered).result, 0);
    EXPECT_EQ(undelivered[0], 2u);
    EXPECT_EQ(undelivered[1], 0u);
    EXPECT_EQ(instance.Control(DEC_CTRL_WAIT_DELIVERED, nullptr).result, -1);
    EXPECT_EQ(instance.Control(DEC_CTRL_GET_UNDELIVERED, nullptr).result, -1);
    EXPECT_EQ(instance.Control(0x1003, nullptr).result, -1);  // unknown numbers stay -1

    ASSERT_EQ(instance.Start(), 0);
    timeout_ms = 20000;
    EXPECT_EQ(instance.Control(DEC_CTRL_WAIT_DELIVERED, &timeout_ms).result, 1);
    EXPECT_EQ(recorder.PictureCount(), 3u);
    uint32_t queued = 0;
    EXPECT_EQ(instance.Control(DEC_CTRL_GET_PICTURE_QUEUED, &queued).result, 0);
    EXPECT_EQ(queued, 1u);  // the retained picture
    instance.Close();
}

}  // namespace
}  // namespace wz::playback_test
