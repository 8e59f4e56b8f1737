// Playback controls: start, stop, pause, single step, rate and resets. Any client thread,
// beside the feeding thread, the timer and the sound thread.
#include <wzdecode/wzdec.h>

#include "engine/playback_instance.h"
#include "platform/clock.h"

namespace wz {

namespace {

constexpr int kStepRetries = 20;  // after the first attempt, ~200 ms in all
constexpr uint32_t kStepPollMs = 10;

}  // namespace

int PlaybackInstance::Start() {
    if (!open_) return 0;
    render_.SetPause(0);
    render_.PictureQueue().SetRunning(1);
    render_.SoundQueue().SetRunning(1);
    render_.StartTimer();
    session_->notify.store(1);
    session_->input_running.store(1);
    session_->clock.ClearBitRateWindow();
    return 0;
}

int PlaybackInstance::Stop() {
    if (!open_) return 0;
    render_.StopTimer();
    render_.StopSoundThread();
    render_.PictureQueue().RecycleAll();
    render_.SoundQueue().RecycleAll();
    // Between two frames of the feeding thread, never inside one of its decodes.
    decoders_.ResetVideo();
    session_->notify.store(1);
    session_->clock.ClearBitRateWindow();
    return 0;
}

int PlaybackInstance::Pause() {
    if (open_) render_.SetPause(1);
    return 0;
}

int PlaybackInstance::StepMode(uint32_t) {
    return 0;
}

int PlaybackInstance::Step() {
    if (!open_) return -1;
    for (int attempt = 0; attempt <= kStepRetries; ++attempt) {
        session_->step_pending.store(1);
        render_.SetPause(1);
        if (attempt > 0) platform::SleepMs(kStepPollMs);
        if (render_.ShowNext() == 0) return 0;
    }
    return -1;
}

int PlaybackInstance::ChangeRate(uint32_t rate) {
    if (!open_) return -1;
    if (render_.SetFrameRate(TimerRate(rate, session_->clock.FrameRate())) != 0) return -1;
    session_->clock.SetPlayRate(rate);
    return 0;
}

void PlaybackInstance::Reset(uint32_t mode) {
    if (!open_) return;
    platform::LockGuard guard(lock_);
    KeepLastPicture();
    FrameQueue& pictures = render_.PictureQueue();
    FrameQueue& sound = render_.SoundQueue();
    switch (mode) {
        case DEC_RESET_ALL:
        case DEC_RESET_ALL_FORMAT: {
            pictures.SetRunning(1);
            sound.SetRunning(1);
            pictures.RecycleAll();
            sound.RecycleAll();
            session_->input_running.store(1);
            session_->notify.store(0);
            session_->key_frame_seen.store(0);
            session_->clock.ClearBitRateWindow();
            // Pictures a decoder holds back for reordering belong to the stream before the
            // reset: dropped, so that none comes out after it (a seek). Between two decodes
            // of the feeding thread, as in Stop.
            decoders_.ResetVideo();
            // Carried out by the feeding thread (at once when it is not inside Input):
            // level 1 keeps the recognised format, level 0 forgets it.
            const int level = mode == DEC_RESET_ALL ? 1 : 0;
            int pending = session_->pending_parser_reset.load();
            while ((pending == PlaybackSession::kNoParserReset || level < pending) &&
                   !session_->pending_parser_reset.compare_exchange_weak(pending, level)) {
            }
            break;
        }
        case DEC_RESET_PICTURES:
            pictures.RecycleAll();
            break;
        case DEC_RESET_HALT:
            pictures.SetRunning(0);
            sound.SetRunning(0);
            pictures.RecycleAll();
            sound.RecycleAll();
            session_->input_running.store(0);
            break;
        case DEC_RESET_SOUND:
            sound.RecycleAll();
            break;
        default:
            break;
    }
}

}  // namespace wz
