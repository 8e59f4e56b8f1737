// I420 to RGB (libswscale) and PNG/JPEG encoding (libavcodec) for snapshots.
#include "png_writer.h"

#include <filesystem>
#include <functional>
#include <memory>

#include "file_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace wz::tool {
namespace {

// No scaling, so the filter only decides the chroma siting: nearest, one chroma sample per
// 2x2 block. Accurate rounding with bit-exact output gives the same bytes on every CPU (the
// default vector paths round differently from one instruction set to the next); full chroma
// interpolation is left off, as its arithmetic wraps around for the brightest blues above
// the limited range (Y over 235 with U near 255 come out black).
constexpr int kScaleFlags = SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
struct ScalerFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// A frame of libavutil's own allocation: rows padded for the vector code of libswscale and
// libavcodec, which reads and writes whole blocks past a row's last pixel.
FramePtr AllocateFrame(AVPixelFormat format, uint32_t width, uint32_t height) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    return frame;
}

// The packed I420 planes into a YUV420P frame of the same size.
void CopyI420(const uint8_t* i420, AVFrame* yuv) {
    const uint8_t* plane = i420;
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? yuv->width : yuv->width / 2;
        const int h = p == 0 ? yuv->height : yuv->height / 2;
        av_image_copy_plane(yuv->data[p], yuv->linesize[p], plane, w, w, h);
        plane += static_cast<ptrdiff_t>(w) * h;
    }
}

// The I420 picture into rgb, an RGB24 frame of the same size: BT.601 limited range (as the
// stream's encoders write) to full-range RGB.
bool ConvertToRgb(const uint8_t* i420, uint32_t width, uint32_t height, AVFrame* rgb) {
    const FramePtr yuv = AllocateFrame(AV_PIX_FMT_YUV420P, width, height);
    if (!yuv) return false;
    CopyI420(i420, yuv.get());
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const std::unique_ptr<SwsContext, ScalerFree> scaler(sws_getContext(
        w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_RGB24, kScaleFlags, nullptr, nullptr, nullptr));
    if (!scaler) return false;
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    constexpr int kLimitedRange = 0, kFullRange = 1;
    constexpr int kBrightness = 0, kUnitContrast = 1 << 16, kUnitSaturation = 1 << 16;
    if (sws_setColorspaceDetails(scaler.get(), bt601, kLimitedRange, bt601, kFullRange, kBrightness,
                                 kUnitContrast, kUnitSaturation) < 0)
        return false;
    return sws_scale(scaler.get(), yuv->data, yuv->linesize, 0, h, rgb->data, rgb->linesize) == h;
}

}  // namespace

std::vector<uint8_t> I420ToRgb(const uint8_t* i420, uint32_t width, uint32_t height) {
    const FramePtr rgb = AllocateFrame(AV_PIX_FMT_RGB24, width, height);
    if (!rgb || !ConvertToRgb(i420, width, height, rgb.get())) return {};
    std::vector<uint8_t> packed(size_t{width} * height * 3);
    av_image_copy_plane(packed.data(), static_cast<int>(width * 3), rgb->data[0], rgb->linesize[0],
                        static_cast<int>(width * 3), static_cast<int>(height));
    return packed;
}

namespace {

// One picture through a libavcodec image encoder; fill puts the picture into the frame
// (false when it cannot).
bool EncodeImage(AVCodecID id, AVPixelFormat format, uint32_t width, uint32_t height,
                 const std::function<bool(AVFrame*)>& fill,
                 const std::function<void(AVCodecContext*)>& tune, std::vector<uint8_t>* bytes,
                 std::string* error) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) {
        *error = std::string("libavcodec has no ") + avcodec_get_name(id) + " encoder";
        return false;
    }
    struct Freer {
        AVCodecContext* context = nullptr;
        AVPacket* packet = nullptr;
        ~Freer() {
            av_packet_free(&packet);
            avcodec_free_context(&context);
        }
    } av;
    av.context = avcodec_alloc_context3(codec);
    av.packet = av_packet_alloc();
    if (!av.context || !av.packet) {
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
    const FramePtr frame = AllocateFrame(format, width, height);
    if (!frame) {
        *error = "out of memory";
        return false;
    }
    frame->color_range = av.context->color_range;
    frame->quality = av.context->global_quality;
    if (!fill(frame.get())) {
        *error =
            "cannot convert the picture for the " + std::string(avcodec_get_name(id)) + " encoder";
        return false;
    }
    if (avcodec_send_frame(av.context, frame.get()) < 0 ||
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
    std::vector<uint8_t> bytes;
    auto fill = [&](AVFrame* frame) { return ConvertToRgb(i420, width, height, frame); };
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
        CopyI420(i420, frame);
        return true;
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
