// Mpeg4Decoder, whichever backend the build chose, against xvidcore's pictures of a stored
// stream (mpeg4_xvidcore_fixture.inc, made on Linux by mpeg4_xvidcore_fixture_gen): on
// targets without xvidcore, this is what keeps the libavcodec backend at xvidcore's output.
#include <gtest/gtest.h>

#include <string>

#include "av_reference.h"
#include "decoders/mpeg4_decoder.h"
#include "decode_calls.h"
#include "mpeg4_xvidcore_fixture.h"

namespace wz::decoders::testing {
namespace {

#include "mpeg4_xvidcore_fixture.inc"

// Deblocking filters may differ in detail (ours is not xvidcore's code): 50 dB, an RMS
// error below 0.8, is far above what a filter left off or applied to the wrong plane gives.
constexpr double kMinimumDeblockedPsnr = 50.0;

// Decodes the stored stream at the hint; every frame must give a picture.
std::vector<Picture> DecodeFixture(int32_t hint) {
    Mpeg4Decoder decoder;
    EXPECT_EQ(decoder.Open(), 0);
    std::vector<Picture> pictures;
    for (int i = 0; i < kFixtureFrames; ++i) {
        const std::vector<uint8_t>& payload = kFixture[i].payload;
        Picture picture(static_cast<size_t>(kFixtureWidth) * kFixtureHeight * 3 / 2, 0xEE);
        EXPECT_EQ(DecodeMpeg4(decoder, payload.data(), static_cast<int32_t>(payload.size()), picture.data(), kFixtureWidth, kFixtureHeight, hint),
                  1)
            << "frame " << i;
        pictures.push_back(std::move(picture));
    }
    EXPECT_EQ(decoder.Close(), 0);
    return pictures;
}

TEST(Mpeg4AgainstXvidcoreFixture, UnfilteredPicturesAreXvidcoresAndDeblockedOnesClose) {
    const std::vector<Picture> plain = DecodeFixture(0);
    const std::vector<Picture> deblocked = DecodeFixture(kFixtureDeblockingHint);
    size_t xvidcore_changes = 0;
    double worst = 1000.0;
    for (int i = 0; i < kFixtureFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(Fnv1a64(plain[i]), kFixture[i].plain_hash);
        // xvidcore's deblocked picture: the unfiltered one, just checked, with its changes.
        Picture reference = plain[i];
        size_t offset = 0;
        for (const FixtureByte& b : kFixture[i].deblocked) {
            offset += b.gap;
            reference.at(offset) = b.value;
        }
        xvidcore_changes += kFixture[i].deblocked.size();
        worst = std::min(worst, Psnr(reference, deblocked[i]));
    }
    EXPECT_GT(xvidcore_changes, 0u);  // the fixture does exercise the filter
    RecordProperty("worst_deblocked_psnr_db", std::to_string(worst));
    EXPECT_GE(worst, kMinimumDeblockedPsnr);
}

}  // namespace
}  // namespace wz::decoders::testing
