// The decoding step: one accepted frame record becomes a queued, delivered or hidden
// picture, or a queued or delivered sound block. Runs in the feeding thread.
#include <cstring>

#include "decoders/audio_decoder.h"
#include "decoders/decode_interface.h"
#include "engine/deinterlace/deinterlace.h"
#include "engine/pacing.h"
#include "engine/playback_instance.h"
#include "engine/queue/callback.h"
#include "platform/clock.h"

namespace wz {

namespace {

constexpr uint32_t kQueuePollMs = 10;
constexpr uint32_t kPausedSoundPollMs = 45;
constexpr uint32_t kIdleFrameSleepMs = 40;

}  // namespace

void PlaybackInstance::SendPicture(uint8_t* picture, uint32_t width, uint32_t height) {
    render_.DeliverPicture(picture, width, height);
}

void PlaybackInstance::SendNullPicture() {
    render_.DeliverPicture(nullptr, 0, 0);
}

bool PlaybackInstance::WaitToDrain(FrameQueue& queue) {
    while (queue.FilledCount() > 1) {
        if (!queue.IsRunning()) return false;
        platform::SleepMs(kQueuePollMs);
    }
    return true;
}

uint8_t* PlaybackInstance::AcquireFreeBuffer(FrameQueue& queue) {
    for (;;) {
        if (uint8_t* buffer = queue.AcquireFree()) return buffer;
        // A queue without a pool (its picture size could not be built) never frees a
        // buffer: the frame is dropped instead of holding the writer for good.
        if (!queue.IsRunning() || !queue.IsInitialised()) return nullptr;
        platform::SleepMs(kQueuePollMs);
    }
}

decoders::DecodeOutcome PlaybackInstance::DecodePicture(const WZ_FRAME_INFO* frame,
                                                        uint8_t* buffer) {
    const auto bit_rate_hint = static_cast<int32_t>(session_->clock.BitRateHint());
    decoders::VideoRequest request;
    if (frame != nullptr) request.payload = {frame->payload, frame->payload_length};
    request.picture = buffer;
    request.width = static_cast<int32_t>(session_->width);
    request.height = static_cast<int32_t>(session_->height);
    // The variant belongs to the H.264 stream's records; on a record of another encoding (the
    // H.264 decoder staying current through it) the bit-rate hint goes in its place. A drain
    // gets the variant: it reads none of another codec's records, and the MPEG-4 decoder
    // takes no variant.
    request.h264_variant = frame == nullptr || session_->video_encoding == WZ_VIDEO_H264
                               ? static_cast<int32_t>(session_->h264_variant)
                               : bit_rate_hint;
    request.bit_rate_hint = bit_rate_hint;
    // Every decode writes under lock_, the lock under which the snapshot commands and resets
    // copy the current picture. Testing whether this buffer is the current picture is not
    // enough: a reader that took the current picture may still be copying it after the timer
    // has delivered it and freed it to this thread. The lock is uncontended but for those
    // copies, and never held across a callback.
    platform::LockGuard picture_guard(lock_);
    const decoders::DecodeOutcome outcome = frame != nullptr
                                                ? decoders_.DecodePicture(request).outcome
                                                : decoders_.DrainPicture(request).outcome;
    if (outcome == decoders::DecodeOutcome::Produced) {
        DeinterlaceIfSelected(session_->interlace_mode, buffer, session_->width, session_->height);
        session_->current_picture.store(buffer);
    }
    return outcome;
}

void PlaybackInstance::DecodeStep(const WZ_FRAME_INFO& frame) {
    if (!session_->display_enabled.load() || session_->clock.SeekTarget() != 0) {
        HiddenDecode(frame);
    } else if (frame.frame_type == WZ_FRAME_VIDEO && session_->video_enabled.load()) {
        DecodeVideo(frame);
    } else if (frame.frame_type == WZ_FRAME_AUDIO && session_->audio_enabled.load()) {
        DecodeAudio(frame);
    } else if (!session_->direct_delivery.load() && !session_->clock.HasStarted()) {
        platform::SleepMs(kIdleFrameSleepMs);
    }
}

// Video decoded only to keep the decoder's reference pictures and the current picture up to
// date; the buffer goes back to the free list at once.
void PlaybackInstance::HiddenDecode(const WZ_FRAME_INFO& frame) {
    // Only a video decoder may decode a video payload: the audio decoder writes as many
    // bytes as it is given and would overrun a small picture buffer.
    if (frame.frame_type != WZ_FRAME_VIDEO || !session_->key_frame_seen.load() ||
        !session_->video_enabled.load() || !decoders_.HasVideoDecoder()) {
        return;
    }
    FrameQueue& pictures = render_.PictureQueue();
    uint8_t* buffer = AcquireFreeBuffer(pictures);
    if (!buffer) return;
    if (DecodePicture(&frame, buffer) == decoders::DecodeOutcome::Failed) {
        decoders_.ResetCurrent();
        session_->key_frame_seen.store(0);
    }
    pictures.WriterDone();
}

void PlaybackInstance::DecodeVideo(const WZ_FRAME_INFO& frame) {
    FrameQueue& pictures = render_.PictureQueue();
    const bool direct = session_->direct_delivery.load() != 0;
    if (direct && !WaitToDrain(pictures)) return;

    if (!session_->key_frame_seen.load()) {
        if (session_->key_frame_ever_seen.load() && session_->notify.load()) SendNullPicture();
        return;
    }
    if (session_->video_encoding == WZ_VIDEO_ENCODING3) return;
    if (!decoders_.HasVideoDecoder()) return;  // see HiddenDecode

    if (!direct) {
        if (session_->clock.AudioLeads() && !WaitToDrain(render_.SoundQueue())) return;
        session_->clock.CountVideoFrame();
    }

    uint8_t* buffer = AcquireFreeBuffer(pictures);
    if (!buffer) return;
    const decoders::DecodeOutcome outcome = DecodePicture(&frame, buffer);
    if (outcome == decoders::DecodeOutcome::Nothing) {
        SendNullPicture();
        pictures.WriterDone();
        return;
    }
    if (outcome == decoders::DecodeOutcome::Failed) {
        if (session_->notify.load()) SendNullPicture();
        decoders_.ResetCurrent();
        session_->key_frame_seen.store(0);
        pictures.WriterDone();
        return;
    }

    HandOverPicture(buffer, direct);
}

void PlaybackInstance::HandOverPicture(uint8_t* buffer, bool direct) {
    FrameQueue& pictures = render_.PictureQueue();
    if (direct || session_->first_picture_pending.load()) {
        SendPicture(buffer, session_->width, session_->height);
        session_->first_picture_pending.store(0);
        pictures.WriterDone();
        return;
    }
    if (!AdjustPeriod(buffer)) return;

    const uint64_t play_time = session_->clock.PlayTimeMs();
    session_->video_transfer.buffer = buffer;
    session_->video_transfer.payload[kPictureWidthWord] = session_->width;
    session_->video_transfer.payload[kPictureHeightWord] = session_->height;
    session_->video_transfer.payload[kPlayTimeLowWord] = static_cast<uint32_t>(play_time);
    session_->video_transfer.payload[kPlayTimeHighWord] = static_cast<uint32_t>(play_time >> 32);
    pictures.Commit(session_->video_transfer);
    session_->step_pending.store(0);
    pictures.WriterDone();
}

// Shortens or restores the timer's period from the filling of the picture queue. Returns
// false when live mode delivered the picture itself (the step then ends).
bool PlaybackInstance::AdjustPeriod(uint8_t* picture) {
    FrameQueue& pictures = render_.PictureQueue();
    const uint32_t frame_rate = session_->clock.FrameRate();
    const uint32_t play_rate = session_->clock.PlayRate();

    if (session_->params.play_mode == DEC_PLAY_PACED ||
        session_->params.play_mode == DEC_PLAY_PACED_ALT) {
        if (play_rate != kNormalPlayRate) return true;  // the period set from the play rate stands
        const int32_t period = render_.GetPeriod();
        const int32_t wanted = PacedPeriod(frame_rate, pictures.FilledCount(),
                                           session_->audio_enabled.load() != 0, period);
        if (wanted != period) render_.SetPeriod(wanted);
        return true;
    }
    if (session_->params.play_mode != DEC_PLAY_LIVE) return true;

    const uint32_t timer_rate = TimerRate(play_rate, frame_rate);
    if (pictures.IsStarved()) {
        // The timer ran dry: show this picture now and start pacing afresh.
        render_.SetFrameRate(timer_rate);
        SendPicture(picture, session_->width, session_->height);
        session_->first_picture_pending.store(0);
        pictures.ClearStarved();
        pictures.WriterDone();
        return false;
    }
    if (LivePeriodDue(session_->clock.FramesSinceKey(), frame_rate)) {
        render_.SetPeriod(LivePeriod(pictures.FilledCount(), play_rate, frame_rate));
        pictures.ClearStarved();
    }
    return true;
}

// The sound callback reports the sample size of the PCM delivered, which is not always the
// frame's: the codes that select no audio decoder of their own come out as 8-bit PCM.
uint32_t PlaybackInstance::DecodedBits(const WZ_FRAME_INFO& frame) {
    return decoders::DecodedBitsPerSample(static_cast<int32_t>(frame.encoding),
                                          frame.bits_per_sample);
}

void PlaybackInstance::DecodeAudio(const WZ_FRAME_INFO& frame) {
    FrameQueue& sound = render_.SoundQueue();
    const bool direct = session_->direct_delivery.load() != 0;
    if (direct) {
        if (!WaitToDrain(sound)) return;
    } else {
        while (render_.IsPaused()) {
            if (!sound.IsRunning()) return;
            if (session_->step_pending.load()) break;
            platform::SleepMs(kPausedSoundPollMs);
        }
    }
    if (frame.payload_length == 0 || frame.payload_length > kSoundBufferBytes) return;
    // Sound always goes through the audio decoder, whatever decoder the last encoding
    // chose: a video decoder would write a whole picture into a 4096-byte sound buffer.
    decoders::AudioRequest request;
    request.payload = {frame.payload, frame.payload_length};
    request.encoding = static_cast<int32_t>(frame.encoding);
    request.pcm_capacity = kSoundBufferBytes;
    if (direct) {
        request.pcm = session_->sound_scratch;
        const decoders::AudioResult sound_block = decoders_.DecodeSound(request);
        if (sound_block.outcome == decoders::DecodeOutcome::Produced) {
            render_.DeliverSound(session_->sound_scratch, sound_block.pcm_bytes, DecodedBits(frame),
                                 frame.sample_rate);
        }
        return;
    }

    if (session_->clock.VideoLeads() && !WaitToDrain(render_.PictureQueue())) return;
    uint8_t* buffer = nullptr;
    for (;;) {
        buffer = sound.AcquireFree();
        if (buffer) break;
        if (session_->params.play_mode == DEC_PLAY_LIVE || !sound.IsRunning())
            return;  // live: block dropped
        platform::SleepMs(kQueuePollMs);
    }
    request.pcm = buffer;
    const decoders::AudioResult sound_block = decoders_.DecodeSound(request);
    if (sound_block.outcome == decoders::DecodeOutcome::Produced) {
        const uint32_t n = sound_block.pcm_bytes;
        session_->clock.CountSound(n, frame.sample_rate, frame.bits_per_sample);
        render_.StartSoundThread();
        session_->audio_transfer.buffer = buffer;
        session_->audio_transfer.payload[kSoundBitsPerSampleWord] = DecodedBits(frame);
        session_->audio_transfer.payload[kSoundSampleRateWord] = frame.sample_rate;
        session_->audio_transfer.payload[kSoundByteCountWord] = n;
        sound.Commit(session_->audio_transfer);
    }
    sound.WriterDone();
}

}  // namespace wz
