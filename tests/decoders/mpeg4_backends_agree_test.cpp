// Mpeg4Decoder on libavcodec against xvidcore's own pictures of the same streams: the
// libavcodec backend (built where xvidcore is not) stands in for xvidcore, so its pictures
// must be xvidcore's to rounding, unfiltered and deblocked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decoders/deblock/deblock.h"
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

// Both backends deblock with the same filter from the quantizers their libraries report: where
// the undeblocked pictures are the same, so are the deblocked ones, byte for byte. Low bit
// rates, for coarse quantizers and filtered edges.
struct LowRateCase {
    const char* name;
    int w, h;
    int64_t bit_rate;
    int32_t hint;
};

class Mpeg4BackendsDeblockAlike : public ::testing::TestWithParam<LowRateCase> {};

TEST_P(Mpeg4BackendsDeblockAlike, WherePlainPicturesAgree) {
    const LowRateCase c = GetParam();
    const Frames frames = testing::EncodeMpeg4AtRate(c.w, c.h, 12, 6, c.bit_rate);
    ASSERT_FALSE(frames.empty());
    std::string error;
    std::vector<Picture> xvidcore_plain;
    std::vector<std::vector<uint8_t>> quantizers;
    ASSERT_TRUE(testing::XvidcoreDecode(frames, c.w, c.h, false, &xvidcore_plain, &error, &quantizers))
        << error;
    Mpeg4Decoder plain_decoder;
    Mpeg4Decoder deblocking_decoder;
    ASSERT_EQ(plain_decoder.Open(), 0);
    ASSERT_EQ(deblocking_decoder.Open(), 0);
    size_t compared = 0;
    size_t filtered = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto length = static_cast<int32_t>(frames[i].data.size());
        Picture plain(xvidcore_plain[i].size(), 0xEE);
        Picture deblocked(xvidcore_plain[i].size(), 0xEE);
        ASSERT_EQ(DecodeMpeg4(plain_decoder, frames[i].data.data(), length, plain.data(), c.w, c.h, 0), 1);
        ASSERT_EQ(DecodeMpeg4(deblocking_decoder, frames[i].data.data(), length, deblocked.data(), c.w,
                              c.h, c.hint),
                  1);
        if (plain != xvidcore_plain[i]) continue;
        Picture expected = xvidcore_plain[i];
        ASSERT_TRUE(DeblockMpeg4Picture(expected.data(), c.w, c.h, quantizers[i].data(), (c.w + 15) / 16));
        EXPECT_TRUE(deblocked == expected) << "picture " << i;
        ++compared;
        filtered += expected != plain;
    }
    EXPECT_EQ(compared, frames.size());  // on these streams the plain decodes agree throughout
    EXPECT_GT(filtered, 0u);
}

INSTANTIATE_TEST_SUITE_P(LowBitRate, Mpeg4BackendsDeblockAlike,
                         ::testing::Values(LowRateCase{"d1", 704, 576, 200000, 200000},
                                           LowRateCase{"cif", 352, 288, 60000, 60000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wz::decoders
