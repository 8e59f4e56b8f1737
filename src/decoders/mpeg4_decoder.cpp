// MPEG-4 Part 2 frames to I420 pictures on libxvidcore.
#include "decoders/mpeg4_decoder.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "decoders/mpeg4_deblocking.h"
#include "decoders/mpeg4_vol_size.h"

namespace wz::decoders {
namespace {

// A payload normally holds at most a VOL and one VOP; xvidcore returns after each VOL it
// takes, so a frame takes one call more than it has VOLs. The bound keeps a payload of
// repeated headers from looping long.
constexpr int kMaxDecodeCallsPerFrame = 4;

// Zero bytes behind every payload handed to xvidcore: it reads whole 32-bit words up to two
// words ahead of its position, and on zeros (no valid code, no start code) its readers stop.
// The same margin as libavcodec's input padding.
constexpr size_t kInputPaddingBytes = 64;

void InitialiseXvidOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xvid_gbl_init_t init{};
        init.version = XVID_VERSION;
        init.cpu_flags = 0;  // detect the CPU's features
        xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    });
}

}  // namespace

Mpeg4Decoder::Mpeg4Decoder(Mpeg4Backend) {
    InitialiseXvidOnce();
}

int32_t Mpeg4Decoder::Create() {
    if (create_request_.handle != nullptr) return 0;
    // A size of 0 would let xvidcore take the size from the stream: never asked for.
    if (width_ <= 0 || height_ <= 0) return -1;
    create_request_ = xvid_dec_create_t{};
    create_request_.version = XVID_VERSION;
    create_request_.width = width_;
    create_request_.height = height_;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create_request_, nullptr) < 0) {
        create_request_.handle = nullptr;
        return -1;
    }
    references_ = 0;
    return create_request_.handle != nullptr ? 0 : -1;
}

int32_t Mpeg4Decoder::Destroy() {
    void* handle = create_request_.handle;
    if (handle == nullptr) return 0;
    create_request_.handle = nullptr;
    return xvid_decore(handle, XVID_DEC_DESTROY, nullptr, nullptr) < 0 ? -1 : 0;
}

int32_t Mpeg4Decoder::Reset() {
    const int32_t destroyed = Destroy();
    if (destroyed < 0) return destroyed;
    return Create();
}

void Mpeg4Decoder::PrepareRequest(uint8_t* bitstream, int32_t length, uint8_t* output,
                                  bool deblock) {
    const auto luma_bytes = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    frame_request_ = xvid_dec_frame_t{};
    frame_request_.version = XVID_VERSION;
    frame_request_.general = deblock ? (XVID_DEBLOCKY | XVID_DEBLOCKUV) : 0;
    frame_request_.bitstream = bitstream;
    frame_request_.length = length;
    // Planar with explicit planes and strides: I420 order (U before V).
    frame_request_.output.csp = XVID_CSP_PLANAR;
    frame_request_.output.plane[0] = output;
    frame_request_.output.plane[1] = output + luma_bytes;
    frame_request_.output.plane[2] = output + luma_bytes * 5 / 4;
    frame_request_.output.stride[0] = width_;
    frame_request_.output.stride[1] = width_ / 2;
    frame_request_.output.stride[2] = width_ / 2;
}

int32_t Mpeg4Decoder::Drain(uint8_t* output, int32_t width, int32_t height,
                            int32_t bit_rate_hint) {
    if (create_request_.handle == nullptr || output == nullptr) return -1;
    // The held picture was decoded at the stored size; another size has nothing held.
    if (width != width_ || height != height_) return 0;
    // A negative length is xvidcore's end of input: it hands out the reference VOP held
    // back, once; after that it answers that nothing is left.
    PrepareRequest(nullptr, -1, output, Mpeg4DeblockingWanted(width_, height_, bit_rate_hint));
    xvid_dec_stats_t stats{};
    stats.version = XVID_VERSION;
    const int result = xvid_decore(create_request_.handle, XVID_DEC_DECODE, &frame_request_, &stats);
    return result >= 0 && stats.type > 0 ? 1 : 0;
}

int32_t Mpeg4Decoder::Decode(const uint8_t* input, int32_t input_length, uint8_t* output,
                             int32_t width, int32_t height, int32_t bit_rate_hint) {
    if (width != width_ || height != height_) {
        width_ = width;
        height_ = height;
        Reset();  // a failed re-create leaves no instance, caught just below
    }
    if (create_request_.handle == nullptr) return -1;
    if (input == nullptr || output == nullptr || input_length < 0) return -1;
    if (!VolHeadersFit(input, input_length, width_, height_)) return -1;
    if (!TakesVop(input, input_length)) return 0;

    if (!PadInput(input, static_cast<size_t>(input_length), kInputPaddingBytes)) return -1;

    const bool deblock = Mpeg4DeblockingWanted(width_, height_, bit_rate_hint);
    int32_t consumed = 0;
    for (int call = 0; call < kMaxDecodeCallsPerFrame; ++call) {
        PrepareRequest(padded_input_.data() + consumed, input_length - consumed, output, deblock);
        xvid_dec_stats_t stats{};
        stats.version = XVID_VERSION;

        const int used =
            xvid_decore(create_request_.handle, XVID_DEC_DECODE, &frame_request_, &stats);
        if (used < 0) return -1;
        if (stats.type > 0) {
            if (stats.data.vop.qscale != nullptr) last_quantizer_ = stats.data.vop.qscale[0];
            return 1;
        }
        // xvidcore returns after each VOL header it takes: the picture follows.
        if (stats.type != XVID_TYPE_VOL) return 0;
        consumed += used;
        if (used == 0 || consumed >= input_length) return 0;
    }
    return 0;
}

}  // namespace wz::decoders
