// The muxer's frame finding: elementary streams built from known frames split back into
// exactly those frames, with key frames and sequence headers read right.
#include "elementary_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>
#include <string>
#include <vector>

#include "samplegen/test_pattern.h"

namespace wz::tool {
namespace {

struct SplitCase {
    samplegen::Codec codec;
    VideoCodec expected_codec;
    int width, height;
};

class SplitRoundTrip : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRoundTrip, ConcatenatedFramesSplitBackIntoThemselves) {
    const SplitCase& c = GetParam();
    samplegen::VideoParams params;
    params.codec = c.codec;
    params.width = c.width;
    params.height = c.height;
    params.frames = 20;
    params.gop = 7;
    std::vector<samplegen::EncodedFrame> frames;
    std::string error;
    ASSERT_TRUE(samplegen::EncodeTestPattern(params, &frames, &error)) << error;
    std::vector<uint8_t> es = {0x12, 0x34};  // bytes before the first start code are dropped
    for (const auto& f : frames) es.insert(es.end(), f.data.begin(), f.data.end());

    ASSERT_EQ(DetectCodec(es), c.expected_codec);
    const SplitStream split = SplitElementaryStream(c.expected_codec, es);
    ASSERT_EQ(split.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(std::vector<uint8_t>(split.frames[i].bytes.begin(), split.frames[i].bytes.end()), frames[i].data)
            << "frame " << i;
        EXPECT_EQ(split.frames[i].kind == writer::VideoKind::Key, frames[i].key) << "frame " << i;
    }
    ASSERT_TRUE(split.sequence.has_value());
    EXPECT_EQ(split.sequence->width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(split.sequence->height, static_cast<uint32_t>(c.height));
    EXPECT_FALSE(split.sequence->interlaced);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SplitRoundTrip,
                         ::testing::Values(SplitCase{samplegen::Codec::H264, VideoCodec::H264, 352, 288},
                                           SplitCase{samplegen::Codec::H264, VideoCodec::H264, 200, 120},  // cropped
                                           SplitCase{samplegen::Codec::Mpeg4, VideoCodec::Mpeg4, 352, 288},
                                           SplitCase{samplegen::Codec::Mpeg4, VideoCodec::Mpeg4, 176, 144}));

TEST(SplitElementaryStream, Mpeg4VopTypesAndTrailingEndCode) {
    // VOL header, I-VOP, P-VOP, B-VOP, end code; coding type in the top two bits after B6.
    const std::vector<uint8_t> es = {0x00, 0x00, 0x01, 0x20, 0xAA,        // VOL (not parsable)
                                     0x00, 0x00, 0x01, 0xB6, 0x10, 0x01,  // I
                                     0x00, 0x00, 0x01, 0xB6, 0x50, 0x02,  // P
                                     0x00, 0x00, 0x01, 0xB6, 0x90, 0x03,  // B
                                     0x00, 0x00, 0x01, 0xB1};             // end of sequence
    const SplitStream split = SplitElementaryStream(VideoCodec::Mpeg4, es);
    ASSERT_EQ(split.frames.size(), 3u);
    EXPECT_EQ(split.frames[0].kind, writer::VideoKind::Key);
    EXPECT_EQ(split.frames[0].bytes.size(), 11u);  // the VOL stays with the first VOP
    EXPECT_EQ(split.frames[1].kind, writer::VideoKind::P);
    EXPECT_EQ(split.frames[2].kind, writer::VideoKind::B);
    EXPECT_EQ(split.frames[2].bytes.size(), 10u);  // the end code stays with the last VOP
}

TEST(SplitElementaryStream, H264SlicesOfOnePictureStayTogether) {
    // IDR with two slices (the second has first_mb_in_slice != 0), then a P picture.
    const std::vector<uint8_t> es = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x01,  // IDR, first_mb 0
                                     0x00, 0x00, 0x01, 0x65, 0x40, 0x02,        // IDR, first_mb 1
                                     0x00, 0x00, 0x01, 0x41, 0x9A, 0x03};       // P, first_mb 0
    const SplitStream split = SplitElementaryStream(VideoCodec::H264, es);
    ASSERT_EQ(split.frames.size(), 2u);
    EXPECT_EQ(split.frames[0].kind, writer::VideoKind::Key);
    EXPECT_EQ(split.frames[0].bytes.size(), 13u);
    EXPECT_EQ(split.frames[1].kind, writer::VideoKind::P);
}

// Builds H.264 NAL units bit by bit (the test values need no emulation prevention).
class NalBuilder {
public:
    explicit NalBuilder(uint8_t header) : bytes_{0x00, 0x00, 0x01, header} {}
    NalBuilder& U(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) Bit((value >> i) & 1);
        return *this;
    }
    NalBuilder& Ue(uint32_t value) {
        const uint32_t code = value + 1;
        const int bits = std::bit_width(code);
        return U(0, bits - 1).U(code, bits);
    }
    std::vector<uint8_t> Finish() {
        Bit(1);  // rbsp stop bit, then zero bits to the byte end
        while (bit_ != 0) Bit(0);
        return bytes_;
    }

private:
    void Bit(uint32_t b) {
        if (bit_ == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<uint8_t>(b << (7 - bit_));
        bit_ = (bit_ + 1) % 8;
    }
    std::vector<uint8_t> bytes_;
    int bit_ = 0;
};

// slice_type 7: I, 5: P (all slices of the picture of that type).
std::vector<uint8_t> FieldSlice(uint8_t header, uint32_t frame_num, bool field, bool bottom,
                                uint32_t slice_type = 7) {
    NalBuilder nal(header);
    nal.Ue(0).Ue(slice_type).Ue(0).U(frame_num, 4).U(field ? 1 : 0, 1);  // first_mb, slice_type, pps, frame_num
    if (field) nal.U(bottom ? 1 : 0, 1);
    return nal.U(0x5, 3).Finish();  // some slice data
}

TEST(SplitElementaryStream, H264FieldPairsShareOneFrame) {
    // Interlaced SPS: 352x288 as 9 map units of field macroblock pairs, frame_mbs_only 0.
    const std::vector<uint8_t> sps = NalBuilder(0x67)
                                         .U(66, 8).U(0, 8).U(30, 8)  // profile, constraints, level
                                         .Ue(0).Ue(0).Ue(2).Ue(1).U(0, 1)  // id, frame_num bits - 4, poc type, refs, gaps
                                         .Ue(21).Ue(8).U(0, 1).U(0, 1).U(1, 1)  // 22 x 9 units, field coding
                                         .U(0, 1).U(0, 1)                       // no cropping, no VUI
                                         .Finish();
    const std::vector<uint8_t> aud = {0x00, 0x00, 0x01, 0x09, 0xF0};
    std::vector<std::vector<uint8_t>> frames = {
        // Top and bottom field of frame 0 (IDR), an access unit delimiter between them.
        {}, {}, {},
    };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    frames[0] = join({sps, FieldSlice(0x65, 0, true, false), aud, FieldSlice(0x65, 0, true, true)});
    frames[1] = join({aud, FieldSlice(0x41, 1, true, false, 5), FieldSlice(0x41, 1, true, true, 5)});
    frames[2] = join({aud, FieldSlice(0x41, 2, false, false, 5)});  // a frame picture
    const std::vector<uint8_t> es = join({frames[0], frames[1], frames[2], aud, FieldSlice(0x41, 3, true, true, 5)});

    const SplitStream split = SplitElementaryStream(VideoCodec::H264, es);
    ASSERT_EQ(split.frames.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::vector<uint8_t>(split.frames[i].bytes.begin(), split.frames[i].bytes.end()), frames[i]) << i;
    EXPECT_EQ(split.frames[0].kind, writer::VideoKind::Key);
    EXPECT_EQ(split.frames[1].kind, writer::VideoKind::P);
    ASSERT_TRUE(split.sequence.has_value());
    EXPECT_EQ(split.sequence->width, 352u);
    EXPECT_EQ(split.sequence->height, 288u);
    EXPECT_TRUE(split.sequence->interlaced);
}

TEST(SplitElementaryStream, H264KindsFollowIdrRecoveryPointsAndSliceTypes) {
    // Frame pictures of one slice each (first_mb 0): I 7, P 5, B 6.
    auto slice = [](uint8_t header, uint32_t type) { return NalBuilder(header).Ue(0).Ue(type).Ue(0).U(0x5, 3).Finish(); };
    // An SEI recovery point (payload type 6, one byte: recovery_frame_cnt 0 and flags 0),
    // sent between two access units: it belongs to the one after it.
    const std::vector<uint8_t> recovery = {0x00, 0x00, 0x01, 0x06, 0x06, 0x01, 0x80, 0x80};
    // A user data SEI (type 5) is no recovery point.
    const std::vector<uint8_t> user_data = {0x00, 0x00, 0x01, 0x06, 0x05, 0x01, 0x11, 0x80};
    using K = writer::VideoKind;
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> units;
        std::vector<K> kinds;
    } cases[] = {
        {"closed groups", {slice(0x65, 7), slice(0x41, 5), slice(0x01, 6), slice(0x65, 7)}, {K::Key, K::P, K::B, K::Key}},
        // Open groups with recovery points; a later IDR picture makes a plain I picture a P frame.
        {"recovery points",
         {slice(0x65, 7), slice(0x41, 5), recovery, slice(0x41, 7), slice(0x01, 6), user_data, slice(0x41, 2),
          slice(0x65, 7)},
         {K::Key, K::P, K::Key, K::B, K::P, K::Key}},
        // No IDR picture after the first: every I picture opens a group.
        {"no later IDR", {slice(0x65, 7), slice(0x41, 5), slice(0x41, 7), slice(0x01, 1), slice(0x41, 2)},
         {K::Key, K::P, K::Key, K::B, K::Key}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> es;
        for (const auto& u : c.units) es.insert(es.end(), u.begin(), u.end());
        const SplitStream split = SplitElementaryStream(VideoCodec::H264, es);
        ASSERT_EQ(split.frames.size(), c.kinds.size());
        for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(split.frames[i].kind, c.kinds[i]) << "frame " << i;
    }
}

TEST(ParseH264Sps, AScalingDeltaAtTheLimitOfItsCodeReadsWithoutOverflow) {
    // High profile with a scaling matrix whose first list opens with the largest delta a
    // 32-bit code holds (2^31 - 1: Exp-Golomb code 2^32 - 3), then deltas of 0; 352x288.
    NalBuilder sps(0x67);
    sps.U(100, 8).U(0, 8).U(30, 8)       // profile, constraints, level
        .Ue(0).Ue(1).Ue(0).Ue(0).U(0, 1)  // id, 4:2:0, bit depths, no transform bypass
        .U(1, 1).U(1, 1).Ue(0xFFFFFFFDu);  // scaling matrix, list 0 present, its first delta
    for (int j = 1; j < 16; ++j) sps.Ue(0);
    for (int list = 1; list < 8; ++list) sps.U(0, 1);
    const std::vector<uint8_t> nal = sps.Ue(0).Ue(2).Ue(1).U(0, 1)  // frame_num bits, poc type, refs, gaps
                                         .Ue(21).Ue(17).U(1, 1).U(1, 1)  // 22 x 18 macroblocks, frames only
                                         .U(0, 1).U(0, 1)                // no cropping, no VUI
                                         .Finish();
    const auto info = ParseH264Sps(std::span<const uint8_t>(nal).subspan(4));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 352u);
    EXPECT_EQ(info->height, 288u);
}

TEST(SplitElementaryStream, NoStartCodeNoFrames) {
    const std::vector<uint8_t> junk(100, 0x5A);
    EXPECT_FALSE(DetectCodec(junk).has_value());
    EXPECT_TRUE(SplitElementaryStream(VideoCodec::H264, junk).frames.empty());
    EXPECT_TRUE(SplitElementaryStream(VideoCodec::Mpeg4, junk).frames.empty());
    // A cut SPS reads as nothing rather than past its end.
    const std::vector<uint8_t> cut_sps = {0x64, 0x00};
    EXPECT_FALSE(ParseH264Sps(cut_sps).has_value());
}

}  // namespace
}  // namespace wz::tool
