// The end of input on both MPEG-4 backends: a B-frame stream's held-back reference comes
// out of Drain, so every frame gives a picture; afterwards nothing is left, and a new stream
// decodes again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/mpeg4_decoder.h"
#include "decode_calls.h"
#include "samplegen/test_pattern.h"

namespace wz::decoders {
namespace {

TEST(Mpeg4Drain, HeldBackReferenceComesOutAtTheEnd) {
    samplegen::VideoParams params;
    params.codec = samplegen::Codec::Mpeg4;
    params.width = 176;
    params.height = 144;
    params.frames = 20;
    params.gop = 12;
    params.b_frames = 2;
    std::vector<samplegen::EncodedFrame> frames;
    std::string error;
    ASSERT_TRUE(samplegen::EncodeTestPattern(params, &frames, &error)) << error;

    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    std::vector<uint8_t> picture(176 * 144 * 3 / 2);
    for (int round = 0; round < 2; ++round) {  // the second: a new stream after the end
        int pictures = 0;
        for (const samplegen::EncodedFrame& f : frames) {
            const int32_t r = DecodeMpeg4(decoder, f.data.data(), static_cast<int32_t>(f.data.size()), picture.data(), 176, 144, 0);
            ASSERT_GE(r, 0);
            pictures += r;
        }
        EXPECT_EQ(pictures, params.frames - 1) << "round " << round;
        EXPECT_EQ(DrainMpeg4(decoder, picture.data(), 176, 144, 0), 1);
        EXPECT_EQ(DrainMpeg4(decoder, picture.data(), 176, 144, 0), 0);
    }
    EXPECT_EQ(DrainMpeg4(decoder, nullptr, 176, 144, 0), -1);
    decoder.Close();
}

}  // namespace
}  // namespace wz::decoders
