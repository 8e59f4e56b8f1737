// H264VideoDecoder with our libdllh264.so on real encoded streams: byte for byte what
// libavcodec decodes from the same elementary stream; pictures of another size than the
// stream's stay inside the caller's buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "av_reference.h"
#include "decoders/h264_library.h"
#include "decoders/h264_video_decoder.h"
#include "decode_calls.h"

namespace wz::decoders {
namespace {

using testing::Picture;

class H264Decoding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(ProcessH264Library().LoadFromFolder(WZ_H264_LIBRARY_DIR, &error)) << error;
    }
    static void TearDownTestSuite() { ProcessH264Library().Unload(); }
};

std::vector<Picture> DecodeThroughOurs(const std::vector<samplegen::EncodedFrame>& frames, int w, int h) {
    H264VideoDecoder decoder;
    EXPECT_EQ(decoder.Open(), 0);
    std::vector<Picture> pictures;
    for (size_t i = 0; i < frames.size(); ++i) {
        Picture picture(static_cast<size_t>(w) * h * 3 / 2);  // exact size: ASan sees overruns
        const auto length = static_cast<int32_t>(frames[i].data.size());
        // Variant 0: a frame without a picture would be a failure.
        EXPECT_EQ(DecodeH264(decoder, frames[i].data.data(), length, picture.data(), w, h, 0), length)
            << "frame " << i;
        pictures.push_back(std::move(picture));
    }
    decoder.Close();
    return pictures;
}

class H264ByteExact : public H264Decoding, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(H264ByteExact, EqualsLibavcodecDecode) {
    const auto [w, h] = GetParam();
    const auto frames = testing::EncodePattern(samplegen::Codec::H264, w, h, 30, 10);
    std::vector<Picture> reference;
    std::string error;
    ASSERT_TRUE(testing::ReferenceDecode(samplegen::Codec::H264, frames, &reference, &error)) << error;
    ASSERT_EQ(reference.size(), frames.size());
    const std::vector<Picture> ours = DecodeThroughOurs(frames, w, h);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(ours[i] == reference[i]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, H264ByteExact,
                         ::testing::Values(std::pair{352, 288}, std::pair{704, 576}));

// The stream is 352 x 288; the caller's buffer is made for another size.
TEST_F(H264Decoding, OtherPictureSizeIsCroppedOrPadded) {
    const auto frames = testing::EncodePattern(samplegen::Codec::H264, 352, 288, 3, 10);
    std::vector<Picture> reference;
    std::string error;
    ASSERT_TRUE(testing::ReferenceDecode(samplegen::Codec::H264, frames, &reference, &error)) << error;
    struct Size {
        int w;
        int h;
    };
    for (const Size size : {Size{320, 240}, Size{400, 320}}) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const std::vector<Picture> ours = DecodeThroughOurs(frames, size.w, size.h);
        const Picture& picture = ours.back();
        const Picture& source = reference.back();
        const int w = size.w;
        const int h = size.h;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; x += 7) {
                const uint8_t expected = (x < 352 && y < 288) ? source[static_cast<size_t>(y) * 352 + x] : 16;
                ASSERT_EQ(picture[static_cast<size_t>(y) * w + x], expected) << x << "," << y;
            }
        }
        const size_t u = static_cast<size_t>(w) * h;
        for (int y = 0; y < h / 2; ++y) {
            for (int x = 0; x < w / 2; x += 5) {
                const uint8_t expected =
                    (x < 176 && y < 144) ? source[352 * 288 + static_cast<size_t>(y) * 176 + x] : 128;
                ASSERT_EQ(picture[u + static_cast<size_t>(y) * (w / 2) + x], expected) << x << "," << y;
            }
        }
    }
}

TEST_F(H264Decoding, DamagedAndEmptyPayloads) {
    H264VideoDecoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    Picture picture(352 * 288 * 3 / 2);
    // Nothing in: no picture; the variant decides whether that is a failure.
    const uint8_t nothing = 0;
    EXPECT_EQ(DecodeH264(decoder, &nothing, 0, picture.data(), 352, 288, 1), 0);
    EXPECT_EQ(DecodeH264(decoder, &nothing, 0, picture.data(), 352, 288, 0), -1);
    // A P frame with no key frame before it gives no picture.
    const auto frames = testing::EncodePattern(samplegen::Codec::H264, 352, 288, 2, 10);
    const auto& p = frames[1].data;
    EXPECT_LE(DecodeH264(decoder, p.data(), static_cast<int32_t>(p.size()), picture.data(), 352, 288, 0), 0);
    // After a reset the stream decodes from its key frame.
    EXPECT_EQ(decoder.Reset(), 0);
    const auto& key = frames[0].data;
    EXPECT_GT(DecodeH264(decoder, key.data(), static_cast<int32_t>(key.size()), picture.data(), 352, 288, 0), 0);
    decoder.Close();
}

// A payload holding two access units gives two pictures in one call to the library: each
// comes out, in order (the second on the next call, or on the drain at the end), none is
// written over by the other.
TEST_F(H264Decoding, TwoPicturesFromOnePayloadAreBothDelivered) {
    const auto frames = testing::EncodePattern(samplegen::Codec::H264, 176, 144, 6, 10);
    std::vector<Picture> reference;
    std::string error;
    ASSERT_TRUE(testing::ReferenceDecode(samplegen::Codec::H264, frames, &reference, &error)) << error;
    ASSERT_EQ(reference.size(), 6u);
    std::vector<std::vector<uint8_t>> payloads;
    payloads.push_back(frames[0].data);
    payloads.back().insert(payloads.back().end(), frames[1].data.begin(), frames[1].data.end());
    for (size_t i = 2; i < frames.size(); ++i) payloads.push_back(frames[i].data);

    H264VideoDecoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    std::vector<Picture> ours;
    for (const auto& payload : payloads) {
        Picture picture(176 * 144 * 3 / 2);
        if (DecodeH264(decoder, payload.data(), static_cast<int32_t>(payload.size()), picture.data(), 176, 144, 1) > 0) {
            ours.push_back(picture);
        }
    }
    for (int i = 0; i < 8; ++i) {
        Picture picture(176 * 144 * 3 / 2);
        VideoRequest request = PictureRequest(nullptr, 0, picture.data(), 176, 144);
        request.h264_variant = 1;
        if (decoder.Drain(request).outcome != DecodeOutcome::Produced) break;
        ours.push_back(picture);
    }
    ASSERT_EQ(ours.size(), reference.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_TRUE(ours[i] == reference[i]) << i;
    decoder.Close();
}

// Decoding that starts at an open group's key frame (a seek): the key frame's leading B
// pictures refer before it and stay hidden, and every picture from the key frame on comes
// out, the drain at the end included, byte for byte as a decode from the stream's start
// gives them. The tables are groups ending 1 to 4 pictures after the key frame: ending
// within the group that follows a key frame is where the P picture decoded before the key
// frame was shown used to be lost in the drain.
TEST_F(H264Decoding, DecodingFromAnOpenGroupKeyFrameGivesEveryPictureFromItToTheEnd) {
    constexpr int kW = 176, kH = 144, kGroup = 12;
    for (int tail : {1, 2, 3, 4}) {
        SCOPED_TRACE("pictures after the last key frame: " + std::to_string(tail - 1));
        samplegen::VideoParams params;
        params.width = kW;
        params.height = kH;
        params.frames = 2 * kGroup + tail;
        params.gop = kGroup;
        params.b_frames = 2;
        params.open_groups = true;
        std::vector<samplegen::EncodedFrame> frames;
        std::string error;
        ASSERT_TRUE(samplegen::EncodeTestPattern(params, &frames, &error)) << error;
        std::vector<Picture> reference;
        ASSERT_TRUE(testing::ReferenceDecode(samplegen::Codec::H264, frames, &reference, &error)) << error;
        ASSERT_EQ(reference.size(), frames.size());
        size_t key = frames.size() - 1;
        while (!frames[key].key) --key;
        const auto key_picture = static_cast<size_t>(frames[key].display_index);
        ASSERT_GT(key_picture, 0u);

        H264VideoDecoder decoder;
        ASSERT_EQ(decoder.Open(), 0);
        std::vector<Picture> ours;
        for (size_t i = key; i < frames.size(); ++i) {
            Picture picture(static_cast<size_t>(kW) * kH * 3 / 2);
            const auto length = static_cast<int32_t>(frames[i].data.size());
            if (DecodeH264(decoder, frames[i].data.data(), length, picture.data(), kW, kH, 1) > 0)
                ours.push_back(std::move(picture));
        }
        for (int i = 0; i < 8; ++i) {
            Picture picture(static_cast<size_t>(kW) * kH * 3 / 2);
            VideoRequest request = PictureRequest(nullptr, 0, picture.data(), kW, kH);
            request.h264_variant = 1;
            if (decoder.Drain(request).outcome != DecodeOutcome::Produced) break;
            ours.push_back(std::move(picture));
        }
        ASSERT_EQ(ours.size(), reference.size() - key_picture);
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_TRUE(ours[i] == reference[key_picture + i]) << "picture " << key_picture + i;
    }
}

// Everything written to file descriptor 2 between construction and Finish.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()), saved_(dup(2)) {
        std::fflush(stderr);
        dup2(fileno(file_), 2);
    }
    std::string Finish() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(file_);
        return text;
    }

  private:
    std::FILE* file_;
    int saved_;
};

// libavcodec's messages about damaged input to our decoders never reach the host's stderr;
// they are counted as decoding errors. A message about anything else (here the host's own)
// still goes to libavcodec's default handler.
TEST_F(H264Decoding, MessagesAboutDamagedInputStayOffStderrAndAreCounted) {
    const auto frames = testing::EncodePattern(samplegen::Codec::H264, 352, 288, 6, 3);
    H264VideoDecoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    Picture picture(352 * 288 * 3 / 2);
    StderrCapture capture;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<uint8_t> payload = frames[i].data;
        // Slice data overwritten behind the headers of every frame after the first.
        for (size_t b = 40; i > 0 && b < payload.size(); b += 3) payload[b] ^= 0x5A;
        DecodeH264(decoder, payload.data(), static_cast<int32_t>(payload.size()), picture.data(), 352, 288, 1);
    }
    av_log(nullptr, AV_LOG_ERROR, "a message of the host's own\n");
    const std::string text = capture.Finish();
    EXPECT_EQ(text, "a message of the host's own\n");
    EXPECT_GT(decoder.decoding_errors(), 0u);
    decoder.Close();
}

// A parameter set libavcodec reports without naming a context (a scaling list delta out of
// range): it is given during one of our calls, so it stays off stderr as well.
std::vector<uint8_t> SpsWithInvalidScalingDelta() {
    std::vector<bool> bits;
    const auto put = [&](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back(((value >> i) & 1) != 0);
    };
    const auto ue = [&](uint32_t value) {
        int length = 0;
        while ((value + 1) >> (length + 1)) ++length;
        put(0, length);
        put(value + 1, length + 1);
    };
    put(100, 8);  // profile_idc: High, which carries scaling lists
    put(0, 8);    // constraint flags
    put(30, 8);   // level_idc
    ue(0);        // seq_parameter_set_id
    ue(1);        // chroma_format_idc 4:2:0
    ue(0);        // bit_depth_luma - 8
    ue(0);        // bit_depth_chroma - 8
    put(0, 1);    // qpprime_y_zero_transform_bypass
    put(1, 1);    // seq_scaling_matrix_present
    put(1, 1);    // seq_scaling_list_present[0]
    ue(2 * 200 - 1);  // delta_scale +200: outside -128..127
    put(1, 1);        // stop bit
    while (bits.size() % 8 != 0) bits.push_back(false);
    std::vector<uint8_t> nal = {0, 0, 0, 1, 0x67};
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t byte = 0;
        for (size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | (bits[i + b] ? 1 : 0));
        nal.push_back(byte);
    }
    return nal;
}

TEST_F(H264Decoding, MessagesWithoutAContextDuringOurCallsStayOffStderr) {
    H264VideoDecoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    Picture picture(352 * 288 * 3 / 2);
    const std::vector<uint8_t> sps = SpsWithInvalidScalingDelta();
    StderrCapture capture;
    DecodeH264(decoder, sps.data(), static_cast<int32_t>(sps.size()), picture.data(), 352, 288, 1);
    av_log(nullptr, AV_LOG_ERROR, "a message of the host's own\n");
    EXPECT_EQ(capture.Finish(), "a message of the host's own\n");
    decoder.Close();
}

}  // namespace
}  // namespace wz::decoders
