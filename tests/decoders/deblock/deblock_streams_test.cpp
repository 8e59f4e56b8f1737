// Every SIMD kernel of the deblocking filter against the scalar reference on MPEG-4 streams
// as libavcodec's encoder makes them (low bit rates, B frames in open groups), decoded and
// deblocked by Mpeg4Decoder: the same pictures, byte for byte, whichever kernel runs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "av_reference.h"
#include "decode_calls.h"
#include "decoders/deblock/deblock.h"
#include "decoders/mpeg4_decoder.h"
#include "samplegen/test_pattern.h"

namespace wz::decoders {
namespace {

using Frames = std::vector<samplegen::EncodedFrame>;
using Picture = std::vector<uint8_t>;

struct Stream {
    const char* name;
    int width;
    int height;
    int64_t bit_rate;
    int b_frames;
    int32_t hint;  // deblocks at this size
};

constexpr Stream kStreams[] = {
    {"d1", 704, 576, 250000, 0, 250000},
    {"d1_b_frames", 704, 576, 400000, 2, 400000},
    {"cif_b_frames", 352, 288, 80000, 1, 80000},
    {"qcif", 176, 144, 20000, 0, 20000},
};

// Every picture of the stream (the held one drained at the end), deblocked by `kernel`.
std::vector<Picture> Decode(const Frames& frames, const Stream& s, DeblockingKernel kernel) {
    EXPECT_TRUE(SelectDeblockingKernel(kernel));
    Mpeg4Decoder decoder;
    EXPECT_EQ(decoder.Open(), 0);
    std::vector<Picture> pictures;
    Picture picture(static_cast<size_t>(s.width) * s.height * 3 / 2);
    for (const auto& frame : frames) {
        if (DecodeMpeg4(decoder, frame.data.data(), static_cast<int32_t>(frame.data.size()),
                        picture.data(), s.width, s.height, s.hint) == 1)
            pictures.push_back(picture);
    }
    while (DrainMpeg4(decoder, picture.data(), s.width, s.height, s.hint) == 1) pictures.push_back(picture);
    EXPECT_EQ(decoder.Close(), 0);
    SelectDeblockingKernel(DeblockingKernel::kFastest);
    return pictures;
}

class DeblockOnStreams : public ::testing::TestWithParam<Stream> {};

TEST_P(DeblockOnStreams, EveryKernelGivesTheReferencesPictures) {
    const Stream& s = GetParam();
    const Frames frames = testing::EncodeMpeg4AtRate(s.width, s.height, 10, 5, s.bit_rate, s.b_frames);
    const std::vector<Picture> reference = Decode(frames, s, DeblockingKernel::kScalar);
    ASSERT_EQ(reference.size(), frames.size());
    for (DeblockingKernel kernel : {DeblockingKernel::kSse2, DeblockingKernel::kAvx2}) {
        if (!SelectDeblockingKernel(kernel)) continue;
        const std::string name = ActiveDeblockingKernel();
        const std::vector<Picture> pictures = Decode(frames, s, kernel);
        ASSERT_EQ(pictures.size(), reference.size()) << name;
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_TRUE(pictures[i] == reference[i]) << name << " picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Mpeg4, DeblockOnStreams, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wz::decoders
