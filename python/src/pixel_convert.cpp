// One cached libswscale context per thread, rebuilt when size or format change.
#include "pixel_convert.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace wzpy {

namespace {

// The scaler ffmpeg's command line uses by default, so that conversions agree with it.
constexpr int kScaleFlags = SWS_BICUBIC;

struct ContextSlot {
    SwsContext* context = nullptr;
    ~ContextSlot() { sws_freeContext(context); }
};

}  // namespace

bool ConvertI420(const uint8_t* i420, uint32_t width, uint32_t height, PackedRgb format,
                 uint8_t* target) {
    thread_local ContextSlot slot;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const AVPixelFormat to = format == PackedRgb::Rgb24 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGR24;
    slot.context = sws_getCachedContext(slot.context, w, h, AV_PIX_FMT_YUV420P, w, h, to,
                                        kScaleFlags, nullptr, nullptr, nullptr);
    if (!slot.context) return false;
    const size_t luma = size_t{width} * height;
    const uint8_t* planes[4] = {i420, i420 + luma, i420 + luma + luma / 4, nullptr};
    const int strides[4] = {w, w / 2, w / 2, 0};
    uint8_t* out[4] = {target, nullptr, nullptr, nullptr};
    const int out_strides[4] = {w * 3, 0, 0, 0};
    return sws_scale(slot.context, planes, strides, 0, h, out, out_strides) == h;
}

}  // namespace wzpy
