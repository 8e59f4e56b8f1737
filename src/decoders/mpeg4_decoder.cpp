// MPEG-4 Part 2 frames to I420 pictures on libxvidcore.
#include "decoders/mpeg4_decoder.h"

#include <xvid.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "decoders/deblock/deblock.h"
#include "decoders/mpeg4_deblocking.h"
#include "decoders/mpeg4_vol.h"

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

constexpr int32_t kMacroblockSize = 16;
// The quantizers the bitstream can give a macroblock.
constexpr int kLowestQuantizer = 1;
constexpr int kHighestQuantizer = 31;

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
    // The delivered picture's quantizers, one per macroblock, for our deblocking filter;
    // sized for the instance's picture when it is made.
    std::vector<uint8_t> quantizers;
    int32_t quantizer_columns = 0;

    // Deblocks the picture xvidcore just wrote (width x height, packed) with the quantizers
    // its statistics report for it; left as decoded when they are missing or do not cover it.
    void Deblock(const xvid_dec_stats_t& stats, uint8_t* picture, int32_t width, int32_t height);
};

void Mpeg4Decoder::Instance::Deblock(const xvid_dec_stats_t& stats, uint8_t* picture,
                                     int32_t width, int32_t height) {
    const int* table = stats.data.vop.qscale;
    const int table_stride = stats.data.vop.qscale_stride;
    if (table == nullptr || table_stride < quantizer_columns || quantizer_columns == 0) return;
    const auto rows = static_cast<int32_t>(quantizers.size()) / quantizer_columns;
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t column = 0; column < quantizer_columns; ++column) {
            const int q = table[static_cast<ptrdiff_t>(row) * table_stride + column];
            quantizers[static_cast<size_t>(row * quantizer_columns + column)] =
                static_cast<uint8_t>(std::clamp(q, kLowestQuantizer, kHighestQuantizer));
        }
    }
    DeblockMpeg4Picture(picture, width, height, quantizers.data(), quantizer_columns);
}

void Mpeg4Decoder::InstanceDelete::operator()(Instance* instance) const {
    if (instance->handle != nullptr) xvid_decore(instance->handle, XVID_DEC_DESTROY, nullptr, nullptr);
    delete instance;
}

namespace {

// xvidcore is never asked for its own post-processing: pictures are deblocked by our filter
// after xvidcore has written them, so that its reference pictures stay unfiltered either way.
void PrepareRequest(xvid_dec_frame_t& request, int32_t width, int32_t height, uint8_t* bitstream,
                    int32_t length, uint8_t* output) {
    const auto luma_bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    request = xvid_dec_frame_t{};
    request.version = XVID_VERSION;
    request.general = 0;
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
    instance->quantizer_columns = (width_ + kMacroblockSize - 1) / kMacroblockSize;
    const int32_t quantizer_rows = (height_ + kMacroblockSize - 1) / kMacroblockSize;
    try {
        instance->quantizers.assign(
            static_cast<size_t>(instance->quantizer_columns) * static_cast<size_t>(quantizer_rows), 0);
    } catch (const std::bad_alloc&) {
        return -1;  // the instance's deleter destroys the handle
    }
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
    PrepareRequest(instance_->frame_request, width_, height_, nullptr, -1, request.picture);
    xvid_dec_stats_t stats{};
    stats.version = XVID_VERSION;
    const int result =
        xvid_decore(instance_->handle, XVID_DEC_DECODE, &instance_->frame_request, &stats);
    if (result < 0 || stats.type <= 0) return kNoPicture;
    if (Mpeg4DeblockingWanted(width_, height_, request.bit_rate_hint))
        instance_->Deblock(stats, request.picture, width_, height_);
    return kPictureMade;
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
                       input_length - consumed, request.picture);
        xvid_dec_stats_t stats{};
        stats.version = XVID_VERSION;

        const int used = xvid_decore(instance_->handle, XVID_DEC_DECODE, &frame_request, &stats);
        if (used < 0) return kVideoFailed;
        if (stats.type > 0) {
            if (stats.data.vop.qscale != nullptr) last_quantizer_ = stats.data.vop.qscale[0];
            if (deblock) instance_->Deblock(stats, request.picture, width_, height_);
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
