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
    return ControlOutcome{result, MonitorState::Succeeded, false};
}

ControlOutcome BadArgument() {
    return ControlOutcome{-1, MonitorState::BadArgument, false};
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
    notify_.store(1);
    input_running_.store(1);
    ClearBitRateWindow();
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
    notify_.store(1);
    ClearBitRateWindow();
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
        step_pending_.store(1);
        render_.SetPause(1);
        if (attempt > 0) platform::SleepMs(kStepPollMs);
        if (render_.ShowNext() == 0) return 0;
    }
    return -1;
}

int PlaybackInstance::ChangeRate(uint32_t rate) {
    if (!open_) return -1;
    if (render_.SetFrameRate(TimerRate(rate, frame_rate_.load())) != 0) return -1;
    play_rate_.store(rate);
    return 0;
}

// Keeps the oldest queued picture (or, with none queued, the current picture) in the
// snapshot block, so that snapshots still show it once the queues are emptied.
void PlaybackInstance::KeepLastPicture() {
    uint8_t* block = snapshot_block_.get();
    if (FitsSnapshotBlock(width_, height_)) {
        const size_t bytes = size_t{width_} * height_ * 3 / 2;
        if (render_.PictureQueue().CopyOldest(block, kSnapshotBlockBytes) == 1) {
            const uint32_t width = LoadU32(block);
            const uint32_t height = LoadU32(block + 4);
            if (width >= 1 && height >= 1 && FitsSnapshotBlock(width, height) && width == width_ &&
                height == height_) {
                std::memmove(block, block + kSnapshotHeaderBytes, bytes);
            }
        } else if (current_picture_.load() != block) {
            std::memcpy(block, current_picture_.load(), bytes);
        }
    }
    current_picture_.store(block);
}

void PlaybackInstance::Reset(uint32_t mode) {
    if (!open_) return;
    platform::LockGuard guard(lock_);
    KeepLastPicture();
    FrameQueue& pictures = render_.PictureQueue();
    FrameQueue& sound = render_.SoundQueue();
    switch (mode) {
        case 0:
        case 4: {
            pictures.SetRunning(1);
            sound.SetRunning(1);
            pictures.RecycleAll();
            sound.RecycleAll();
            input_running_.store(1);
            notify_.store(0);
            key_frame_seen_.store(0);
            ClearBitRateWindow();
            // Pictures a decoder holds back for reordering belong to the stream before the
            // reset: dropped, so that none comes out after it (a seek). Between two decodes
            // of the feeding thread, as in Stop.
            decoders_.ResetVideo();
            // Carried out by the feeding thread (at once when it is not inside Input):
            // level 1 keeps the recognised format, level 0 forgets it.
            const int level = mode == 0 ? 1 : 0;
            int pending = pending_parser_reset_.load();
            while ((pending == kNoParserReset || level < pending) &&
                   !pending_parser_reset_.compare_exchange_weak(pending, level)) {
            }
            break;
        }
        case 1:
            pictures.RecycleAll();
            break;
        case 2:
            pictures.SetRunning(0);
            sound.SetRunning(0);
            pictures.RecycleAll();
            sound.RecycleAll();
            input_running_.store(0);
            break;
        case 3:
            sound.RecycleAll();
            break;
        default:
            break;
    }
}

ControlOutcome PlaybackInstance::Snapshot(bool newest, void* argument) {
    if (!argument) return Done(0);
    auto* record = static_cast<uint8_t*>(argument);
    if (first_picture_pending_.load()) return NothingCopied(record);
    if (!direct_delivery_.load()) {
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
    const uint8_t* current = current_picture_.load();
    // Never more than the client's record holds, whatever buffer the current picture is in.
    if (!FitsSnapshotRecord(width_, height_) ||
        (current == snapshot_block_.get() && !FitsSnapshotBlock(width_, height_))) {
        return NothingCopied(record);
    }
    StoreU32(record, width_);
    StoreU32(record + 4, height_);
    std::memcpy(record + kSnapshotHeaderBytes, current, size_t{width_} * height_ * 3 / 2);
    return Done(1);
}

bool ControlReportsBeforeWork(int command) {
    return command == 2 || command == 7 || command == 8 || command == 9 || command == 10;
}

ControlOutcome PlaybackInstance::Control(int command, void* argument) {
    ControlOutcome outcome = RunControl(command, argument);
    outcome.report_before =
        outcome.state == MonitorState::Succeeded && ControlReportsBeforeWork(command);
    return outcome;
}

ControlOutcome PlaybackInstance::RunControl(int command, void* argument) {
    if (!open_) return BadArgument();
    switch (command) {
        case 1:
            if (!argument) return BadArgument();
            StoreU32(argument, frame_rate_.load());
            return Done(0);
        case 2:
            return Snapshot(true, argument);
        case 3:
            if (argument) StoreU32(argument, render_.PictureQueue().FilledCount());
            return Done(0);
        case 4: {
            if (!argument) return BadArgument();
            const uint32_t value = LoadU32(argument);
            display_enabled_.store(value);
            if (value != 0) {
                render_.PictureQueue().SetRunning(1);
                render_.SoundQueue().SetRunning(1);
            }
            return Done(0);
        }
        case 5:
            if (!argument) return BadArgument();
            video_enabled_.store(LoadU32(argument));
            return Done(0);
        case 6:
            if (!argument) return BadArgument();
            audio_enabled_.store(LoadU32(argument));
            return Done(0);
        case 7:
            return Done(static_cast<int32_t>(static_cast<uint32_t>(elapsed_seconds_.load())));
        case 8:
            return Done(static_cast<int32_t>(static_cast<uint32_t>(play_time_ms_.load())));
        case 9:
            return Snapshot(false, argument);
        case 10: {
            if (!argument) return Done(0);
            const uint64_t seconds = time_base_.load() + elapsed_seconds_.load();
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
        case 11: {
            if (!argument) return BadArgument();
            const auto* words = static_cast<const uint8_t*>(argument);
            time_base_.store(uint64_t{LoadU32(words)} | (uint64_t{LoadU32(words + 4)} << 32));
            return Done(0);
        }
        case 12:
            if (!argument) return BadArgument();
            seek_target_.store(LoadU32(argument));
            return Done(0);
        case 13:
            if (!argument) return BadArgument();
            direct_delivery_.store(LoadU32(argument) == 0 ? 1 : 0);
            return Done(0);
        case 14:
            if (argument) StoreU32(argument, render_.SoundQueue().FilledCount());
            return Done(0);
        case 15:
            if (!argument) return BadArgument();
            bit_rate_hint_.store(LoadU32(argument));
            return Done(0);
        case 16:
            if (!argument) return BadArgument();
            StoreU32(argument, measured_bit_rate_.load());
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
