// Reference decoding with libavcodec.
#include "av_reference.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace wz::decoders::testing {
namespace {

// Decodes encoded frames with libavcodec into packed I420 pictures, makes encoded test input and
// scores two pictures against each other. ReferenceDecode sends packets, drains the frames that
// are ready after each one and hands them to AppendPicture, which drops the row padding. The
// functions share no state, and each decode opens and frees its own context.
void AppendPicture(const AVFrame* frame, std::vector<Picture>* pictures) {
    const int w = frame->width;
    const int h = frame->height;
    Picture picture(static_cast<size_t>(w) * h * 3 / 2);
    // Y, U and V lie back to back, which needs even dimensions: at 16 x 16, U starts at 256, V at
    // 320 and the picture ends at 384.
    uint8_t* planes[4] = {picture.data(), picture.data() + w * h, picture.data() + w * h * 5 / 4, nullptr};
    int strides[4] = {w, w / 2, w / 2, 0};
    av_image_copy(planes, strides, const_cast<const uint8_t**>(frame->data), frame->linesize,
                  static_cast<AVPixelFormat>(frame->format), w, h);
    pictures->push_back(std::move(picture));
}

}  // namespace

bool ReferenceDecode(samplegen::Codec codec, const std::vector<samplegen::EncodedFrame>& frames,
                     std::vector<Picture>* pictures, std::string* error) {
    const AVCodec* decoder =
        avcodec_find_decoder(codec == samplegen::Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    if (decoder == nullptr) return *error = "no decoder", false;
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // The && chain stops at the first null, so avcodec_open2 runs only once all three allocations
    // have succeeded.
    bool ok = context != nullptr && packet != nullptr && frame != nullptr &&
              avcodec_open2(context, decoder, nullptr) >= 0;
    // Runs one pass beyond the last frame: with 3 frames, i = 3 sends the null packet that
    // releases pictures held back for reordering.
    for (size_t i = 0; ok && i <= frames.size(); ++i) {
        int sent;
        if (i < frames.size()) {
            // The packet only borrows these bytes, so freeing it leaves them with the caller's
            // vector.
            packet->data = const_cast<uint8_t*>(frames[i].data.data());
            packet->size = static_cast<int>(frames[i].data.size());
            sent = avcodec_send_packet(context, packet);
        } else {
            sent = avcodec_send_packet(context, nullptr);
        }
        if (sent < 0) {
            *error = "send_packet failed at frame " + std::to_string(i);
            ok = false;
        }
        // One packet may yield no picture or several, so receive until the decoder has none ready.
        while (ok && avcodec_receive_frame(context, frame) == 0) {
            AppendPicture(frame, pictures);
            av_frame_unref(frame);
        }
    }
    // Reached after failures too; these calls accept pointers to null.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return ok;
}

std::vector<samplegen::EncodedFrame> EncodePattern(samplegen::Codec codec, int width, int height,
                                                   int frames, int gop) {
    samplegen::VideoParams params;
    params.codec = codec;
    params.width = width;
    params.height = height;
    params.frames = frames;
    params.gop = gop;
    std::vector<samplegen::EncodedFrame> encoded;
    std::string error;
    // A failed EXPECT does not stop the function, so the caller still gets the vector.
    EXPECT_TRUE(samplegen::EncodeTestPattern(params, &encoded, &error)) << error;
    return encoded;
}

std::vector<samplegen::EncodedFrame> EncodeMpeg4AtRate(int width, int height, int frames, int gop,
                                                       int64_t bit_rate, int b_frames) {
    samplegen::VideoParams params;
    params.codec = samplegen::Codec::Mpeg4;
    params.width = width;
    params.height = height;
    params.frames = frames;
    params.gop = gop;
    params.b_frames = b_frames;
    params.open_groups = b_frames > 0;
    params.bit_rate = bit_rate;
    std::vector<samplegen::EncodedFrame> encoded;
    std::string error;
    EXPECT_TRUE(samplegen::EncodeTestPattern(params, &encoded, &error)) << error;
    return encoded;
}

double Psnr(const Picture& a, const Picture& b) {
    // Pictures that cannot be compared score 0, the result for no likeness.
    if (a.size() != b.size() || a.empty()) return 0.0;
    double squared = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        squared += d * d;
    }
    // Avoids dividing by zero below.
    if (squared == 0.0) return 99.0;
    // A mean squared error of 1 gives about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squared);
}

}  // namespace wz::decoders::testing
