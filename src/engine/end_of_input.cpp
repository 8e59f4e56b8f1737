// The end of the input: the video decoder's delayed pictures (held back for B-frame
// reordering) go to the client like any other picture, and the client can wait until all it
// was given to play has been delivered. Commands of this library beside the sixteen
// playback commands.
#include <thread>

#include "engine/playback_instance.h"
#include "platform/clock.h"
#include "platform/unaligned.h"

namespace wz {
namespace {

// More pictures than any decoder holds back (H.264 keeps at most 16 for reordering); the
// bound keeps a decoder that never runs dry from holding the caller.
constexpr int kMaxDrainedPictures = 32;
constexpr uint32_t kDeliveryPollMs = 10;

using platform::LoadU32;
using platform::StoreU32;

}  // namespace

// Runs like the decoding step, in the feeding thread's stead: after an input operation
// running in another thread has returned, never beside it. Asked for from inside the input
// operation (a callback of its thread), the input has not ended: nothing is drained.
ControlOutcome PlaybackInstance::EndOfInput() {
    if (input_thread_.load() == std::this_thread::get_id()) return ControlOutcome::Done(0);
    platform::LockGuard guard(input_lock_);
    return EndOfInputLocked();
}

// The decoder that decoded last is drained whatever came after its last picture (sound, data,
// damaged records, a video record no decoder takes): the pictures it holds back are whole and
// the stream's latest. A decode error or reset has emptied it already.
ControlOutcome PlaybackInstance::EndOfInputLocked() {
    return ControlOutcome::Done(DrainHeldPictures());
}

int32_t PlaybackInstance::DrainHeldPictures() {
    if (!session_->video_enabled.load()) return 0;
    FrameQueue& pictures = render_.PictureQueue();
    int32_t drained = 0;
    while (drained < kMaxDrainedPictures) {
        const bool hidden = !session_->display_enabled.load() || session_->clock.SeekTarget() != 0;
        const bool direct = session_->direct_delivery.load() != 0;
        if (!hidden && direct && !WaitToDrain(pictures)) break;
        uint8_t* buffer = AcquireFreeBuffer(pictures);
        if (buffer == nullptr) break;
        if (DecodePicture(nullptr, buffer) != decoders::DecodeOutcome::Produced) {
            pictures.WriterDone();
            break;
        }
        ++drained;
        if (hidden) {
            pictures.WriterDone();  // decoded only to become the current picture
        } else {
            HandOverPicture(buffer, direct);
        }
    }
    return drained;
}

// Decoding waits for the next key frame after a damaged record, and the frames between are
// never decoded. A decoder that kept its state across that gap would take the key frame as
// the continuation of what it holds: an open group's key frame is no IDR picture and bounds
// no reordering, so the H.264 decoder would show pictures of the new group before the ones
// it held back from the damaged one. The held pictures were whole and precede everything
// after the damage: they go out now, and the decoders start as after a seek (the leading
// pictures of an open group, which refer into the damaged one, are not shown).
void PlaybackInstance::RestartVideoAfterDamage() {
    DrainHeldPictures();
    decoders_.ResetVideo();
}

ControlOutcome PlaybackInstance::WaitDelivered(void* argument) {
    if (argument == nullptr) return ControlOutcome::BadArgument();
    const uint32_t timeout_ms = LoadU32(argument);
    FrameQueue& pictures = render_.PictureQueue();
    FrameQueue& sound = render_.SoundQueue();
    const uint32_t start = platform::TickCount32();
    for (;;) {
        // Pictures or sound thrown away (stop, reset) were not delivered: the wait cannot
        // succeed, as it cannot for a halted instance, which delivers nothing more.
        if (pictures.UndeliveredCount() == 0 && sound.UndeliveredCount() == 0) {
            const bool dropped = pictures.DiscardedSinceCommit() || sound.DiscardedSinceCommit();
            return ControlOutcome::Done(dropped ? 0 : 1);
        }
        if (!pictures.IsRunning() || platform::TickCount32() - start >= timeout_ms) {
            return ControlOutcome::Done(0);
        }
        platform::SleepMs(kDeliveryPollMs);
    }
}

ControlOutcome PlaybackInstance::Undelivered(void* argument) {
    if (argument == nullptr) return ControlOutcome::BadArgument();
    auto* words = static_cast<uint8_t*>(argument);
    StoreU32(words, render_.PictureQueue().UndeliveredCount());
    StoreU32(words + 4, render_.SoundQueue().UndeliveredCount());
    return ControlOutcome::Done(0);
}

}  // namespace wz
