// I420 to RGB and PNG encoding for snapshots.
#include "png_writer.h"

#include <algorithm>
#include <cstring>

#include "file_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <filesystem>
#include <functional>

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

namespace {

// One picture through a libavcodec image encoder; fill copies the picture into the frame.
bool EncodeImage(AVCodecID id, AVPixelFormat format, uint32_t width, uint32_t height,
                 const std::function<void(AVFrame*)>& fill,
                 const std::function<void(AVCodecContext*)>& tune, std::vector<uint8_t>* bytes,
                 std::string* error) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) {
        *error = std::string("libavcodec has no ") + avcodec_get_name(id) + " encoder";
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
    av.context->pix_fmt = format;
    av.context->time_base = AVRational{1, 25};
    if (tune) tune(av.context);
    if (avcodec_open2(av.context, codec, nullptr) < 0) {
        *error = std::string("cannot open the ") + avcodec_get_name(id) + " encoder";
        return false;
    }
    av.frame->format = format;
    av.frame->width = static_cast<int>(width);
    av.frame->height = static_cast<int>(height);
    av.frame->color_range = av.context->color_range;
    av.frame->quality = av.context->global_quality;
    if (av_frame_get_buffer(av.frame, 0) < 0) {
        *error = "out of memory";
        return false;
    }
    fill(av.frame);
    if (avcodec_send_frame(av.context, av.frame) < 0 ||
        avcodec_receive_packet(av.context, av.packet) < 0) {
        *error = std::string(avcodec_get_name(id)) + " encoding failed";
        return false;
    }
    bytes->assign(av.packet->data, av.packet->data + av.packet->size);
    return true;
}

bool CheckSize(uint32_t width, uint32_t height, std::string* error) {
    if (width >= 2 && height >= 2 && width <= 16384 && height <= 16384) return true;
    *error = "no picture to write (size " + std::to_string(width) + "x" + std::to_string(height) +
             ")";
    return false;
}

std::string LowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

bool WritePng(const std::string& path, const uint8_t* i420, uint32_t width, uint32_t height,
              std::string* error) {
    if (!CheckSize(width, height, error)) return false;
    const std::vector<uint8_t> rgb = I420ToRgb(i420, width, height);
    std::vector<uint8_t> bytes;
    auto fill = [&](AVFrame* frame) {
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                        &rgb[size_t{y} * width * 3], size_t{width} * 3);
    };
    if (!EncodeImage(AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24, width, height, fill, nullptr, &bytes,
                     error))
        return false;
    return WriteFile(path, bytes, error);
}

bool WriteJpeg(const std::string& path, const uint8_t* i420, uint32_t width, uint32_t height,
               std::string* error) {
    if (!CheckSize(width, height, error)) return false;
    // The planes as they are, in limited range (the stream's own), which the mjpeg encoder
    // takes when told so.
    auto fill = [&](AVFrame* frame) {
        const uint8_t* plane = i420;
        for (int p = 0; p < 3; ++p) {
            const uint32_t w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p],
                            plane + size_t{y} * w, w);
            plane += size_t{w} * h;
        }
    };
    auto tune = [](AVCodecContext* c) {
        c->color_range = AVCOL_RANGE_MPEG;
        c->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * kJpegQuality;
    };
    std::vector<uint8_t> bytes;
    if (!EncodeImage(AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUV420P, width, height, fill, tune, &bytes,
                     error))
        return false;
    return WriteFile(path, bytes, error);
}

std::optional<PictureFormat> PictureFormatOf(const std::string& path) {
    const std::string ext = LowerExtension(path);
    if (ext == ".png") return PictureFormat::kPng;
    if (ext == ".jpg" || ext == ".jpeg") return PictureFormat::kJpeg;
    return std::nullopt;
}

bool WritePicture(const std::string& path, const uint8_t* i420, uint32_t width, uint32_t height,
                  std::string* error) {
    const auto format = PictureFormatOf(path);
    if (!format) {
        *error = "cannot tell the picture format of " + path + ": name it .png or .jpg";
        return false;
    }
    return *format == PictureFormat::kPng ? WritePng(path, i420, width, height, error)
                                          : WriteJpeg(path, i420, width, height, error);
}

}  // namespace wz::tool
