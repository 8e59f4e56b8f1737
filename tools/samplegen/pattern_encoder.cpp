// Encodes the test pattern with libavcodec: H.264 through libx264, MPEG-4 Part 2 through
// libavcodec's own encoder. Both are set up so that every input picture gives exactly one
// access unit, one thread, and key frames only where the gop puts them; without B frames
// each comes out at once, in order (no lookahead). Headers travel in band (H.264: SPS/PPS before every IDR; MPEG-4:
// VOS/VOL before every I-VOP), so any key frame starts a decodable stream.
#include <memory>
#include <string>

#include "samplegen/test_pattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace wz::samplegen {
namespace {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

std::string AvError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

CodecContextPtr OpenEncoder(const VideoParams& p, std::string* error) {
    const char* name = p.codec == Codec::H264 ? "libx264" : "mpeg4";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        Fail(error, std::string("libavcodec has no encoder ") + name);
        return nullptr;
    }
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        Fail(error, "out of memory");
        return nullptr;
    }
    ctx->width = p.width;
    ctx->height = p.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, p.frame_rate};
    ctx->framerate = AVRational{p.frame_rate, 1};
    // With B frames libavcodec's MPEG-4 encoder counts its group from the first B frame
    // and would add key frames of its own: there the forced key frames alone make groups.
    ctx->gop_size = p.b_frames > 0 && p.codec == Codec::Mpeg4 ? 4 * p.gop : p.gop;
    ctx->max_b_frames = p.b_frames;
    ctx->thread_count = 1;
    AVDictionary* options = nullptr;
    if (p.codec == Codec::H264) {
        const std::string keyint = std::to_string(p.gop);
        const std::string bframes = std::to_string(p.b_frames);
        av_dict_set(&options, "preset", "veryfast", 0);
        if (p.b_frames == 0) av_dict_set(&options, "tune", "zerolatency", 0);
        // B frames need a lookahead as deep as their run; b-adapt 0 keeps the run fixed.
        const std::string lookahead = p.b_frames == 0 ? "0" : bframes;
        av_dict_set(&options, "x264-params",
                    ("keyint=" + keyint + ":min-keyint=" + keyint + ":scenecut=0:bframes=" +
                     bframes + ":b-adapt=0:rc-lookahead=" + lookahead +
                     (p.open_groups ? ":open-gop=1" : ""))
                        .c_str(),
                    0);
    } else {
        if (p.b_frames > 0 && !p.open_groups) {
            // Closed groups need scene-change detection off in libavcodec's encoder.
            ctx->flags |= AV_CODEC_FLAG_CLOSED_GOP;
            av_dict_set(&options, "sc_threshold", "1000000000", 0);
        }
        // About 0.1 bit per pixel: plenty for the flat pattern.
        ctx->bit_rate = p.bit_rate > 0 ? p.bit_rate
                                       : static_cast<int64_t>(p.width) * p.height * p.frame_rate / 10;
    }
    const int rc = avcodec_open2(ctx.get(), codec, &options);
    av_dict_free(&options);
    if (rc < 0) {
        Fail(error, AvError(name, rc));
        return nullptr;
    }
    return ctx;
}

// Moves every packet the encoder has ready into out.
bool Drain(AVCodecContext* ctx, AVPacket* packet, std::vector<EncodedFrame>* out,
           std::string* error) {
    for (;;) {
        const int rc = avcodec_receive_packet(ctx, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return Fail(error, AvError("encoding", rc));
        EncodedFrame frame;
        frame.data.assign(packet->data, packet->data + packet->size);
        frame.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        frame.display_index = packet->pts;
        out->push_back(std::move(frame));
        av_packet_unref(packet);
    }
}

}  // namespace

bool EncodeTestPattern(const VideoParams& params, std::vector<EncodedFrame>* out,
                       std::string* error, const std::function<void(int pictures_done)>& on_picture) {
    if (!out) return Fail(error, "no output");
    out->clear();
    if (params.width < 16 || params.height < 16 || params.width % 2 || params.height % 2 ||
        params.width > 4096 || params.height > 4096)
        return Fail(error, "picture size must be even, 16x16 to 4096x4096");
    if (params.frame_rate < 1 || params.frame_rate > 100)
        return Fail(error, "frame rate must be 1 to 100");
    if (params.frames < 0 || params.gop < 1)
        return Fail(error, "frame count and gop must be positive");
    // libx264 reports its set-up at info level; keep the tool's output to what it prints itself.
    if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);

    CodecContextPtr ctx = OpenEncoder(params, error);
    if (!ctx) return false;
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) return Fail(error, "out of memory");
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = params.width;
    frame->height = params.height;
    if (const int rc = av_frame_get_buffer(frame.get(), 0); rc < 0)
        return Fail(error, AvError("frame", rc));

    for (int n = 0; n < params.frames; ++n) {
        if (const int rc = av_frame_make_writable(frame.get()); rc < 0)
            return Fail(error, AvError("frame", rc));
        const std::vector<uint8_t> picture = TestPatternPicture(params.width, params.height, n);
        const uint8_t* planes[4] = {picture.data(), picture.data() + params.width * params.height,
                                    picture.data() + params.width * params.height * 5 / 4, nullptr};
        const int strides[4] = {params.width, params.width / 2, params.width / 2, 0};
        av_image_copy(frame->data, frame->linesize, planes, strides, AV_PIX_FMT_YUV420P,
                      params.width, params.height);
        frame->pts = n;
        frame->pict_type = n % params.gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (const int rc = avcodec_send_frame(ctx.get(), frame.get()); rc < 0)
            return Fail(error, AvError("encoding", rc));
        if (!Drain(ctx.get(), packet.get(), out, error)) return false;
        if (on_picture) on_picture(n + 1);
    }
    if (const int rc = avcodec_send_frame(ctx.get(), nullptr); rc < 0)
        return Fail(error, AvError("flushing", rc));
    if (!Drain(ctx.get(), packet.get(), out, error)) return false;
    int64_t latest_shown = -1;
    for (EncodedFrame& f : *out) {
        f.b = f.display_index < latest_shown;
        if (f.display_index > latest_shown) latest_shown = f.display_index;
    }
    if (out->size() != static_cast<size_t>(params.frames))
        return Fail(error, "encoder gave " + std::to_string(out->size()) + " frames for " +
                               std::to_string(params.frames) + " pictures");
    return true;
}

}  // namespace wz::samplegen
