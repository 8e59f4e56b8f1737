// Mpeg4Decoder on libavcodec against xvidcore's own pictures of the same streams: the
// libavcodec backend (built where xvidcore is not) stands in for xvidcore, so its pictures
// must be xvidcore's to rounding, unfiltered and deblocked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decoders/mpeg4_decoder.h"
#include "decode_calls.h"
#include "xvidcore_reference.h"

namespace wz::decoders {
namespace {

using testing::Picture;
using Frames = std::vector<samplegen::EncodedFrame>;

struct Case {
    int w, h;
    int32_t hint;  // deblocks when positive (all sizes here are standard ones)
    double minimum_psnr;
};

class Mpeg4BackendsAgree : public ::testing::TestWithParam<Case> {};

TEST_P(Mpeg4BackendsAgree, PicturesMatchXvidcore) {
    const Case c = GetParam();
    const Frames frames = testing::EncodePattern(samplegen::Codec::Mpeg4, c.w, c.h, 30, 10);
    std::vector<Picture> reference;
    std::string error;
    ASSERT_TRUE(testing::XvidcoreDecode(frames, c.w, c.h, c.hint > 0, &reference, &error)) << error;
    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    double worst = 1000.0;
    for (size_t i = 0; i < frames.size(); ++i) {
        Picture picture(reference[i].size(), 0xEE);
        ASSERT_EQ(DecodeMpeg4(decoder, frames[i].data.data(), static_cast<int32_t>(frames[i].data.size()), picture.data(), c.w, c.h, c.hint),
                  1)
            << "frame " << i;
        worst = std::min(worst, testing::Psnr(reference[i], picture));
    }
    EXPECT_EQ(decoder.Close(), 0);
    RecordProperty("worst_psnr_db", std::to_string(worst));
    SCOPED_TRACE("worst PSNR " + std::to_string(worst) + " dB");
    EXPECT_GE(worst, c.minimum_psnr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Mpeg4BackendsAgree,
                         ::testing::Values(Case{352, 288, 0, 50.0}, Case{704, 576, 0, 50.0},
                                           Case{176, 144, 0, 50.0}, Case{352, 288, 100000, 50.0},
                                           Case{704, 576, 600000, 50.0}));

}  // namespace
}  // namespace wz::decoders
