// Playback controls: start, stop, pause, single step, rate, resets and control commands.
// Any client thread, beside the feeding thread, the timer and the sound thread.
#include <cstring>

#include <wzdecode/wzdec.h>

#include "engine/playback_instance.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/unaligned.h"

namespace wz {

namespace {

using platform::LoadU32;
using platform::StoreU32;

constexpr int kStepRetries = 20;  // after the first attempt, ~200 ms in all
constexpr uint32_t kStepPollMs = 10;

ControlOutcome Done(int32_t result) {
    return ControlOutcome{result, ControlStatus::Done};
}

ControlOutcome BadArgument() {
    return ControlOutcome{-1, ControlStatus::BadArgument};
}

bool FitsSnapshotBlock(uint32_t width, uint32_t height) {
    return width <= kMaxSnapshotWidth && height <= kMaxSnapshotHeight;
}

// Whether a picture of this size fits a snapshot record of the largest size a client
// provides (DEC_SNAPSHOT_MAX_BYTES): a wider but lower picture may, a larger one never.
bool FitsSnapshotRecord(uint32_t width, uint32_t height) {
    return kSnapshotHeaderBytes + uint64_t{width} * height * 3 / 2 <= kSnapshotBlockBytes;
}

ControlOutcome NothingCopied(uint8_t* record) {
    StoreU32(record, 0);
    StoreU32(record + 4, 0);
    return Done(0);
}

}  // namespace

int PlaybackInstance::Start() {
    if (!open_) return 0;
    render_.SetPause(0);
    render_.PictureQueue().SetRunning(1);
    render_.SoundQueue().SetRunning(1);
    render_.startTimer();
    session_->notify.store(1);
    session_->input_running.store(1);
    session_->clock.ClearBitRateWindow();
    return 0;
}

int PlaybackInstance::Stop() {
    if (!open_) return 0;
    render_.stopTimer();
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

// Keeps the oldest queued picture (or, with none queued, the current picture) in the
// snapshot block, so that snapshots still show it once the queues are emptied.
void PlaybackInstance::KeepLastPicture() {
    uint8_t* block = snapshot_block_.get();
    if (FitsSnapshotBlock(session_->width, session_->height)) {
        const size_t bytes = size_t{session_->width} * session_->height * 3 / 2;
        if (render_.PictureQueue().CopyOldest(block, kSnapshotBlockBytes) == 1) {
            const uint32_t width = LoadU32(block);
            const uint32_t height = LoadU32(block + 4);
            if (width >= 1 && height >= 1 && FitsSnapshotBlock(width, height) &&
                width == session_->width && height == session_->height) {
                std::memmove(block, block + kSnapshotHeaderBytes, bytes);
            }
        } else if (session_->current_picture.load() != block) {
            std::memcpy(block, session_->current_picture.load(), bytes);
        }
    }
    session_->current_picture.store(block);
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

ControlOutcome PlaybackInstance::Snapshot(bool newest, void* argument) {
    if (!argument) return Done(0);
    auto* record = static_cast<uint8_t*>(argument);
    if (session_->first_picture_pending.load()) return NothingCopied(record);
    if (!session_->direct_delivery.load()) {
        FrameQueue& pictures = render_.PictureQueue();
        // The client's record has room for the largest picture it expects, at most a
        // snapshot block's worth.
        bool too_large = false;
        const int copied = newest ? pictures.CopyNewest(record, kSnapshotBlockBytes, &too_large)
                                  : pictures.CopyOldest(record, kSnapshotBlockBytes, &too_large);
        if (copied) return Done(1);
        // The queued picture asked for does not fit: another picture would not be the one
        // asked for, and the current one is no smaller.
        if (too_large) return NothingCopied(record);
    }
    platform::LockGuard guard(lock_);
    const uint8_t* current = session_->current_picture.load();
    // Never more than the client's record holds, whatever buffer the current picture is in.
    if (!FitsSnapshotRecord(session_->width, session_->height) ||
        (current == snapshot_block_.get() &&
         !FitsSnapshotBlock(session_->width, session_->height))) {
        return NothingCopied(record);
    }
    StoreU32(record, session_->width);
    StoreU32(record + 4, session_->height);
    std::memcpy(record + kSnapshotHeaderBytes, current,
                size_t{session_->width} * session_->height * 3 / 2);
    return Done(1);
}

ControlOutcome PlaybackInstance::Control(int command, void* argument) {
    if (!open_) return BadArgument();
    switch (command) {
        case DEC_CTRL_GET_FRAME_RATE:
            if (!argument) return BadArgument();
            StoreU32(argument, session_->clock.FrameRate());
            return Done(0);
        case DEC_CTRL_SNAPSHOT_NEWEST:
            return Snapshot(true, argument);
        case DEC_CTRL_GET_PICTURE_QUEUED:
            if (argument) StoreU32(argument, render_.PictureQueue().FilledCount());
            return Done(0);
        case DEC_CTRL_SET_DISPLAY: {
            if (!argument) return BadArgument();
            const uint32_t value = LoadU32(argument);
            session_->display_enabled.store(value);
            if (value != 0) {
                render_.PictureQueue().SetRunning(1);
                render_.SoundQueue().SetRunning(1);
            }
            return Done(0);
        }
        case DEC_CTRL_SET_VIDEO:
            if (!argument) return BadArgument();
            session_->video_enabled.store(LoadU32(argument));
            return Done(0);
        case DEC_CTRL_SET_AUDIO:
            if (!argument) return BadArgument();
            session_->audio_enabled.store(LoadU32(argument));
            return Done(0);
        case DEC_CTRL_GET_ELAPSED_SECONDS:
            return Done(
                static_cast<int32_t>(static_cast<uint32_t>(session_->clock.ElapsedSeconds())));
        case DEC_CTRL_GET_PLAY_TIME_MS:
            return Done(static_cast<int32_t>(static_cast<uint32_t>(session_->clock.PlayTimeMs())));
        case DEC_CTRL_SNAPSHOT_SHOWN:
            return Snapshot(false, argument);
        case DEC_CTRL_GET_DATE: {
            if (!argument) return Done(0);
            const uint64_t seconds = session_->clock.TimeBase() + session_->clock.ElapsedSeconds();
            platform::CivilTime local;
            // A time no calendar can hold comes out as all zeros.
            if (!platform::LocalTimeOf(static_cast<int64_t>(seconds), local))
                local = {0, 0, 0, 0, 0, 0};
            auto* date = static_cast<uint8_t*>(argument);
            const uint16_t year = static_cast<uint16_t>(local.year);
            date[0] = static_cast<uint8_t>(year & 0xFF);
            date[1] = static_cast<uint8_t>(year >> 8);
            date[2] = static_cast<uint8_t>(local.month);
            date[3] = static_cast<uint8_t>(local.day);
            date[4] = static_cast<uint8_t>(local.hour);
            date[5] = static_cast<uint8_t>(local.minute);
            date[6] = static_cast<uint8_t>(local.second);
            return Done(1);
        }
        case DEC_CTRL_SET_TIME_BASE: {
            if (!argument) return BadArgument();
            const auto* words = static_cast<const uint8_t*>(argument);
            session_->clock.SetTimeBase(uint64_t{LoadU32(words)} |
                                        (uint64_t{LoadU32(words + 4)} << 32));
            return Done(0);
        }
        case DEC_CTRL_SET_SEEK_TARGET:
            if (!argument) return BadArgument();
            session_->clock.SetSeekTarget(LoadU32(argument));
            return Done(0);
        case DEC_CTRL_SET_TIMER_DELIVERY:
            if (!argument) return BadArgument();
            session_->direct_delivery.store(LoadU32(argument) == 0 ? 1 : 0);
            return Done(0);
        case DEC_CTRL_GET_SOUND_QUEUED:
            if (argument) StoreU32(argument, render_.SoundQueue().FilledCount());
            return Done(0);
        case DEC_CTRL_SET_BITRATE_HINT:
            if (!argument) return BadArgument();
            session_->clock.SetBitRateHint(LoadU32(argument));
            return Done(0);
        case DEC_CTRL_GET_BITRATE:
            if (!argument) return BadArgument();
            StoreU32(argument, session_->clock.MeasuredBitRate());
            return Done(0);
        case DEC_CTRL_END_OF_INPUT:
            return EndOfInput();
        case DEC_CTRL_WAIT_DELIVERED:
            return WaitDelivered(argument);
        case DEC_CTRL_GET_UNDELIVERED:
            return Undelivered(argument);
        default:
            return BadArgument();
    }
}

}  // namespace wz
