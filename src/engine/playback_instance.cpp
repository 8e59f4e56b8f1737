// Opening and closing a playback instance, and the input operation with its time, format
// and bit-rate steps.
#include "engine/playback_instance.h"

#include <cstring>
#include <new>

#include "platform/clock.h"

namespace wz {

namespace {

constexpr uint32_t kDefaultFrameRate = 25;
constexpr uint32_t kMaxFrameRate = 100;
constexpr uint32_t kQueuePollMs = 10;

}  // namespace

PlaybackInstance::PlaybackInstance() = default;

PlaybackInstance::~PlaybackInstance() {
    Close();
}

int PlaybackInstance::Open(const PlaybackOpenParams& params, const DecoderOverrides& overrides) {
    if (open_ || params.picture_buffer_count < 2) return -1;

    // Everything acquired lives in locals until the last step succeeds; leaving early
    // releases it in reverse order.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kSnapshotBlockBytes]());
    if (!block) return -1;

    struct ParserHandle {
        void* handle = nullptr;
        ~ParserHandle() {
            if (handle) WZSP_Free(handle);
        }
    } parser;
    parser.handle = WZSP_Init(nullptr, 0);
    if (!parser.handle) return -1;

    if (!decoders_.Open(overrides)) return -1;
    if (render_.Setup(params.user, params.picture_buffer_count, params.callback) != 0) {
        decoders_.Close();
        return -1;
    }

    snapshot_block_ = std::move(block);
    parser_ = parser.handle;
    parser.handle = nullptr;

    user_ = params.user;
    callback_ = params.callback;
    picture_buffer_count_ = params.picture_buffer_count;
    play_mode_ = params.play_mode;

    encoding_ = 4;
    h264_variant_ = 0;
    interlace_mode_ = 0;
    key_elapsed_seconds_ = 0;
    frames_since_key_ = 0;
    clock_source_ = 0;
    video_clock_ms_ = 0;
    audio_clock_ms_ = 0;
    frame_rate_changed_ = false;
    video_transfer_ = QueueEntry{};
    video_transfer_.buffer = snapshot_block_.get();
    audio_transfer_ = QueueEntry{};
    std::memset(sound_scratch_, 0, sizeof sound_scratch_);
    {
        platform::LockGuard guard(lock_);
        width_ = 352;
        height_ = 288;
        current_picture_.store(snapshot_block_.get());
    }
    frame_rate_.store(kDefaultFrameRate);
    play_rate_.store(25);
    elapsed_seconds_.store(0);
    play_time_ms_.store(0);
    time_base_.store(0);
    seek_target_.store(0);
    direct_delivery_.store(params.direct_delivery ? 1 : 0);
    display_enabled_.store(1);
    input_running_.store(1);
    step_pending_.store(0);
    first_picture_pending_.store(1);
    key_frame_seen_.store(0);
    key_frame_ever_seen_.store(0);
    notify_.store(1);
    video_enabled_.store(1);
    audio_enabled_.store(0);
    bit_rate_frames_.store(0);
    bit_rate_bytes_.store(0);
    measured_bit_rate_.store(0);
    bit_rate_hint_.store(0);
    current_frame_.store(nullptr);
    pending_parser_reset_.store(kNoParserReset);
    open_ = true;
    return 0;
}

void PlaybackInstance::Close() {
    if (!open_) return;
    render_.stopTimer();
    render_.StopSoundThread();
    render_.Teardown();

    decoders_.Close();

    WZSP_Free(parser_);
    parser_ = nullptr;
    current_frame_.store(nullptr);
    {
        platform::LockGuard guard(lock_);
        current_picture_.store(nullptr);
        snapshot_block_.reset();
    }
    open_ = false;
}

uint32_t PlaybackInstance::Width() const {
    platform::LockGuard guard(lock_);
    return width_;
}

uint32_t PlaybackInstance::Height() const {
    platform::LockGuard guard(lock_);
    return height_;
}

WZ_FRAME_INFO* PlaybackInstance::CurrentFrameRecord() const {
    return current_frame_.load();
}

void PlaybackInstance::ApplyPendingParserReset() {
    const int level = pending_parser_reset_.exchange(kNoParserReset);
    if (level != kNoParserReset) WZSP_Reset(parser_, level);
}

int PlaybackInstance::Input(uint8_t* data, uint32_t length) {
    if (!open_) return 0;
    ApplyPendingParserReset();
    WZSP_InputData(parser_, data, length);
    if (!input_running_.load()) return 0;

    for (;;) {
        // A reset asked for while this loop runs drops the records parsed so far, as if
        // the parser had been reset between two records.
        ApplyPendingParserReset();
        WZ_FRAME_INFO* frame = WZSP_GetNextFrame(parser_);
        current_frame_.store(frame);
        if (!frame) break;

        // The skip tests in their order: only a record that reaches the third (a damaged
        // frame) makes decoding wait for the next key frame.
        bool skip = (frame->frame_length == 0 && frame->frame_type == WZ_FRAME_DATA) ||
                    (frame->frame_subtype == WZ_DATA_TEXT && frame->frame_type == WZ_FRAME_DATA);
        if (!skip && frame->payload_length == 0) {
            key_frame_seen_.store(0);
            skip = true;
        }
        skip =
            skip || (frame->frame_subtype == WZ_DATA_KIND5 && frame->frame_type == WZ_FRAME_DATA);
        if (!skip) {
            if (frame->encoding != encoding_) {
                encoding_ = frame->encoding;
                decoders_.Choose(encoding_);
            }
            if (frame->frame_type == WZ_FRAME_VIDEO && frame->frame_subtype == WZ_VIDEO_KEY) {
                if (!KeyFrameSteps(*frame)) return 0;
            } else if (frame->frame_type == WZ_FRAME_VIDEO && frame->frame_subtype == WZ_VIDEO_P) {
                if (display_enabled_.load() && key_frame_ever_seen_.load()) ClockSteps();
                BitRateStep(*frame);
            }
            DecodeStep(*frame);
        }
        if (!input_running_.load()) break;
    }
    return 0;
}

bool PlaybackInstance::WaitForPictureQueueToDrain() {
    FrameQueue& pictures = render_.PictureQueue();
    while (pictures.FilledCount() > 1) {
        if (!pictures.IsRunning()) return false;
        platform::SleepMs(kQueuePollMs);
    }
    return true;
}

void PlaybackInstance::SeekTargetStep() {
    const uint32_t target = seek_target_.load();
    if (target != 0 && static_cast<int64_t>(play_time_ms_.load()) >= static_cast<int64_t>(target)) {
        seek_target_.store(0);
    }
}

bool PlaybackInstance::KeyFrameSteps(const WZ_FRAME_INFO& frame) {
    if (time_base_.load() == 0) time_base_.store(frame.timestamp);
    if (frame.timestamp != 0) {
        // Wraps like the unsigned 64-bit difference it is when the time base lies ahead.
        const uint64_t elapsed = uint64_t{frame.timestamp} - time_base_.load();
        elapsed_seconds_.store(elapsed);
        key_elapsed_seconds_ = elapsed;
        play_time_ms_.store(elapsed * 1000u);
    }
    SeekTargetStep();

    frames_since_key_ = 0;
    notify_.store(1);
    key_frame_seen_.store(1);
    key_frame_ever_seen_.store(1);
    interlace_mode_ = frame.interlace_mode;
    h264_variant_ = frame.h264_variant;

    // A rate of 0 or above 100 is played at 25: compared in that form, such a stream does
    // not count as changing its rate at every key frame.
    const uint32_t announced = (frame.frame_rate == 0 || frame.frame_rate > kMaxFrameRate)
                                   ? kDefaultFrameRate
                                   : frame.frame_rate;
    if (announced != frame_rate_.load()) {
        if (!WaitForPictureQueueToDrain()) return false;
        frame_rate_.store(announced);
        render_.SetFrameRate(TimerRate(play_rate_.load(), announced));
        ClearBitRateWindow();
        frame_rate_changed_ = true;
    } else {
        frame_rate_changed_ = false;
    }

    if (frame.width != width_ || frame.height != height_) {
        if (!WaitForPictureQueueToDrain()) return false;
        FrameQueue& pictures = render_.PictureQueue();
        lock_.lock();
        while (pictures.TryFree() != 0) {
            lock_.unlock();
            platform::SleepMs(kQueuePollMs);
            lock_.lock();
        }
        // When the new pool cannot be built (no memory, an empty size, or a size no buffer
        // can hold) the queue stays without buffers: pictures of this size are dropped
        // undecoded, and the next size change tries again.
        const uint64_t bytes = uint64_t{frame.width} * frame.height * 3 / 2;
        if (bytes > 0 && bytes <= INT32_MAX) {
            pictures.SetBufferSize(static_cast<int32_t>(bytes));
            pictures.Allocate(picture_buffer_count_);
        }
        current_picture_.store(snapshot_block_.get());
        width_ = frame.width;
        height_ = frame.height;
        lock_.unlock();
    }
    BitRateStep(frame);
    return true;
}

void PlaybackInstance::ClockSteps() {
    frames_since_key_ += 1;
    const uint32_t rate = frame_rate_.load();
    elapsed_seconds_.store(key_elapsed_seconds_ + frames_since_key_ / rate);
    play_time_ms_.store(key_elapsed_seconds_ * 1000u + uint64_t{frames_since_key_} * 1000u / rate);
    SeekTargetStep();
}

void PlaybackInstance::BitRateStep(const WZ_FRAME_INFO& frame) {
    const uint32_t frames = bit_rate_frames_.load() + 1;
    const uint32_t bytes = bit_rate_bytes_.load() + frame.payload_length;
    if (frames >= frame_rate_.load()) {
        measured_bit_rate_.store(bytes * 8u);
        ClearBitRateWindow();
    } else {
        bit_rate_frames_.store(frames);
        bit_rate_bytes_.store(bytes);
    }
}

void PlaybackInstance::ClearBitRateWindow() {
    bit_rate_frames_.store(0);
    bit_rate_bytes_.store(0);
}

}  // namespace wz
