// Mpeg4Decoder on libavcodec against xvidcore's own pictures of the same streams: the
// libavcodec backend (built where xvidcore is not) stands in for xvidcore, so its pictures
// must be xvidcore's to rounding, unfiltered and deblocked.
#include <xvid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "av_reference.h"
#include "decoders/mpeg4_decoder.h"

namespace wz::decoders {
namespace {

using testing::Picture;
using Frames = std::vector<samplegen::EncodedFrame>;

// xvidcore called directly, one call per VOL and one for the picture, as it asks; deblocked
// by its own luma and chroma post-processing when asked.
std::vector<Picture> XvidcoreDecode(const Frames& frames, int w, int h, bool deblock) {
    xvid_gbl_init_t init{};
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    xvid_dec_create_t create{};
    create.version = XVID_VERSION;
    create.width = w;
    create.height = h;
    EXPECT_GE(xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr), 0);
    std::vector<Picture> pictures;
    const size_t luma = static_cast<size_t>(w) * h;
    for (const auto& encoded : frames) {
        Picture picture(luma * 3 / 2, 0);
        std::vector<uint8_t> input = encoded.data;
        int consumed = 0;
        xvid_dec_stats_t stats{};
        do {
            xvid_dec_frame_t frame{};
            frame.version = XVID_VERSION;
            frame.general = deblock ? (XVID_DEBLOCKY | XVID_DEBLOCKUV) : 0;
            frame.bitstream = input.data() + consumed;
            frame.length = static_cast<int>(input.size()) - consumed;
            frame.output.csp = XVID_CSP_PLANAR;
            frame.output.plane[0] = picture.data();
            frame.output.plane[1] = picture.data() + luma;
            frame.output.plane[2] = picture.data() + luma * 5 / 4;
            frame.output.stride[0] = w;
            frame.output.stride[1] = frame.output.stride[2] = w / 2;
            stats = xvid_dec_stats_t{};
            stats.version = XVID_VERSION;
            const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
            EXPECT_GE(used, 0);
            if (used <= 0) break;
            consumed += used;
        } while (stats.type == XVID_TYPE_VOL && consumed < static_cast<int>(input.size()));
        EXPECT_GT(stats.type, 0) << "no picture";
        pictures.push_back(std::move(picture));
    }
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    return pictures;
}

struct Case {
    int w, h;
    int32_t hint;  // deblocks when positive (all sizes here are standard ones)
    double minimum_psnr;
};

class Mpeg4BackendsAgree : public ::testing::TestWithParam<Case> {};

TEST_P(Mpeg4BackendsAgree, PicturesMatchXvidcore) {
    const Case c = GetParam();
    const Frames frames = testing::EncodePattern(samplegen::Codec::Mpeg4, c.w, c.h, 30, 10);
    const std::vector<Picture> reference = XvidcoreDecode(frames, c.w, c.h, c.hint > 0);
    ASSERT_EQ(reference.size(), frames.size());
    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Create(), 0);
    double worst = 1000.0;
    for (size_t i = 0; i < frames.size(); ++i) {
        Picture picture(reference[i].size(), 0xEE);
        ASSERT_EQ(decoder.Decode(frames[i].data.data(), static_cast<int32_t>(frames[i].data.size()),
                                 picture.data(), c.w, c.h, c.hint),
                  1)
            << "frame " << i;
        worst = std::min(worst, testing::Psnr(reference[i], picture));
    }
    EXPECT_EQ(decoder.Destroy(), 0);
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
