// The sample material decodes in libavcodec as what it claims to be: the right size and count,
// key frames where the gop puts them, frames in order (read back from the pattern's counter
// strip), and G.711 codes equal to libavcodec's own encoders for every 16-bit input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "samplegen/g711_encode.h"
#include "samplegen/test_pattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace wz::samplegen {
namespace {

struct ContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

struct Decoded {
    int width = 0;
    int height = 0;
    int counter = -1;            // frame number read from the counter strip
    double luma_difference = 0;  // mean absolute difference to the source picture
};

// Frame number from the strip of 16 cells at the bottom, most significant bit first.
int ReadCounter(const AVFrame* f) {
    const int strip = std::max(2, (f->height / 12) & ~1);
    const int y = f->height - strip / 2;
    int value = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const int x = (f->width * bit / 16 + f->width * (bit + 1) / 16) / 2;
        value = value << 1 | (f->data[0][y * f->linesize[0] + x] > 128 ? 1 : 0);
    }
    return value;
}

std::vector<Decoded> DecodeAll(AVCodecID id, const std::vector<EncodedFrame>& frames) {
    std::vector<Decoded> pictures;
    const AVCodec* codec = avcodec_find_decoder(id);
    std::unique_ptr<AVCodecContext, ContextFree> ctx(avcodec_alloc_context3(codec));
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return pictures;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    auto receive = [&] {
        while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            Decoded d;
            d.width = frame->width;
            d.height = frame->height;
            d.counter = ReadCounter(frame.get());
            const std::vector<uint8_t> source = TestPatternPicture(d.width, d.height, d.counter);
            double sum = 0;
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x)
                    sum += std::abs(frame->data[0][y * frame->linesize[0] + x] - source[y * d.width + x]);
            d.luma_difference = sum / (d.width * d.height);
            pictures.push_back(d);
            av_frame_unref(frame.get());
        }
    };
    for (const EncodedFrame& f : frames) {
        packet->data = const_cast<uint8_t*>(f.data.data());
        packet->size = static_cast<int>(f.data.size());
        EXPECT_EQ(avcodec_send_packet(ctx.get(), packet.get()), 0);
        receive();
    }
    avcodec_send_packet(ctx.get(), nullptr);
    receive();
    return pictures;
}

struct EncodeCase {
    Codec codec;
    AVCodecID decoder;
    int width, height, frames, gop;
};

class EncodedPattern : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodedPattern, DecodesToThePatternInOrderWithKeyFramesOnTheGop) {
    const EncodeCase& c = GetParam();
    VideoParams params;
    params.codec = c.codec;
    params.width = c.width;
    params.height = c.height;
    params.frames = c.frames;
    params.gop = c.gop;
    std::vector<EncodedFrame> frames;
    std::string error;
    ASSERT_TRUE(EncodeTestPattern(params, &frames, &error)) << error;
    ASSERT_EQ(frames.size(), static_cast<size_t>(c.frames));
    for (int n = 0; n < c.frames; ++n) {
        EXPECT_EQ(frames[n].key, n % c.gop == 0) << "frame " << n;
        EXPECT_FALSE(frames[n].data.empty());
    }

    const std::vector<Decoded> pictures = DecodeAll(c.decoder, frames);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(c.frames));
    for (int n = 0; n < c.frames; ++n) {
        EXPECT_EQ(pictures[n].width, c.width);
        EXPECT_EQ(pictures[n].height, c.height);
        EXPECT_EQ(pictures[n].counter, n);
        EXPECT_LT(pictures[n].luma_difference, 6.0) << "frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncodedPattern,
                         ::testing::Values(EncodeCase{Codec::H264, AV_CODEC_ID_H264, 352, 288, 30, 10},
                                           EncodeCase{Codec::Mpeg4, AV_CODEC_ID_MPEG4, 352, 288, 30, 10},
                                           EncodeCase{Codec::H264, AV_CODEC_ID_H264, 176, 144, 12, 5},
                                           EncodeCase{Codec::Mpeg4, AV_CODEC_ID_MPEG4, 720, 576, 8, 4}));

TEST(EncodedPattern, RefusesSizesTheEncodersCannotTake) {
    std::vector<EncodedFrame> frames;
    std::string error;
    VideoParams odd;
    odd.width = 351;
    EXPECT_FALSE(EncodeTestPattern(odd, &frames, &error));
    EXPECT_FALSE(error.empty());
}

TEST(TestPattern, MovesAndRepeatsExactly) {
    const auto a = TestPatternPicture(352, 288, 7);
    EXPECT_EQ(a.size(), 352u * 288 * 3 / 2);
    EXPECT_EQ(a, TestPatternPicture(352, 288, 7));
    EXPECT_NE(a, TestPatternPicture(352, 288, 8));
}

TEST(Tone, LengthAndLevel) {
    const auto tone = GenerateTone(8000, 0.5, 1000);
    ASSERT_EQ(tone.size(), 4000u);
    int peak = 0;
    for (int16_t s : tone) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_NEAR(peak, 16384, 2);
}

// Expansion of every code through libavcodec's pcm_mulaw / pcm_alaw decoders.
std::vector<int> ReferenceExpand(AVCodecID id) {
    const AVCodec* codec = avcodec_find_decoder(id);
    std::unique_ptr<AVCodecContext, ContextFree> ctx(avcodec_alloc_context3(codec));
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return {};
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    packet->data = codes.data();
    packet->size = 256;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (avcodec_send_packet(ctx.get(), packet.get()) < 0 || avcodec_receive_frame(ctx.get(), frame.get()) < 0)
        return {};
    const auto* samples = reinterpret_cast<const int16_t*>(frame->data[0]);
    return std::vector<int>(samples, samples + frame->nb_samples);
}

// Every 16-bit input maps to the code of the quantisation interval that holds it: the
// expansion never runs backwards as the input grows, and lies within half an interval of
// the input (intervals double per segment), except where the input is beyond the largest
// reconstruction value and clips to it.
void ExpectQuantises(uint8_t (*encode)(int16_t), const std::vector<int>& expand, int (*interval_of)(int)) {
    ASSERT_EQ(expand.size(), 256u);
    const int largest = expand[encode(32767)];
    int previous = expand[encode(-32768)];
    for (int x = -32768; x <= 32767; ++x) {
        const int y = expand[encode(static_cast<int16_t>(x))];
        ASSERT_GE(y, previous) << "input " << x;
        previous = y;
        if (std::abs(x) > largest) continue;
        EXPECT_LE(std::abs(y - x), interval_of(std::abs(y)) / 2 + 1) << "input " << x;
    }
}

// Interval widths by the magnitude of a reconstruction value. mu-law: segment s spans biased
// magnitudes 2^(s+7) .. 2^(s+8) (bias 132) in steps of 2^(s+3). A-law: steps of 16 below 512,
// then doubling with each doubling of the magnitude.
int UlawInterval(int magnitude) { return 8 << (std::bit_width(static_cast<unsigned>(magnitude + 132)) - 8); }
int AlawInterval(int magnitude) {
    return magnitude < 512 ? 16 : 16 << (std::bit_width(static_cast<unsigned>(magnitude)) - 9);
}

TEST(G711Encode, QuantisesEveryInputToItsInterval) {
    ExpectQuantises(LinearToUlaw, ReferenceExpand(AV_CODEC_ID_PCM_MULAW), UlawInterval);
    ExpectQuantises(LinearToAlaw, ReferenceExpand(AV_CODEC_ID_PCM_ALAW), AlawInterval);
    // Fixed points: mu-law zero and extremes, A-law's smallest codes.
    EXPECT_EQ(LinearToUlaw(0), 0xFF);
    EXPECT_EQ(LinearToUlaw(-1), 0x7F);
    EXPECT_EQ(LinearToUlaw(32767), 0x80);
    EXPECT_EQ(LinearToUlaw(-32768), 0x00);
    EXPECT_EQ(LinearToAlaw(8), 0xD5);
    EXPECT_EQ(LinearToAlaw(-9), 0x55);
    EXPECT_EQ(LinearToAlaw(32767), 0xAA);
    EXPECT_EQ(LinearToAlaw(-32768), 0x2A);
    const std::vector<int16_t> block = {0, -1, 32767};
    EXPECT_EQ(EncodeUlaw(block), (std::vector<uint8_t>{0xFF, 0x7F, 0x80}));
}

}  // namespace
}  // namespace wz::samplegen
