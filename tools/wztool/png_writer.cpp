// I420 to RGB and PNG encoding for snapshots.
#include "png_writer.h"

#include <algorithm>
#include <cstring>

#include "file_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace wz::tool {
namespace {

uint8_t Clamp(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

std::vector<uint8_t> I420ToRgb(const uint8_t* i420, uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgb(size_t{width} * height * 3);
    const uint8_t* y_plane = i420;
    const uint8_t* u_plane = i420 + size_t{width} * height;
    const uint8_t* v_plane = u_plane + size_t{width / 2} * (height / 2);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Fixed point, 16 fractional bits: R = 1.164(Y-16) + 1.596(V-128), and so on.
            const int c = (y_plane[size_t{y} * width + x] - 16) * 76309;
            const size_t chroma = size_t{y / 2} * (width / 2) + x / 2;
            const int d = u_plane[chroma] - 128;
            const int e = v_plane[chroma] - 128;
            uint8_t* out = &rgb[(size_t{y} * width + x) * 3];
            out[0] = Clamp((c + 104597 * e + 32768) >> 16);
            out[1] = Clamp((c - 25675 * d - 53279 * e + 32768) >> 16);
            out[2] = Clamp((c + 132201 * d + 32768) >> 16);
        }
    }
    return rgb;
}

bool WritePng(const std::string& path, const uint8_t* i420, uint32_t width, uint32_t height,
              std::string* error) {
    if (width < 2 || height < 2 || width > 16384 || height > 16384) {
        *error = "no picture to write (size " + std::to_string(width) + "x" +
                 std::to_string(height) + ")";
        return false;
    }
    const std::vector<uint8_t> rgb = I420ToRgb(i420, width, height);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) {
        *error = "libavcodec has no PNG encoder";
        return false;
    }
    struct Freer {
        AVCodecContext* context = nullptr;
        AVFrame* frame = nullptr;
        AVPacket* packet = nullptr;
        ~Freer() {
            av_packet_free(&packet);
            av_frame_free(&frame);
            avcodec_free_context(&context);
        }
    } av;
    av.context = avcodec_alloc_context3(codec);
    av.frame = av_frame_alloc();
    av.packet = av_packet_alloc();
    if (!av.context || !av.frame || !av.packet) {
        *error = "out of memory";
        return false;
    }
    av.context->width = static_cast<int>(width);
    av.context->height = static_cast<int>(height);
    av.context->pix_fmt = AV_PIX_FMT_RGB24;
    av.context->time_base = AVRational{1, 25};
    if (avcodec_open2(av.context, codec, nullptr) < 0) {
        *error = "cannot open the PNG encoder";
        return false;
    }
    av.frame->format = AV_PIX_FMT_RGB24;
    av.frame->width = static_cast<int>(width);
    av.frame->height = static_cast<int>(height);
    if (av_frame_get_buffer(av.frame, 0) < 0) {
        *error = "out of memory";
        return false;
    }
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(av.frame->data[0] + static_cast<ptrdiff_t>(y) * av.frame->linesize[0],
                    &rgb[size_t{y} * width * 3], size_t{width} * 3);
    if (avcodec_send_frame(av.context, av.frame) < 0 ||
        avcodec_receive_packet(av.context, av.packet) < 0) {
        *error = "PNG encoding failed";
        return false;
    }
    const std::vector<uint8_t> bytes(av.packet->data, av.packet->data + av.packet->size);
    return WriteFile(path, bytes, error);
}

}  // namespace wz::tool
