// MPEG-4 Part 2 frames to I420 pictures on libxvidcore.
#include "decoders/mpeg4_decoder.h"

#include <xvid.h>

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

// xvidcore's decoder handle with the request record reused for every call.
struct Mpeg4Decoder::Instance {
    void* handle = nullptr;
    xvid_dec_frame_t frame_request{};
};

void Mpeg4Decoder::InstanceDelete::operator()(Instance* instance) const {
    if (instance->handle != nullptr) xvid_decore(instance->handle, XVID_DEC_DESTROY, nullptr, nullptr);
    delete instance;
}

namespace {

void PrepareRequest(xvid_dec_frame_t& request, int32_t width, int32_t height, uint8_t* bitstream,
                    int32_t length, uint8_t* output, bool deblock) {
    const auto luma_bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    request = xvid_dec_frame_t{};
    request.version = XVID_VERSION;
    request.general = deblock ? (XVID_DEBLOCKY | XVID_DEBLOCKUV) : 0;
    request.bitstream = bitstream;
    request.length = length;
    // Planar with explicit planes and strides: I420 order (U before V).
    request.output.csp = XVID_CSP_PLANAR;
    request.output.plane[0] = output;
    request.output.plane[1] = output + luma_bytes;
    request.output.plane[2] = output + luma_bytes * 5 / 4;
    request.output.stride[0] = width;
    request.output.stride[1] = width / 2;
    request.output.stride[2] = width / 2;
}

}  // namespace

Mpeg4Decoder::Mpeg4Decoder() {
    InitialiseXvidOnce();
}

Mpeg4Decoder::~Mpeg4Decoder() {
    Close();
}

int32_t Mpeg4Decoder::Open() {
    if (instance_ != nullptr) return 0;
    // A size of 0 would let xvidcore take the size from the stream: never asked for.
    if (width_ <= 0 || height_ <= 0) return -1;
    std::unique_ptr<Instance, InstanceDelete> instance(new (std::nothrow) Instance);
    if (instance == nullptr) return -1;
    xvid_dec_create_t create{};
    create.version = XVID_VERSION;
    create.width = width_;
    create.height = height_;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || create.handle == nullptr)
        return -1;
    instance->handle = create.handle;
    instance_ = std::move(instance);
    references_ = 0;
    return 0;
}

int32_t Mpeg4Decoder::Close() {
    if (instance_ == nullptr) return 0;
    void* handle = instance_->handle;
    instance_->handle = nullptr;
    instance_.reset();
    return xvid_decore(handle, XVID_DEC_DESTROY, nullptr, nullptr) < 0 ? -1 : 0;
}

int32_t Mpeg4Decoder::Reset() {
    const int32_t closed = Close();
    if (closed < 0) return closed;
    return Open();
}

VideoResult Mpeg4Decoder::Drain(const VideoRequest& request) {
    if (instance_ == nullptr || request.picture == nullptr) return kVideoFailed;
    // The held picture was decoded at the stored size; another size has nothing held.
    if (request.width != width_ || request.height != height_) return kNoPicture;
    // A negative length is xvidcore's end of input: it hands out the reference VOP held
    // back, once; after that it answers that nothing is left.
    PrepareRequest(instance_->frame_request, width_, height_, nullptr, -1, request.picture,
                   Mpeg4DeblockingWanted(width_, height_, request.bit_rate_hint));
    xvid_dec_stats_t stats{};
    stats.version = XVID_VERSION;
    const int result =
        xvid_decore(instance_->handle, XVID_DEC_DECODE, &instance_->frame_request, &stats);
    return result >= 0 && stats.type > 0 ? kPictureMade : kNoPicture;
}

VideoResult Mpeg4Decoder::Decode(const VideoRequest& request) {
    int32_t input_length = 0;
    if (!StartDecode(request, &input_length)) return kVideoFailed;
    const uint8_t* input = request.payload.data();
    if (!TakesVop(input, input_length)) return kNoPicture;

    if (!PadInput(input, static_cast<size_t>(input_length), kInputPaddingBytes)) return kVideoFailed;

    const bool deblock = Mpeg4DeblockingWanted(width_, height_, request.bit_rate_hint);
    xvid_dec_frame_t& frame_request = instance_->frame_request;
    int32_t consumed = 0;
    for (int call = 0; call < kMaxDecodeCallsPerFrame; ++call) {
        PrepareRequest(frame_request, width_, height_, padded_input_.data() + consumed,
                       input_length - consumed, request.picture, deblock);
        xvid_dec_stats_t stats{};
        stats.version = XVID_VERSION;

        const int used = xvid_decore(instance_->handle, XVID_DEC_DECODE, &frame_request, &stats);
        if (used < 0) return kVideoFailed;
        if (stats.type > 0) {
            if (stats.data.vop.qscale != nullptr) last_quantizer_ = stats.data.vop.qscale[0];
            return kPictureMade;
        }
        // xvidcore returns after each VOL header it takes: the picture follows.
        if (stats.type != XVID_TYPE_VOL) return kNoPicture;
        consumed += used;
        if (used == 0 || consumed >= input_length) return kNoPicture;
    }
    return kNoPicture;
}

}  // namespace wz::decoders
