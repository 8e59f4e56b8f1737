// Opening and closing a playback instance, and the input operation with its time, format
// and bit-rate steps.
#include "engine/playback_instance.h"

#include <new>

#include "platform/clock.h"

namespace wz {

namespace {

constexpr uint32_t kQueuePollMs = 10;

}  // namespace

PlaybackInstance::PlaybackInstance() {
    session_.emplace();
}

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

    {
        platform::LockGuard guard(lock_);
        session_.emplace(params, snapshot_block_.get());
    }
    open_ = true;
    return 0;
}

void PlaybackInstance::Close() {
    if (!open_) return;
    render_.StopTimer();
    render_.StopSoundThread();
    render_.Teardown();

    decoders_.Close();

    WZSP_Free(parser_);
    parser_ = nullptr;
    session_->current_frame.store(nullptr);
    {
        platform::LockGuard guard(lock_);
        session_->current_picture.store(nullptr);
        snapshot_block_.reset();
    }
    open_ = false;
}

uint32_t PlaybackInstance::Width() const {
    platform::LockGuard guard(lock_);
    return session_->width;
}

uint32_t PlaybackInstance::Height() const {
    platform::LockGuard guard(lock_);
    return session_->height;
}

WZ_FRAME_INFO* PlaybackInstance::CurrentFrameRecord() const {
    return session_->current_frame.load();
}

void PlaybackInstance::ApplyPendingParserReset() {
    const int level = session_->pending_parser_reset.exchange(PlaybackSession::kNoParserReset);
    if (level != PlaybackSession::kNoParserReset) WZSP_Reset(parser_, level);
}

int PlaybackInstance::Input(uint8_t* data, uint32_t length) {
    if (!open_) return 0;
    platform::LockGuard guard(input_lock_);
    input_thread_.store(std::this_thread::get_id());
    InputLocked(data, length);
    input_thread_.store(std::thread::id{});
    return 0;
}

void PlaybackInstance::InputLocked(uint8_t* data, uint32_t length) {
    ApplyPendingParserReset();
    WZSP_InputData(parser_, data, length);
    if (!session_->input_running.load()) return;

    for (;;) {
        // A reset asked for while this loop runs drops the records parsed so far, as if
        // the parser had been reset between two records.
        ApplyPendingParserReset();
        WZ_FRAME_INFO* frame = WZSP_GetNextFrame(parser_);
        session_->current_frame.store(frame);
        if (!frame) break;

        // The skip tests in their order: only a record that reaches the third (a damaged
        // frame) makes decoding wait for the next key frame.
        bool skip = (frame->frame_length == 0 && frame->frame_type == WZ_FRAME_DATA) ||
                    (frame->frame_subtype == WZ_DATA_TEXT && frame->frame_type == WZ_FRAME_DATA);
        if (!skip && frame->payload_length == 0) {
            if (session_->key_frame_seen.exchange(0) != 0) RestartVideoAfterDamage();
            skip = true;
        }
        skip =
            skip || (frame->frame_subtype == WZ_DATA_KIND5 && frame->frame_type == WZ_FRAME_DATA);
        if (!skip) {
            // Only video records choose the video decoder (sound always goes through the
            // audio decoder): a sound block after the last picture must leave the end of the
            // input the decoder whose pictures it holds back.
            if (frame->frame_type == WZ_FRAME_VIDEO && frame->encoding != session_->video_encoding) {
                session_->video_encoding = frame->encoding;
                decoders_.ChooseVideo(session_->video_encoding);
            }
            if (frame->frame_type == WZ_FRAME_VIDEO && frame->frame_subtype == WZ_VIDEO_KEY) {
                if (!KeyFrameSteps(*frame)) return;
            } else if (frame->frame_type == WZ_FRAME_VIDEO && frame->frame_subtype == WZ_VIDEO_P) {
                if (session_->display_enabled.load() && session_->key_frame_ever_seen.load())
                    session_->clock.CountPFrame();
                session_->clock.CountBits(frame->payload_length);
            }
            DecodeStep(*frame);
        }
        if (!session_->input_running.load()) break;
    }
}

bool PlaybackInstance::WaitForPictureQueueToDrain() {
    FrameQueue& pictures = render_.PictureQueue();
    while (pictures.FilledCount() > 1) {
        if (!pictures.IsRunning()) return false;
        platform::SleepMs(kQueuePollMs);
    }
    return true;
}

bool PlaybackInstance::KeyFrameSteps(const WZ_FRAME_INFO& frame) {
    session_->clock.CountKeyFrame(frame.timestamp);
    session_->notify.store(1);
    session_->key_frame_seen.store(1);
    session_->key_frame_ever_seen.store(1);
    session_->interlace_mode = frame.interlace_mode;
    session_->h264_variant = frame.h264_variant;

    // Compared in the form it is played at, a stream announcing no usable rate does not
    // count as changing its rate at every key frame.
    const uint32_t announced = PlaybackClock::PlayedFrameRate(frame.frame_rate);
    if (announced != session_->clock.FrameRate()) {
        if (!WaitForPictureQueueToDrain()) return false;
        session_->clock.ChangeFrameRate(announced);
        render_.SetFrameRate(TimerRate(session_->clock.PlayRate(), announced));
    } else {
        session_->clock.KeepFrameRate();
    }

    if (frame.width != session_->width || frame.height != session_->height) {
        if (!WaitForPictureQueueToDrain()) return false;
        FrameQueue& pictures = render_.PictureQueue();
        lock_.lock();
        while (pictures.TryFree() != 0) {
            lock_.unlock();
            platform::SleepMs(kQueuePollMs);
            lock_.lock();
        }
        // When the new pool cannot be built (no memory, an empty size, or a size above the
        // largest picture, refused before anything is allocated for it) the queue stays
        // without buffers: pictures of this size are dropped undecoded, and the next size
        // change tries again.
        const uint64_t bytes = uint64_t{frame.width} * frame.height * 3 / 2;
        if (bytes > 0 && frame.width <= parsing::kMaxPictureWidth &&
            frame.height <= parsing::kMaxPictureHeight) {
            pictures.SetBufferSize(static_cast<int32_t>(bytes));
            pictures.Allocate(session_->params.picture_buffer_count);
        }
        session_->current_picture.store(snapshot_block_.get());
        session_->width = frame.width;
        session_->height = frame.height;
        lock_.unlock();
    }
    session_->clock.CountBits(frame.payload_length);
    return true;
}

}  // namespace wz
