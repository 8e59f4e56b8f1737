// MPEG-4 Part 2 frames to I420 pictures on libavcodec's mpeg4 decoder: the backend for
// targets without an xvidcore build.
//
// Nearest to xvidcore: the decoder uses xvidcore's inverse DCT (FF_IDCT_XVID), so undeblocked
// pictures match xvidcore's (bit for bit on our test streams); deblocking is our own filter
// (decoders/deblock), as on the xvidcore backend, driven by the macroblock quantizers
// libavcodec exports as video encoding parameters, and applied to the delivered picture only,
// never to the pictures later frames are predicted from. Where both backends decode a picture
// alike and report the same quantizers, they deblock it alike.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/video_enc_params.h>
}

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "decoders/deblock/deblock.h"
#include "decoders/mpeg4_deblocking.h"
#include "decoders/mpeg4_decoder.h"
#include "decoders/mpeg4_vol.h"

namespace wz::decoders {
namespace {

constexpr int32_t kMacroblockSize = 16;
// libavcodec's quantizer tables count in MPEG-2 steps, twice MPEG-4's.
constexpr int32_t kMpeg2QuantizerSteps = 2;
// The quantizers the bitstream can give a macroblock.
constexpr int32_t kLowestQuantizer = 1;
constexpr int32_t kHighestQuantizer = 31;

// The library never prints to its host's terminal: libavcodec's own log, which would, is
// silenced once per process (where libavcodec is linked into the library, the setting is the
// library's own).
void SilenceLibavcodecOnce() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Copies one plane of rows bytes each into a tightly packed destination.
void CopyPlane(const uint8_t* source, int source_stride, uint8_t* destination, int32_t row_bytes,
               int32_t rows) {
    for (int32_t row = 0; row < rows; ++row)
        std::memcpy(destination + static_cast<ptrdiff_t>(row) * row_bytes,
                    source + static_cast<ptrdiff_t>(row) * source_stride,
                    static_cast<size_t>(row_bytes));
}

}  // namespace

struct Mpeg4Decoder::Instance {
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // One quantizer per macroblock, row by row, for the deblocking filter.
    std::vector<uint8_t> quantizers;
    // False until the instance has taken a VOL header: libavcodec cannot decode a VOP without
    // one, where xvidcore gives no picture, so such a frame gives Nothing without a call.
    bool vol_seen = false;
    // The decoder was told the input ended and hands out its held pictures; input after
    // that starts it afresh.
    bool draining = false;

    // Writes the frame libavcodec gave (deblocked as chosen) into output; false when it is not
    // a picture of the instance's size and format. Sets *quantizer from the frame's first
    // macroblock when the frame reports its quantizers.
    bool TakeFrame(int32_t width, int32_t height, int32_t bit_rate_hint, uint8_t* output,
                   int32_t* quantizer);
};

void Mpeg4Decoder::InstanceDelete::operator()(Instance* instance) const {
    avcodec_free_context(&instance->codec);
    av_frame_free(&instance->frame);
    av_packet_free(&instance->packet);
    delete instance;
}

Mpeg4Decoder::Mpeg4Decoder() {
    SilenceLibavcodecOnce();
}

Mpeg4Decoder::~Mpeg4Decoder() {
    Close();
}

int32_t Mpeg4Decoder::Open() {
    if (instance_ != nullptr) return 0;
    if (width_ <= 0 || height_ <= 0) return -1;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    if (codec == nullptr) return -1;
    std::unique_ptr<Instance, InstanceDelete> instance(new Instance);
    instance->codec = avcodec_alloc_context3(codec);
    instance->frame = av_frame_alloc();
    instance->packet = av_packet_alloc();
    if (instance->codec == nullptr || instance->frame == nullptr || instance->packet == nullptr)
        return -1;
    instance->codec->width = width_;
    instance->codec->height = height_;
    instance->codec->thread_count = 1;
    instance->codec->idct_algo = FF_IDCT_XVID;
    instance->codec->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    if (avcodec_open2(instance->codec, codec, nullptr) < 0) return -1;
    const int32_t columns = (width_ + kMacroblockSize - 1) / kMacroblockSize;
    const int32_t rows = (height_ + kMacroblockSize - 1) / kMacroblockSize;
    instance->quantizers.assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0);
    instance_ = std::move(instance);
    references_ = 0;
    return 0;
}

int32_t Mpeg4Decoder::Close() {
    instance_.reset();
    return 0;
}

int32_t Mpeg4Decoder::Reset() {
    const int32_t closed = Close();
    if (closed < 0) return closed;
    return Open();
}

bool Mpeg4Decoder::Instance::TakeFrame(int32_t width, int32_t height, int32_t bit_rate_hint,
                                       uint8_t* output, int32_t* quantizer) {
    const AVFrame& picture = *frame;
    if (picture.width != width || picture.height != height ||
        picture.format != AV_PIX_FMT_YUV420P) {
        return false;
    }
    const auto luma_bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* planes[3] = {output, output + luma_bytes, output + luma_bytes * 5 / 4};
    const int32_t widths[3] = {width, width / 2, width / 2};
    const int32_t heights[3] = {height, height / 2, height / 2};

    // The quantizers (as MPEG-4 steps) of every macroblock; the first is reported.
    const AVFrameSideData* side =
        av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
    bool have_quantizers = false;
    if (side != nullptr) {
        auto* params = reinterpret_cast<AVVideoEncParams*>(side->data);
        if (params->nb_blocks == quantizers.size()) {
            for (unsigned int i = 0; i < params->nb_blocks; ++i) {
                const int32_t q = (params->qp + av_video_enc_params_block(params, i)->delta_qp) /
                                  kMpeg2QuantizerSteps;
                quantizers[i] =
                    static_cast<uint8_t>(std::clamp(q, kLowestQuantizer, kHighestQuantizer));
            }
            have_quantizers = params->nb_blocks > 0;
            if (have_quantizers) *quantizer = quantizers[0];
        }
    }

    for (int plane = 0; plane < 3; ++plane)
        CopyPlane(picture.data[plane], picture.linesize[plane], planes[plane], widths[plane],
                  heights[plane]);
    // The copy is filtered, libavcodec's picture (perhaps a reference) never.
    if (have_quantizers && Mpeg4DeblockingWanted(width, height, bit_rate_hint)) {
        const int32_t quantizer_stride = (width + kMacroblockSize - 1) / kMacroblockSize;
        DeblockMpeg4Picture(output, width, height, quantizers.data(), quantizer_stride);
    }
    return true;
}

VideoResult Mpeg4Decoder::Drain(const VideoRequest& request) {
    if (instance_ == nullptr || request.picture == nullptr) return kVideoFailed;
    // Nothing is held at another size.
    if (request.width != width_ || request.height != height_) return kNoPicture;
    Instance& instance = *instance_;
    if (!instance.draining) {
        if (avcodec_send_packet(instance.codec, nullptr) < 0) return kVideoFailed;
        instance.draining = true;
    }
    if (avcodec_receive_frame(instance.codec, instance.frame) != 0) return kNoPicture;
    const bool taken = instance.TakeFrame(width_, height_, request.bit_rate_hint,
                                          request.picture, &last_quantizer_);
    av_frame_unref(instance.frame);
    return taken ? kPictureMade : kVideoFailed;
}

VideoResult Mpeg4Decoder::Decode(const VideoRequest& request) {
    int32_t input_length = 0;
    if (!StartDecode(request, &input_length)) return kVideoFailed;
    const uint8_t* input = request.payload.data();
    VolSize vol{};
    const bool has_vol = FindVolSize(input, input_length, &vol);
    Instance& instance = *instance_;
    if (!instance.vol_seen && !has_vol) return kNoPicture;
    if (!TakesVop(input, input_length)) return kNoPicture;

    if (instance.draining) {  // input after the end: the decoder starts afresh
        avcodec_flush_buffers(instance.codec);
        instance.draining = false;
    }
    // libavcodec reads past a packet's end: the payload goes to the decoder's own buffer,
    // followed by the zero padding libavcodec asks for.
    if (!PadInput(input, static_cast<size_t>(input_length), AV_INPUT_BUFFER_PADDING_SIZE))
        return kVideoFailed;
    instance.packet->data = padded_input_.data();
    instance.packet->size = input_length;
    const int sent = avcodec_send_packet(instance.codec, instance.packet);
    av_packet_unref(instance.packet);
    if (sent < 0) return kVideoFailed;
    instance.vol_seen = instance.vol_seen || has_vol;

    // A packet gives at most one picture here (no packed B frames are asked for); any more
    // are taken as well so the decoder never refuses the next packet, the last one kept.
    VideoResult result = kNoPicture;
    while (true) {
        const int received = avcodec_receive_frame(instance.codec, instance.frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
        if (received < 0) return kVideoFailed;
        const bool taken = instance.TakeFrame(width_, height_, request.bit_rate_hint,
                                              request.picture, &last_quantizer_);
        av_frame_unref(instance.frame);
        if (!taken) return kVideoFailed;
        result = kPictureMade;
    }
    return result;
}

}  // namespace wz::decoders
