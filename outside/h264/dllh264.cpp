// The outside H.264 library on libavcodec: one call decodes one frame's payload into the
// caller's I420 planes.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "dllh264_abi.h"

#if defined(_WIN32)
#define H264_EXPORT extern "C" __declspec(dllexport)
#else
#define H264_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using dllh264::H264InputRecord;
using dllh264::H264OpenRecord;
using dllh264::H264OutputRecord;

namespace {

constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;

// One open decoder. Every picture comes out of the call whose payload completes it: no frame
// threading and low-delay output, so nothing is held back.
struct H264Decoder {
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Error messages libavcodec gave about this decoder's input during the current call
    // (damaged slices, concealed macroblocks); written only on the decoding thread.
    int32_t errors_in_call = 0;
    bool draining = false;  // told the input has ended; delayed pictures are being handed out
    // A picture came out since the decoder started (opened, or afresh after a drain); see
    // DrainOne.
    bool picture_out = false;
    // Pictures decoded but not yet handed out, oldest first: a payload holding two access
    // units gives two pictures in one call, and a call hands out one. Each later call hands
    // out the oldest; the drain empties the queue before the decoder's own delayed pictures.
    std::deque<AVFrame*> pending;

    ~H264Decoder();
};

// libavcodec prints its messages about damaged input ("error while decoding MB ...",
// "concealing ... errors") through av_log, by default on stderr: a library must not write to
// its host's terminal. One log callback, installed when the first decoder opens, drops every
// message whose context is one of our open decoders (counting the errors among them) and
// hands every other message to libavcodec's default handler, so a host that uses libavcodec
// itself keeps its messages. A host that installs its own callback later replaces ours.
//
// The library is linked so that it is never unloaded (-z nodelete): the callback stays valid
// in a host whose own libavutil outlives the library that installed it.
class OwnContexts {
  public:
    static OwnContexts& Get() {
        static OwnContexts* const instance = new OwnContexts;  // lives as long as the process
        return *instance;
    }
    // False when the registry cannot grow.
    bool Add(const void* context, H264Decoder* decoder) {
        std::lock_guard<std::mutex> hold(lock_);
        try {
            entries_.push_back({context, decoder});
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    void Remove(H264Decoder* decoder) {
        std::lock_guard<std::mutex> hold(lock_);
        std::erase_if(entries_, [decoder](const Entry& e) { return e.decoder == decoder; });
    }
    // True when the context belongs to an open decoder; counts an error-level message.
    bool TakeMessage(const void* context, int level) {
        if (context == nullptr) return false;
        std::lock_guard<std::mutex> hold(lock_);
        for (const Entry& e : entries_) {
            if (e.context != context) continue;
            if (level <= AV_LOG_ERROR) ++e.decoder->errors_in_call;
            return true;
        }
        return false;
    }

  private:
    struct Entry {
        const void* context;  // compared only, never dereferenced
        H264Decoder* decoder;
    };
    std::mutex lock_;
    std::vector<Entry> entries_;
};

// The decoder whose call is running on this thread, or null. Decoding runs on the calling
// thread only (one thread per decoder), so every message given during one of our calls is
// about our input, also those libavcodec gives without a context (some parameter-set
// checks) or with a context of its own that is not registered.
thread_local H264Decoder* t_calling_decoder = nullptr;

// Marks the decoder's call as running on this thread for the scope.
class CallScope {
  public:
    explicit CallScope(H264Decoder* decoder) : previous_(t_calling_decoder) { t_calling_decoder = decoder; }
    ~CallScope() { t_calling_decoder = previous_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

  private:
    H264Decoder* previous_;
};

void FilterLog(void* context, int level, const char* format, va_list arguments) {
    if (H264Decoder* calling = t_calling_decoder) {
        if (level <= AV_LOG_ERROR) ++calling->errors_in_call;
        return;
    }
    if (OwnContexts::Get().TakeMessage(context, level)) return;
    av_log_default_callback(context, level, format, arguments);
}

void InstallLogFilterOnce() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&FilterLog); });
}

H264Decoder::~H264Decoder() {
    OwnContexts::Get().Remove(this);
    for (AVFrame*& queued : pending) av_frame_free(&queued);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
}

H264Decoder* OpenDecoder() {
    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (h264 == nullptr) return nullptr;
    auto* decoder = new (std::nothrow) H264Decoder;
    if (decoder == nullptr) return nullptr;
    const CallScope in_call(decoder);
    InstallLogFilterOnce();
    decoder->codec = avcodec_alloc_context3(h264);
    decoder->packet = av_packet_alloc();
    decoder->frame = av_frame_alloc();
    if (decoder->codec == nullptr || decoder->packet == nullptr || decoder->frame == nullptr) {
        delete decoder;
        return nullptr;
    }
    decoder->codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    decoder->codec->thread_count = 1;
    decoder->codec->thread_type = FF_THREAD_SLICE;
    // Messages come with the codec context, a few with the decoder's private context, which
    // exists from avcodec_open2 on; both are registered before anything can be logged.
    if (!OwnContexts::Get().Add(decoder->codec, decoder) ||
        avcodec_open2(decoder->codec, h264, nullptr) < 0) {
        delete decoder;
        return nullptr;
    }
    if (!OwnContexts::Get().Add(decoder->codec->priv_data, decoder)) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

// Copies rows x columns of a plane into a packed destination of the caller's size; the part
// of the destination the picture does not cover is filled with fill.
void CopyPlaneCropped(const uint8_t* source, int source_stride, int source_width, int source_height,
                      uint8_t* destination, int width, int height, uint8_t fill) {
    const int copy_width = std::min(width, source_width);
    const int copy_height = std::min(height, source_height);
    if (copy_width == width && copy_height == height && source_stride == width) {
        std::memcpy(destination, source, static_cast<size_t>(width) * static_cast<size_t>(height));
        return;
    }
    for (int row = 0; row < height; ++row) {
        uint8_t* line = destination + static_cast<size_t>(row) * static_cast<size_t>(width);
        int filled = 0;
        if (row < copy_height) {
            std::memcpy(line, source + static_cast<ptrdiff_t>(row) * source_stride,
                        static_cast<size_t>(copy_width));
            filled = copy_width;
        }
        std::memset(line + filled, fill, static_cast<size_t>(width - filled));
    }
}

// Writes the frame as a width x height I420 picture at the caller's planes: a larger picture
// is cropped to its top-left part, a smaller one padded with black. False for a pixel format
// that is not 8-bit 4:2:0.
bool WritePicture(const AVFrame* frame, const H264InputRecord* input, H264OutputRecord* output) {
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) return false;
    const int width = input->expected_width;
    const int height = input->expected_height;
    const int chroma_width = (frame->width + 1) / 2;
    const int chroma_height = (frame->height + 1) / 2;
    CopyPlaneCropped(frame->data[0], frame->linesize[0], frame->width, frame->height, output->y,
                     width, height, kBlackLuma);
    CopyPlaneCropped(frame->data[1], frame->linesize[1], chroma_width, chroma_height, output->u,
                     width / 2, height / 2, kNeutralChroma);
    CopyPlaneCropped(frame->data[2], frame->linesize[2], chroma_width, chroma_height, output->v,
                     width / 2, height / 2, kNeutralChroma);
    output->height = height;
    output->picture_ready = 1;
    return true;
}

// A call without input (no data, length 0) ends the input: each such call hands out one of
// the pictures the decoder still holds for reordering, until none is left (0 and no
// picture either way). Input after that starts the decoder afresh.
// At most this many pictures wait for their call; a payload giving more (damaged input
// packing many pictures) loses the oldest.
constexpr size_t kMaxPendingPictures = 16;

// Moves every picture the decoder has ready into the queue. False when a picture cannot be
// kept (no memory).
bool QueueReadyPictures(H264Decoder* decoder) {
    bool kept_all = true;
    while (avcodec_receive_frame(decoder->codec, decoder->frame) == 0) {
        decoder->picture_out = true;
        AVFrame* kept = av_frame_alloc();
        if (kept == nullptr) {
            av_frame_unref(decoder->frame);
            kept_all = false;
            continue;
        }
        av_frame_move_ref(kept, decoder->frame);
        if (decoder->pending.size() == kMaxPendingPictures) {
            av_frame_free(&decoder->pending.front());
            decoder->pending.pop_front();
        }
        try {
            decoder->pending.push_back(kept);
        } catch (const std::bad_alloc&) {
            av_frame_free(&kept);
            kept_all = false;
        }
    }
    return kept_all;
}

// Writes the oldest queued picture, if any. 1 written, 0 none queued, -1 not writable.
int32_t WriteOldestPending(H264Decoder* decoder, const H264InputRecord* input, H264OutputRecord* output) {
    if (decoder->pending.empty()) return 0;
    AVFrame* oldest = decoder->pending.front();
    decoder->pending.pop_front();
    const bool written = WritePicture(oldest, input, output);
    av_frame_free(&oldest);
    if (!written) {
        output->picture_ready = 0;
        return -1;
    }
    return 1;
}

// Whether libavcodec marked the picture as a key picture: an IDR picture or the I picture
// of a recovery point, from which on pictures are whole.
bool IsKeyPicture(const AVFrame* frame) {
#if defined(AV_FRAME_FLAG_KEY)
    return (frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
    return frame->key_frame != 0;
#endif
}

// While decoding, libavcodec shows only pictures it counts as recovered: from the first IDR or
// recovery-point picture on in display order (the leading pictures of an open group that a
// decode started at its key frame cannot be made whole). Its drain forgets half of that rule:
// it drops a delayed picture decoded before the first recovered one was shown (the P picture
// after an open group's key frame, when the input ends in that group), and the first picture
// it drops ends the drain, losing the ones after it. So the drain hands out every delayed
// picture and the rule is kept here: once a picture has come out, every later one is shown
// (they all follow it in display order); before that, none ahead of a key picture.
int32_t DrainOne(H264Decoder* decoder, const H264InputRecord* input, H264OutputRecord* output) {
    if (!decoder->pending.empty()) return WriteOldestPending(decoder, input, output) < 0 ? -1 : 0;
    if (!decoder->draining) {
        // Set before the drain's first decode, which runs inside avcodec_send_packet already;
        // cleared when input after the drain starts the decoder afresh.
        decoder->codec->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
        if (avcodec_send_packet(decoder->codec, nullptr) < 0) return -1;
        decoder->draining = true;
    }
    while (avcodec_receive_frame(decoder->codec, decoder->frame) == 0) {
        if (!decoder->picture_out && !IsKeyPicture(decoder->frame)) {
            av_frame_unref(decoder->frame);  // shown before the first whole picture
            continue;
        }
        decoder->picture_out = true;
        const bool written = WritePicture(decoder->frame, input, output);
        av_frame_unref(decoder->frame);
        if (!written) {
            output->picture_ready = 0;
            return -1;
        }
        return 0;
    }
    return 0;
}

// NAL unit types that end the access unit of a coded picture seen before them (the picture
// parameter and sequence headers, supplemental information, a delimiter, reserved types).
bool StartsAccessUnit(uint8_t nal_type) {
    return nal_type == 6 || nal_type == 7 || nal_type == 8 || nal_type == 9 ||
           (nal_type >= 14 && nal_type <= 18);
}

// libavcodec's decoder makes one picture of a packet: a payload holding several access
// units (pictures or fields) is given to it one unit at a time. Calls each(offset, length)
// for the payload's units in order: the payload whole when it holds one. A unit begins at
// a start code whose NAL unit, once a slice was seen, is a header or delimiter, or a slice
// whose first macroblock is 0 (its first header bit set).
template <class Each>
void ForEachAccessUnit(const uint8_t* data, size_t size, Each&& each) {
    size_t unit_start = 0;
    bool slice_seen = false;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t nal_type = data[i + 3] & 0x1F;
        const bool is_slice = nal_type == 1 || nal_type == 5;
        const bool new_picture = is_slice && i + 4 < size && (data[i + 4] & 0x80) != 0;
        if (slice_seen && (StartsAccessUnit(nal_type) || new_picture)) {
            // A zero byte in front of the start code belongs to the next unit's code.
            const size_t boundary = i > unit_start && data[i - 1] == 0 ? i - 1 : i;
            each(unit_start, boundary - unit_start);
            unit_start = boundary;
            slice_seen = false;
        }
        slice_seen = slice_seen || is_slice;
        i += 2;
    }
    each(unit_start, size - unit_start);
}

int32_t DecodePayload(H264Decoder* decoder, const H264InputRecord* input,
                      H264OutputRecord* output) {
    output->height = 0;
    output->picture_ready = 0;
    if (input->length < 0 || (input->length > 0 && input->data == nullptr)) return -1;
    // Without the caller's picture size nothing can be written safely.
    if (input->expected_width <= 0 || input->expected_height <= 0 || output->y == nullptr ||
        output->u == nullptr || output->v == nullptr)
        return -1;
    if (input->length == 0) return input->data == nullptr ? DrainOne(decoder, input, output) : 0;
    if (decoder->draining) {  // input after the end: the decoder starts afresh
        avcodec_flush_buffers(decoder->codec);
        decoder->codec->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
        decoder->picture_out = false;
        decoder->draining = false;
        for (AVFrame*& queued : decoder->pending) av_frame_free(&queued);
        decoder->pending.clear();
    }

    // Not reference-counted: libavcodec copies the bytes into a padded buffer of its own.
    AVPacket* packet = decoder->packet;
    decoder->errors_in_call = 0;
    int sent = 0;
    bool kept_all = true;
    ForEachAccessUnit(input->data, static_cast<size_t>(input->length), [&](size_t offset, size_t length) {
        if (length == 0) return;
        packet->data = const_cast<uint8_t*>(input->data + offset);
        packet->size = static_cast<int>(length);
        const int unit_sent = avcodec_send_packet(decoder->codec, packet);
        av_packet_unref(packet);
        if (unit_sent < 0) {
            sent = unit_sent;
            return;
        }
        kept_all = QueueReadyPictures(decoder) && kept_all;
    });
    const int32_t written = WriteOldestPending(decoder, input, output);
    // Added, not set: the caller zeroes the word once per frame, whose two fields may take
    // two calls.
    output->errors_reported += decoder->errors_in_call;
    // A unit the decoder refused, or a picture it made that could not be kept or written,
    // fails the call (the caller resets the decoder) unless a picture came out of it.
    if (sent < 0 || written < 0 || !kept_all) {
        if (written <= 0) output->picture_ready = 0;
        return written > 0 ? input->length : -1;
    }
    return input->length;
}

}  // namespace

// Nothing to set up process-wide: libavcodec needs no global initialisation.
H264_EXPORT void H264_Dec_Init(int32_t /*flags*/) {}

// The open record's size bounds nothing; pictures take the size the caller passes per call.
H264_EXPORT void* H264_Dec_Open(const H264OpenRecord* /*open*/) {
    try {
        return OpenDecoder();
    } catch (...) {
        return nullptr;
    }
}

H264_EXPORT int32_t H264_Dec_Decode(void* handle, const H264InputRecord* input,
                                    H264OutputRecord* output) {
    if (handle == nullptr || input == nullptr || output == nullptr) return -1;
    try {
        auto* decoder = static_cast<H264Decoder*>(handle);
        const CallScope in_call(decoder);
        return DecodePayload(decoder, input, output);
    } catch (...) {
        return -1;
    }
}

H264_EXPORT void H264_Dec_Close(void* handle) {
    auto* decoder = static_cast<H264Decoder*>(handle);
    const CallScope in_call(decoder);
    delete decoder;
}

// Present for callers that look them up; never called, and harmless when they are.
H264_EXPORT int32_t H264_Dec_DeInit() {
    return 0;
}
H264_EXPORT int32_t h264_decode_init_all() {
    return 0;
}
H264_EXPORT int32_t h264_decode_init() {
    return 0;
}
H264_EXPORT int32_t h264_decode_frame() {
    return -1;
}
H264_EXPORT int32_t h264_decode_end() {
    return 0;
}
H264_EXPORT int32_t h264_decode_clean_all() {
    return 0;
}

// The exports have the types the binding calls them by.
static_assert(std::is_same_v<decltype(&H264_Dec_Init), dllh264::H264DecInitFn>);
static_assert(std::is_same_v<decltype(&H264_Dec_Open), dllh264::H264DecOpenFn>);
static_assert(std::is_same_v<decltype(&H264_Dec_Decode), dllh264::H264DecDecodeFn>);
static_assert(std::is_same_v<decltype(&H264_Dec_Close), dllh264::H264DecCloseFn>);
