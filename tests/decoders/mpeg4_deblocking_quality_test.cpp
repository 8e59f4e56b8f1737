// The quality guard of MPEG-4 deblocking: on low-bit-rate D1 and CIF streams, Mpeg4Decoder's
// deblocked pictures against xvidcore's own deblocked pictures of the same frames. The guard
// asks two things of a filter: no picture further than 45 dB from xvidcore's, and the
// pictures taken at least halfway from the undeblocked ones to xvidcore's (in squared error
// over the stream). It is itself checked on a filter that does nothing and one that blurs
// every pixel, both of which it must refuse.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "av_reference.h"
#include "decode_calls.h"
#include "decoders/deblock/deblock.h"
#include "decoders/mpeg4_decoder.h"
#include "xvidcore_reference.h"

namespace wz::decoders {
namespace {

using testing::Picture;
using Frames = std::vector<samplegen::EncodedFrame>;

constexpr double kMinimumPsnr = 45.0;
// The share of the undeblocked pictures' squared error against xvidcore's deblocked ones
// that a deblocking filter may leave.
constexpr double kLargestErrorLeft = 0.5;

struct Stream {
    const char* name;
    int width;
    int height;
    int64_t bit_rate;  // bits per second, low enough for coarse quantizers
    int32_t hint;      // a hint at which the rule deblocks this size
};

constexpr Stream kStreams[] = {
    {"d1", 704, 576, 200000, 200000},
    {"cif", 352, 288, 60000, 60000},
};

std::vector<Picture> DecodeAll(const Frames& frames, const Stream& s, int32_t hint) {
    Mpeg4Decoder decoder;
    EXPECT_EQ(decoder.Open(), 0);
    std::vector<Picture> pictures;
    for (size_t i = 0; i < frames.size(); ++i) {
        Picture picture(static_cast<size_t>(s.width) * s.height * 3 / 2, 0xEE);
        EXPECT_EQ(DecodeMpeg4(decoder, frames[i].data.data(),
                              static_cast<int32_t>(frames[i].data.size()), picture.data(),
                              s.width, s.height, hint),
                  1)
            << "frame " << i;
        pictures.push_back(std::move(picture));
    }
    EXPECT_EQ(decoder.Close(), 0);
    return pictures;
}

double SquaredError(const Picture& a, const Picture& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    return sum;
}

// Empty when the candidate pictures pass the guard, else why not.
std::string Guard(const std::vector<Picture>& candidate, const std::vector<Picture>& plain,
                  const std::vector<Picture>& xvidcore) {
    if (candidate.size() != xvidcore.size() || plain.size() != xvidcore.size()) return "picture count";
    double left = 0.0;
    double undeblocked = 0.0;
    for (size_t i = 0; i < xvidcore.size(); ++i) {
        const double psnr = testing::Psnr(xvidcore[i], candidate[i]);
        if (psnr < kMinimumPsnr)
            return "picture " + std::to_string(i) + " at " + std::to_string(psnr) + " dB";
        left += SquaredError(candidate[i], xvidcore[i]);
        undeblocked += SquaredError(plain[i], xvidcore[i]);
    }
    if (left > kLargestErrorLeft * undeblocked)
        return "not deblocked: " + std::to_string(left) + " of " + std::to_string(undeblocked) +
               " squared error left";
    return {};
}

// Every plane of every picture replaced by its 3 x 3 mean (borders kept).
std::vector<Picture> BlurEverything(std::vector<Picture> pictures, int width, int height) {
    struct Plane {
        size_t offset;
        int w, h;
    };
    const size_t luma = static_cast<size_t>(width) * height;
    const Plane planes[] = {{0, width, height},
                            {luma, width / 2, height / 2},
                            {luma * 5 / 4, width / 2, height / 2}};
    for (Picture& picture : pictures) {
        const Picture source = picture;
        for (const Plane& p : planes) {
            for (int y = 1; y + 1 < p.h; ++y) {
                for (int x = 1; x + 1 < p.w; ++x) {
                    int sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            sum += source[p.offset + static_cast<size_t>(y + dy) * p.w + x + dx];
                    picture[p.offset + static_cast<size_t>(y) * p.w + x] = static_cast<uint8_t>((sum + 4) / 9);
                }
            }
        }
    }
    return pictures;
}

class Mpeg4DeblockingQuality : public ::testing::TestWithParam<Stream> {
  protected:
    void SetUp() override {
        const Stream& s = GetParam();
        frames_ = testing::EncodeMpeg4AtRate(s.width, s.height, 12, 12, s.bit_rate);
        std::string error;
        ASSERT_TRUE(testing::XvidcoreDecode(frames_, s.width, s.height, true, &xvidcore_, &error)) << error;
        plain_ = DecodeAll(frames_, s, 0);
        // The stream needs deblocking: xvidcore's filter moves its pictures.
        double moved = 0.0;
        for (size_t i = 0; i < plain_.size(); ++i) moved += SquaredError(plain_[i], xvidcore_[i]);
        ASSERT_GT(moved, 0.0);
    }
    Frames frames_;
    std::vector<Picture> xvidcore_;
    std::vector<Picture> plain_;
};

TEST_P(Mpeg4DeblockingQuality, DeblockedPicturesPassTheGuard) {
    const std::vector<Picture> deblocked = DecodeAll(frames_, GetParam(), GetParam().hint);
    double worst = 1000.0;
    for (size_t i = 0; i < deblocked.size(); ++i) worst = std::min(worst, testing::Psnr(xvidcore_[i], deblocked[i]));
    RecordProperty("worst_psnr_db", std::to_string(worst));
    EXPECT_EQ(Guard(deblocked, plain_, xvidcore_), "");
}

// Post-processing only: every deblocked picture is its undeblocked picture through the filter
// with that picture's quantizers, so no filtered picture was predicted from (a filtered
// reference would carry its changes into the pictures after it).
TEST_P(Mpeg4DeblockingQuality, OnlyTheDeliveredPictureIsFiltered) {
    const Stream& s = GetParam();
    std::vector<Picture> unused;
    std::vector<std::vector<uint8_t>> quantizers;
    std::string error;
    ASSERT_TRUE(testing::XvidcoreDecode(frames_, s.width, s.height, false, &unused, &error, &quantizers))
        << error;
    const std::vector<Picture> deblocked = DecodeAll(frames_, s, s.hint);
    for (size_t i = 0; i < deblocked.size(); ++i) {
        Picture expected = plain_[i];
        ASSERT_TRUE(DeblockMpeg4Picture(expected.data(), s.width, s.height, quantizers[i].data(),
                                        (s.width + 15) / 16));
        EXPECT_TRUE(deblocked[i] == expected) << "picture " << i;
    }
}

TEST_P(Mpeg4DeblockingQuality, GuardRefusesAFilterThatDoesNothing) {
    EXPECT_NE(Guard(plain_, plain_, xvidcore_), "");
}

TEST_P(Mpeg4DeblockingQuality, GuardRefusesAFilterThatBlursEverything) {
    const std::vector<Picture> blurred = BlurEverything(plain_, GetParam().width, GetParam().height);
    EXPECT_NE(Guard(blurred, plain_, xvidcore_), "");
}

INSTANTIATE_TEST_SUITE_P(LowBitRate, Mpeg4DeblockingQuality, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wz::decoders
