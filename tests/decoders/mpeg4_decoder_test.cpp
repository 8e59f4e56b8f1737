// Mpeg4Decoder on real encoded streams against libavcodec's MPEG-4 decoder, the deblocking
// rule, size changes, failures and the create/destroy/reset life cycle.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "../guarded_bytes.h"
#include "av_reference.h"
#include "decoders/mpeg4_deblocking.h"
#include "decoders/mpeg4_decoder.h"
#include "decoders/mpeg4_vol.h"
#include "decode_calls.h"

namespace wz::decoders {
namespace {

using testing::Picture;
using Frames = std::vector<samplegen::EncodedFrame>;

Picture NewPicture(int w, int h) { return Picture(static_cast<size_t>(w) * h * 3 / 2, 0xEE); }

// Decodes every frame at w x h with the hint; each must succeed.
std::vector<Picture> DecodeAll(Mpeg4Decoder& decoder, const Frames& frames, int w, int h, int32_t hint) {
    std::vector<Picture> pictures;
    for (size_t i = 0; i < frames.size(); ++i) {
        Picture picture = NewPicture(w, h);
        EXPECT_EQ(DecodeMpeg4(decoder, frames[i].data.data(), static_cast<int32_t>(frames[i].data.size()), picture.data(), w, h, hint),
                  1)
            << "frame " << i;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

std::vector<Picture> DecodeStream(const Frames& frames, int w, int h, int32_t hint) {
    Mpeg4Decoder decoder;
    EXPECT_EQ(decoder.Open(), 0);
    std::vector<Picture> pictures = DecodeAll(decoder, frames, w, h, hint);
    EXPECT_EQ(decoder.Close(), 0);
    return pictures;
}

// Both decoders implement the standard's inverse DCT to its accuracy requirement, not
// bit-exactly, so a coefficient block may reconstruct 1 off here and there, and P pictures
// carry such differences forward within a group of pictures. Measured on these streams: 68
// dB and more (an error of 1 in a few pixels per thousand). 50 dB (RMS error 0.8) leaves room
// for that drift while any real fault (swapped chroma planes, a wrong stride, deblocking
// left on, a picture dropped or repeated) falls far below 40 dB.
constexpr double kMinimumPsnr = 50.0;

class Mpeg4AgainstLibavcodec : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Mpeg4AgainstLibavcodec, PicturesAgree) {
    const auto [w, h] = GetParam();
    const Frames frames = testing::EncodePattern(samplegen::Codec::Mpeg4, w, h, 30, 10);
    std::vector<Picture> reference;
    std::string error;
    ASSERT_TRUE(testing::ReferenceDecode(samplegen::Codec::Mpeg4, frames, &reference, &error)) << error;
    ASSERT_EQ(reference.size(), frames.size());
    // A new decoder is made for 352 x 288; other sizes re-create it on the first frame.
    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    const std::vector<Picture> ours = DecodeAll(decoder, frames, w, h, 0);
    EXPECT_EQ(decoder.width(), w);
    EXPECT_EQ(decoder.height(), h);
    EXPECT_GT(decoder.last_quantizer(), 0);
    EXPECT_EQ(decoder.Close(), 0);
    double worst = 1000.0;
    for (size_t i = 0; i < frames.size(); ++i) worst = std::min(worst, testing::Psnr(reference[i], ours[i]));
    RecordProperty("worst_psnr_db", std::to_string(worst));
    SCOPED_TRACE("worst PSNR " + std::to_string(worst) + " dB");
    EXPECT_GE(worst, kMinimumPsnr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Mpeg4AgainstLibavcodec,
                         ::testing::Values(std::pair{352, 288}, std::pair{704, 576}));

TEST(Mpeg4Deblocking, RuleBySizeAndHint) {
    struct Case {
        int32_t w, h, hint;
        bool deblocks;
    };
    const Case cases[] = {
        {704, 576, 655359, true}, {704, 576, 655360, false}, {704, 576, 0, false},
        {704, 576, -1, false},    {704, 480, 1, true},       {704, 288, 327679, true},
        {704, 240, 327680, false}, {352, 576, 327679, true}, {352, 480, 327680, false},
        {352, 288, 163839, true}, {352, 240, 163840, false}, {176, 144, 40959, true},
        {176, 128, 40960, false}, {176, 120, 100, false},    {720, 576, 100, false},
        {1920, 1080, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Mpeg4DeblockingWanted(c.w, c.h, c.hint), c.deblocks) << c.w << "x" << c.h << " " << c.hint;
}

TEST(Mpeg4Deblocking, HintSwitchesTheFilterOnAndOff) {
    const Frames frames = testing::EncodePattern(samplegen::Codec::Mpeg4, 704, 576, 6, 10);
    const std::vector<Picture> plain = DecodeStream(frames, 704, 576, 0);
    const std::vector<Picture> below = DecodeStream(frames, 704, 576, 655359);
    const std::vector<Picture> at = DecodeStream(frames, 704, 576, 655360);
    const std::vector<Picture> negative = DecodeStream(frames, 704, 576, -5);
    size_t differing = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        differing += plain[i] != below[i];
        EXPECT_TRUE(at[i] == plain[i]) << i;
        EXPECT_TRUE(negative[i] == plain[i]) << i;
        // Post-processing only: the filtered picture stays close to the unfiltered one.
        EXPECT_GT(testing::Psnr(plain[i], below[i]), 30.0) << i;
    }
    EXPECT_EQ(differing, frames.size());
}

TEST(Mpeg4Decoder, LifeCycle) {
    Mpeg4Decoder decoder;
    EXPECT_FALSE(decoder.has_instance());
    EXPECT_EQ(decoder.last_quantizer(), 0);
    EXPECT_EQ(decoder.Close(), 0);  // nothing to destroy
    Picture picture = NewPicture(352, 288);
    const uint8_t byte = 0;
    EXPECT_EQ(DecodeMpeg4(decoder, &byte, 1, picture.data(), 352, 288, 0), -1);  // no instance
    EXPECT_EQ(decoder.Open(), 0);
    EXPECT_EQ(decoder.Open(), 0);
    EXPECT_TRUE(decoder.has_instance());
    EXPECT_EQ(decoder.Reset(), 0);
    EXPECT_TRUE(decoder.has_instance());
    EXPECT_EQ(decoder.Close(), 0);
    EXPECT_FALSE(decoder.has_instance());
    EXPECT_EQ(decoder.Reset(), 0);  // creates
    EXPECT_TRUE(decoder.has_instance());
    EXPECT_EQ(decoder.Close(), 0);
}

TEST(Mpeg4Decoder, FailedRecreateFailsUntilASizeThatWorks) {
    const Frames frames = testing::EncodePattern(samplegen::Codec::Mpeg4, 352, 288, 3, 10);
    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    Picture picture = NewPicture(352, 288);
    const auto& key = frames[0].data;
    const auto key_length = static_cast<int32_t>(key.size());
    // No instance can be made for an empty picture: every frame fails, Reset too.
    EXPECT_EQ(DecodeMpeg4(decoder, key.data(), key_length, picture.data(), 0, 0, 0), -1);
    EXPECT_FALSE(decoder.has_instance());
    EXPECT_EQ(DecodeMpeg4(decoder, key.data(), key_length, picture.data(), 0, 0, 0), -1);
    EXPECT_EQ(decoder.Reset(), -1);
    // A usable size re-creates the instance and the stream decodes from its key frame.
    EXPECT_EQ(DecodeMpeg4(decoder, key.data(), key_length, picture.data(), 352, 288, 0), 1);
    EXPECT_TRUE(decoder.has_instance());
    EXPECT_EQ(decoder.Close(), 0);
}

TEST(Mpeg4Decoder, StreamOfAnotherSizeNeverWritesOutsideTheBuffer) {
    // The container says 352 x 288, the VOL 704 x 576: key frames (which carry the VOL) fail,
    // predicted frames give no picture, and nothing is written past the exactly sized
    // buffer (ASan watches). After the engine's Reset a matching stream decodes again.
    const Frames large = testing::EncodePattern(samplegen::Codec::Mpeg4, 704, 576, 4, 2);
    const Frames small = testing::EncodePattern(samplegen::Codec::Mpeg4, 352, 288, 2, 10);
    std::vector<Picture> reference;
    std::string error;
    ASSERT_TRUE(testing::ReferenceDecode(samplegen::Codec::Mpeg4, small, &reference, &error)) << error;
    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    for (const auto& frame : large) {
        Picture picture = NewPicture(352, 288);
        EXPECT_EQ(DecodeMpeg4(decoder, frame.data.data(), static_cast<int32_t>(frame.data.size()), picture.data(), 352, 288, 0),
                  frame.key ? -1 : 0);
        EXPECT_TRUE(picture == NewPicture(352, 288));  // untouched
    }
    EXPECT_EQ(decoder.Reset(), 0);
    const std::vector<Picture> ours = DecodeAll(decoder, small, 352, 288, 0);
    EXPECT_GE(testing::Psnr(reference[1], ours[1]), kMinimumPsnr);
    EXPECT_EQ(decoder.Close(), 0);
}

// Writes count bits of value at bit position first (most significant bit first).
void PutBits(std::vector<uint8_t>& bytes, size_t first, int count, uint32_t value) {
    for (int i = 0; i < count; ++i) {
        const size_t position = first + static_cast<size_t>(i);
        const auto mask = static_cast<uint8_t>(0x80 >> (position & 7));
        if ((value >> (count - 1 - i)) & 1) {
            bytes[position >> 3] = static_cast<uint8_t>(bytes[position >> 3] | mask);
        } else {
            bytes[position >> 3] = static_cast<uint8_t>(bytes[position >> 3] & ~mask);
        }
    }
}

// The key frame with its first VOL announcing width x height (13 bits each, so at most 8191).
std::vector<uint8_t> WithVolSize(std::vector<uint8_t> frame, uint32_t width, uint32_t height) {
    for (size_t i = 0; i + 4 <= frame.size(); ++i) {
        if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1 || (frame[i + 3] & 0xF0) != 0x20) continue;
        const VolHeader vol = ReadVolHeader(std::span<const uint8_t>(frame).subspan(i + 4));
        const size_t first = (i + 4) * 8 + vol.size_position;
        PutBits(frame, first, 13, width);
        PutBits(frame, first + 14, 13, height);
        break;
    }
    return frame;
}

// A picture above the largest one, announced by the container or by the VOL as well, fails
// before anything is made for it: the instance stays the one of the size before (xvidcore
// would allocate reference pictures of the announced size, some 1.2 GB for 16384 x 16384).
TEST(Mpeg4Decoder, PicturesAboveTheLargestAreRefusedBeforeAnythingIsMade) {
    const Frames frames = testing::EncodePattern(samplegen::Codec::Mpeg4, 352, 288, 2, 10);
    const auto& key = frames[0].data;
    struct Case {
        int32_t width, height;
        bool vol_too;  // the VOL announces the same size (it holds 13 bits at most)
    };
    const Case cases[] = {{16384, 16384, false}, {8000, 8000, true}, {2568, 1920, true}, {2560, 1928, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(c.height);
        Mpeg4Decoder decoder;
        ASSERT_EQ(decoder.Open(), 0);
        Picture picture = NewPicture(352, 288);
        ASSERT_EQ(DecodeMpeg4(decoder, key.data(), static_cast<int32_t>(key.size()), picture.data(), 352, 288, 0), 1);
        const std::vector<uint8_t> oversized =
            c.vol_too ? WithVolSize(key, static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height)) : key;
        const Picture before = picture;
        // The buffer is the caller's business; nothing may be written into it here.
        EXPECT_EQ(DecodeMpeg4(decoder, oversized.data(), static_cast<int32_t>(oversized.size()), picture.data(),
                              c.width, c.height, 0),
                  -1);
        EXPECT_EQ(decoder.width(), 352);
        EXPECT_EQ(decoder.height(), 288);
        EXPECT_TRUE(decoder.has_instance());
        EXPECT_TRUE(picture == before);
        EXPECT_EQ(DecodeMpeg4(decoder, key.data(), static_cast<int32_t>(key.size()), picture.data(), 352, 288, 0), 1);
        EXPECT_EQ(decoder.Close(), 0);
    }
}

// Bytes that end right where an inaccessible page begins: a read past them faults, also in
// xvidcore, whose reads the sanitizers do not see.
class BytesBeforeAGuardPage {
  public:
    explicit BytesBeforeAGuardPage(const std::vector<uint8_t>& bytes) : guarded_(bytes.size()) {
        EXPECT_NE(guarded_.data(), nullptr);
        if (!bytes.empty() && guarded_.data() != nullptr) std::memcpy(guarded_.data(), bytes.data(), bytes.size());
    }
    const uint8_t* data() const { return guarded_.data(); }

  private:
    test::GuardedBytes guarded_;
};

// xvidcore reads whole words ahead of its position and, on damaged data, past the frame: a
// payload that ends where the caller's memory ends is decoded from the decoder's own padded
// copy. Whole frames give the same pictures as from ordinary buffers; cut and zero-length
// frames fail or give nothing, without a fault.
TEST(Mpeg4Decoder, NeverReadsPastThePayload) {
    const Frames frames = testing::EncodePattern(samplegen::Codec::Mpeg4, 352, 288, 6, 3);
    const std::vector<Picture> expected = DecodeStream(frames, 352, 288, 0);
    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        const BytesBeforeAGuardPage guarded(frames[i].data);
        Picture picture = NewPicture(352, 288);
        EXPECT_EQ(DecodeMpeg4(decoder, guarded.data(), static_cast<int32_t>(frames[i].data.size()), picture.data(), 352, 288, 0),
                  1);
        EXPECT_TRUE(picture == expected[i]) << "frame " << i;
    }
    for (const auto& frame : frames) {
        for (size_t cut : {size_t{0}, size_t{1}, size_t{5}, frame.data.size() / 2, frame.data.size() - 1}) {
            const std::vector<uint8_t> head(frame.data.begin(), frame.data.begin() + static_cast<ptrdiff_t>(cut));
            const BytesBeforeAGuardPage guarded(head);
            Picture picture = NewPicture(352, 288);
            DecodeMpeg4(decoder, guarded.data(), static_cast<int32_t>(cut), picture.data(), 352, 288, 0);
        }
    }
    EXPECT_EQ(decoder.Close(), 0);
}

TEST(Mpeg4Decoder, PredictedFrameBeforeAnyKeyFrameGivesNoPicture) {
    const Frames frames = testing::EncodePattern(samplegen::Codec::Mpeg4, 352, 288, 2, 10);
    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    Picture picture = NewPicture(352, 288);
    const auto& p = frames[1].data;
    EXPECT_EQ(DecodeMpeg4(decoder, p.data(), static_cast<int32_t>(p.size()), picture.data(), 352, 288, 0), 0);
    EXPECT_EQ(decoder.Close(), 0);
}

TEST(Mpeg4VolSize, ReadFromEncodedStreams) {
    for (const auto& [w, h] : {std::pair{352, 288}, std::pair{704, 576}, std::pair{176, 144}}) {
        const Frames frames = testing::EncodePattern(samplegen::Codec::Mpeg4, w, h, 2, 10);
        VolSize size{};
        const auto& key = frames[0].data;
        ASSERT_TRUE(FindVolSize(key.data(), static_cast<int32_t>(key.size()), &size));
        EXPECT_EQ(size.width, w);
        EXPECT_EQ(size.height, h);
        EXPECT_FALSE(FindVolSize(frames[1].data.data(), static_cast<int32_t>(frames[1].data.size()), &size));
        // Cut inside the header: no size.
        for (int32_t cut = 0; cut < 24; ++cut) {
            VolSize partial{};
            if (FindVolSize(key.data(), cut, &partial)) {
                EXPECT_EQ(partial.width, w) << cut;
                EXPECT_EQ(partial.height, h) << cut;
            }
        }
    }
}

// The key frame with the shape field of its VOL header set to 1 (binary): the fields before
// it are walked as the header lays them out.
size_t VolOffset(const std::vector<uint8_t>& key) {
    size_t vol = 0;
    while (vol + 4 <= key.size() &&
           !(key[vol] == 0 && key[vol + 1] == 0 && key[vol + 2] == 1 && (key[vol + 3] & 0xF0) == 0x20))
        ++vol;
    EXPECT_LT(vol + 4, key.size()) << "no VOL";
    return vol;
}

std::vector<uint8_t> WithBinaryShapeVol(std::vector<uint8_t> key) {
    const size_t vol = VolOffset(key);
    size_t position = (vol + 4) * 8;
    const auto bits = [&](int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++position)
            value = value << 1 | ((key[position >> 3] >> (7 - (position & 7))) & 1u);
        return value;
    };
    bits(9);                             // random access, object type
    if (bits(1) != 0) bits(7);           // layer identifier: verid, priority
    if (bits(4) == 15) bits(16);         // extended aspect ratio
    if (bits(1) != 0 && (bits(4) & 1)) bits(79);  // control: chroma, low delay, VBV flag; VBV
    for (int i = 0; i < 2; ++i, ++position) {    // shape: 0b01
        const auto mask = static_cast<uint8_t>(0x80u >> (position & 7));
        key[position >> 3] = static_cast<uint8_t>(i == 1 ? key[position >> 3] | mask : key[position >> 3] & ~mask);
    }
    return key;
}

// xvidcore cannot decode layers of other shapes than rectangular and reads out of bounds on
// the pictures that follow such a VOL. Every VOL of a payload is checked, since xvidcore
// takes them all: a payload with any such VOL, or with one of another size, fails before
// xvidcore sees it, and the stream goes on decoding.
TEST(Mpeg4Decoder, VolOfAnotherShapeAnywhereInThePayloadIsRefused) {
    const Frames frames = testing::EncodePattern(samplegen::Codec::Mpeg4, 176, 144, 4, 2);
    const std::vector<uint8_t>& key = frames[0].data;
    const std::vector<uint8_t> binary = WithBinaryShapeVol(key);
    std::vector<uint8_t> good_then_binary = key;
    good_then_binary.insert(good_then_binary.end(), binary.begin(), binary.end());
    const Frames other_size = testing::EncodePattern(samplegen::Codec::Mpeg4, 352, 288, 1, 1);
    std::vector<uint8_t> good_then_other_size = key;
    good_then_other_size.insert(good_then_other_size.end(), other_size[0].data.begin(), other_size[0].data.end());

    const struct {
        const char* name;
        const std::vector<uint8_t>* payload;
        int32_t length;
        bool fits;
    } cases[] = {
        {"key frame", &key, static_cast<int32_t>(key.size()), true},
        {"predicted frame", &frames[1].data, static_cast<int32_t>(frames[1].data.size()), true},
        {"binary shape", &binary, static_cast<int32_t>(binary.size()), false},
        {"good VOL, then a binary one", &good_then_binary, static_cast<int32_t>(good_then_binary.size()), false},
        {"good VOL, then one of another size", &good_then_other_size,
         static_cast<int32_t>(good_then_other_size.size()), false},
        {"cut before the shape", &binary, static_cast<int32_t>(VolOffset(binary) + 5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VolHeadersFit(c.payload->data(), c.length, 176, 144), c.fits);
    }

    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    const std::vector<uint8_t>* const hostile_payloads[] = {&binary, &good_then_binary};
    for (const std::vector<uint8_t>* hostile : hostile_payloads) {
        Picture picture = NewPicture(176, 144);
        EXPECT_EQ(DecodeMpeg4(decoder, hostile->data(), static_cast<int32_t>(hostile->size()), picture.data(), 176, 144, 0),
                  -1);
        EXPECT_TRUE(picture == NewPicture(176, 144));  // untouched
        // The frame after it is decoded by a decoder that never saw the hostile VOL.
        picture = NewPicture(176, 144);
        EXPECT_EQ(DecodeMpeg4(decoder, frames[1].data.data(), static_cast<int32_t>(frames[1].data.size()), picture.data(), 176, 144, 0),
                  0);
    }
    DecodeAll(decoder, frames, 176, 144, 0);
    EXPECT_EQ(decoder.Close(), 0);
}

TEST(Mpeg4Decoder, SizeChangeMidStreamRecreates) {
    const Frames small = testing::EncodePattern(samplegen::Codec::Mpeg4, 352, 288, 3, 10);
    const Frames large = testing::EncodePattern(samplegen::Codec::Mpeg4, 704, 576, 3, 10);
    std::vector<Picture> reference;
    std::string error;
    ASSERT_TRUE(testing::ReferenceDecode(samplegen::Codec::Mpeg4, large, &reference, &error)) << error;
    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    DecodeAll(decoder, small, 352, 288, 0);
    const std::vector<Picture> ours = DecodeAll(decoder, large, 704, 576, 0);
    EXPECT_EQ(decoder.width(), 704);
    for (size_t i = 0; i < large.size(); ++i) EXPECT_GE(testing::Psnr(reference[i], ours[i]), kMinimumPsnr) << i;
    EXPECT_EQ(decoder.Close(), 0);
}

}  // namespace
}  // namespace wz::decoders
