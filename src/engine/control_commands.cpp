// The control commands behind dec_ctrl: their words in and out, with the null-argument
// rules of each. Any client thread, beside the feeding thread.
#include <wzdecode/wzdec.h>

#include "engine/playback_instance.h"
#include "platform/local_time.h"
#include "platform/unaligned.h"

namespace wz {

namespace {

using platform::LoadU32;
using platform::StoreU32;

}  // namespace

// The flags and clock values set here are read by the feeding thread in DecodeStep, so a change
// takes effect on a later record. The open test comes first, so a closed instance refuses even the
// commands that ignore their argument.
ControlOutcome PlaybackInstance::Control(int command, void* argument) {
    if (!open_) return ControlOutcome::BadArgument();
    switch (command) {
        case DEC_CTRL_GET_FRAME_RATE:
            if (!argument) return ControlOutcome::BadArgument();
            StoreU32(argument, session_->clock.FrameRate());
            return ControlOutcome::Done(0);
        case DEC_CTRL_SNAPSHOT_NEWEST:
            return Snapshot(true, argument);
        case DEC_CTRL_GET_PICTURE_QUEUED:
            // Null is accepted here: nothing is stored and the result is still 0, unlike the frame
            // rate query, which refuses it.
            if (argument) StoreU32(argument, render_.PictureQueue().FilledCount());
            return ControlOutcome::Done(0);
        case DEC_CTRL_SET_DISPLAY: {
            if (!argument) return ControlOutcome::BadArgument();
            const uint32_t value = LoadU32(argument);
            session_->display_enabled.store(value);
            // While the flag is zero, DecodeStep sends records to HiddenDecode, which queues
            // nothing. Turning display on also sets both queues running, because WaitToDrain gives
            // up on a filled queue that is not running; turning it off leaves the queues as they
            // are.
            if (value != 0) {
                render_.PictureQueue().SetRunning(1);
                render_.SoundQueue().SetRunning(1);
            }
            return ControlOutcome::Done(0);
        }
        case DEC_CTRL_SET_VIDEO:
            if (!argument) return ControlOutcome::BadArgument();
            // HiddenDecode tests this flag too, so with zero no video record is decoded, not even
            // to keep the reference pictures up to date.
            session_->video_enabled.store(LoadU32(argument));
            return ControlOutcome::Done(0);
        case DEC_CTRL_SET_AUDIO:
            if (!argument) return ControlOutcome::BadArgument();
            session_->audio_enabled.store(LoadU32(argument));
            return ControlOutcome::Done(0);
        case DEC_CTRL_GET_ELAPSED_SECONDS:
            return ControlOutcome::Done(
                static_cast<int32_t>(static_cast<uint32_t>(session_->clock.ElapsedSeconds())));
        case DEC_CTRL_GET_PLAY_TIME_MS:
            // Only the low 32 bits go out: from 2147483648 ms, just under 25 days, the result is
            // negative and has to be read as unsigned. At 4294967295 ms it is -1, which only the
            // Done status tells from a refusal.
            return ControlOutcome::Done(
                static_cast<int32_t>(static_cast<uint32_t>(session_->clock.PlayTimeMs())));
        case DEC_CTRL_SNAPSHOT_SHOWN:
            return Snapshot(false, argument);
        case DEC_CTRL_GET_DATE: {
            // Result 0 means that no date was written, 1 that all seven bytes were, even if they
            // are zeros.
            if (!argument) return ControlOutcome::Done(0);
            const uint64_t seconds = session_->clock.TimeBase() + session_->clock.ElapsedSeconds();
            platform::CivilTime local;
            // A time no calendar can hold comes out as all zeros.
            if (!platform::LocalTimeOf(static_cast<int64_t>(seconds), local))
                local = {0, 0, 0, 0, 0, 0};
            auto* date = static_cast<uint8_t*>(argument);
            const uint16_t year = static_cast<uint16_t>(local.year);
            // The year goes out low byte first: 2024 is 0x07E8, so E8, then 07.
            date[0] = static_cast<uint8_t>(year & 0xFF);
            date[1] = static_cast<uint8_t>(year >> 8);
            date[2] = static_cast<uint8_t>(local.month);
            date[3] = static_cast<uint8_t>(local.day);
            date[4] = static_cast<uint8_t>(local.hour);
            date[5] = static_cast<uint8_t>(local.minute);
            date[6] = static_cast<uint8_t>(local.second);
            return ControlOutcome::Done(1);
        }
        case DEC_CTRL_SET_TIME_BASE: {
            if (!argument) return ControlOutcome::BadArgument();
            const auto* words = static_cast<const uint8_t*>(argument);
            // Eight bytes are read, low word first: words 5 and 1 give 4294967301. The high word
            // is widened before the shift, since shifting a 32-bit value by 32 is undefined.
            session_->clock.SetTimeBase(uint64_t{LoadU32(words)} |
                                        (uint64_t{LoadU32(words + 4)} << 32));
            return ControlOutcome::Done(0);
        }
        case DEC_CTRL_SET_SEEK_TARGET:
            if (!argument) return ControlOutcome::BadArgument();
            session_->clock.SetSeekTarget(LoadU32(argument));
            return ControlOutcome::Done(0);
        case DEC_CTRL_SET_TIMER_DELIVERY:
            if (!argument) return ControlOutcome::BadArgument();
            // The sense is inverted: zero selects direct delivery, where the feeding thread hands
            // over pictures and sound itself.
            session_->direct_delivery.store(LoadU32(argument) == 0 ? 1 : 0);
            return ControlOutcome::Done(0);
        case DEC_CTRL_GET_SOUND_QUEUED:
            if (argument) StoreU32(argument, render_.SoundQueue().FilledCount());
            return ControlOutcome::Done(0);
        case DEC_CTRL_SET_BITRATE_HINT:
            if (!argument) return ControlOutcome::BadArgument();
            session_->clock.SetBitRateHint(LoadU32(argument));
            return ControlOutcome::Done(0);
        case DEC_CTRL_GET_BITRATE:
            if (!argument) return ControlOutcome::BadArgument();
            StoreU32(argument, session_->clock.MeasuredBitRate());
            return ControlOutcome::Done(0);
        case DEC_CTRL_END_OF_INPUT:
            return EndOfInput();
        case DEC_CTRL_WAIT_DELIVERED:
            return WaitDelivered(argument);
        case DEC_CTRL_GET_UNDELIVERED:
            return Undelivered(argument);
        default:
            return ControlOutcome::BadArgument();
    }
}

}  // namespace wz
