// H.264 frames to I420 pictures through the outside H.264 library.
#include "decoders/h264_video_decoder.h"

#include <cstring>
#include <mutex>
#include <new>

#include "decoders/field_weave.h"
#include "parsing/picture_limits.h"

namespace wz::decoders {
namespace {

using parsing::kMaxPictureHeight;
using parsing::kMaxPictureWidth;

constexpr size_t kWeaveBufferBytes = size_t{kMaxPictureWidth} * kMaxPictureHeight * 3 / 2;

// H264_Dec_Init runs once per process. Set only once the call has been made, so that a
// decoder constructed before the library is loaded does not use up the one call.
std::mutex g_init_mutex;
bool g_library_initialised = false;  // guarded by g_init_mutex

void InitialiseLibraryOnce(const H264EntryPoints& library) {
    std::lock_guard lock(g_init_mutex);
    if (g_library_initialised || library.init == nullptr) return;
    library.init(0);
    g_library_initialised = true;
}

}  // namespace

H264VideoDecoder::H264VideoDecoder() : library_(ProcessH264Library().entry_points()) {
    InitialiseLibraryOnce(library_);
}

H264VideoDecoder::~H264VideoDecoder() {
    Close();
}

int32_t H264VideoDecoder::Open() {
    if (handle_ != nullptr) return 0;
    if (library_.open == nullptr) return -1;
    const H264OpenRecord record{1024, 768};
    handle_ = library_.open(&record);
    return handle_ != nullptr ? 0 : -1;
}

int32_t H264VideoDecoder::Close() {
    // The binding forgets its entry points when unloaded: a decoder outliving it has nothing
    // left to call.
    if (handle_ != nullptr && library_.close != nullptr) library_.close(handle_);
    handle_ = nullptr;
    return 0;
}

int32_t H264VideoDecoder::Reset() {
    Close();
    return Open();
}

namespace {

bool FitsLimits(const VideoRequest& request) {
    // Compared as unsigned, so a negative size is out of range as well.
    return request.picture != nullptr && static_cast<uint32_t>(request.width) <= kMaxPictureWidth &&
           static_cast<uint32_t>(request.height) <= kMaxPictureHeight;
}

}  // namespace

VideoResult H264VideoDecoder::Decode(const VideoRequest& request) {
    const uint8_t* input = request.payload.data();
    int32_t input_length = 0;
    if (handle_ == nullptr || input == nullptr || !PayloadLength(request.payload, &input_length) ||
        !FitsLimits(request))
        return kVideoFailed;
    uint8_t* output = request.picture;
    const int32_t width = request.width;
    const int32_t height = request.height;
    const int32_t variant = request.h264_variant;
    const auto luma_bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    H264OutputRecord picture{output, output + luma_bytes, output + luma_bytes * 5 / 4, 0, 0, 0};
    H264InputRecord record{input, input_length, variant, 1, width, height};
    int32_t used = library_.decode(handle_, &record, &picture);

    // One field of an interlaced frame, with its second field still in the payload.
    if (used > 0 && picture.height == height / 2 && used < input_length) {
        if (!weave_buffer_) weave_buffer_.reset(new (std::nothrow) uint8_t[kWeaveBufferBytes]);
        // Without a weave buffer the frame cannot be assembled: a failure, after which the
        // owner resets the decoder.
        if (!weave_buffer_) return kVideoFailed;
        const int32_t field_height = picture.height;
        WeaveField(output, width, field_height, 0, weave_buffer_.get());
        record = H264InputRecord{input + used, input_length - used, variant, 1, width, height};
        used = library_.decode(handle_, &record, &picture);
        // A second field of another height cannot be woven inside the w x h picture; the
        // weave is abandoned then, as when the second decode fails.
        if (used > 0 && picture.height == field_height) {
            WeaveField(output, width, field_height, 1, weave_buffer_.get());
            std::memcpy(output, weave_buffer_.get(), luma_bytes * 3 / 2);
        }
    }

    if (picture.errors_reported > 0) decoding_errors_ += static_cast<uint32_t>(picture.errors_reported);
    if (used < 0) return {DecodeOutcome::Failed, used};
    if (picture.picture_ready != 0) return {DecodeOutcome::Produced, used};
    return {variant != 0 ? DecodeOutcome::Nothing : DecodeOutcome::Failed, used};
}

VideoResult H264VideoDecoder::Drain(const VideoRequest& request) {
    if (handle_ == nullptr || !FitsLimits(request)) return kVideoFailed;
    uint8_t* output = request.picture;
    const auto luma_bytes = static_cast<size_t>(request.width) * static_cast<size_t>(request.height);
    H264OutputRecord picture{output, output + luma_bytes, output + luma_bytes * 5 / 4, 0, 0, 0};
    const H264InputRecord record{nullptr, 0, request.h264_variant, 1, request.width,
                                 request.height};
    const int32_t result = library_.decode(handle_, &record, &picture);
    if (result < 0) return {DecodeOutcome::Failed, result};
    return {picture.picture_ready != 0 ? DecodeOutcome::Produced : DecodeOutcome::Nothing, result};
}

}  // namespace wz::decoders
