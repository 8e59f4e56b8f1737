// The decoding step: one accepted frame record becomes a queued, delivered or hidden
// picture, or a queued or delivered sound block. Runs in the feeding thread.
#include <cstring>

#include "decoders/audio_decoder.h"
#include "decoders/decode_interface.h"
#include "engine/queue/callback.h"
#include "engine/deinterlace/deinterlace.h"
#include "engine/playback_instance.h"
#include "platform/clock.h"

namespace wz {

namespace {

constexpr uint32_t kQueuePollMs = 10;
constexpr uint32_t kPausedSoundPollMs = 45;
constexpr uint32_t kIdleFrameSleepMs = 40;
// A run of one kind of frame longer than this lets the other kind's queue drain first.
constexpr int32_t kClockLeadMs = 1100;
constexpr int32_t kClockLeadAfterRateChangeMs = 3000;
constexpr uint32_t kCatchUpQueued = 8;    // queued pictures that shorten the period
constexpr uint32_t kSteadyQueuedMin = 3;  // from here to kCatchUpQueued - 1: period kept
constexpr uint32_t kLiveQueuedSlack = 4;  // live mode: queued pictures taken as normal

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
    const auto bit_rate_hint = static_cast<int32_t>(bit_rate_hint_.load());
    decoders::VideoRequest request;
    if (frame != nullptr) request.payload = {frame->payload, frame->payload_length};
    request.picture = buffer;
    request.width = static_cast<int32_t>(width_);
    request.height = static_cast<int32_t>(height_);
    // The variant belongs to the H.264 stream's records; on a record of another encoding (the
    // H.264 decoder staying current through it) the bit-rate hint goes in its place.
    request.h264_variant =
        encoding_ == WZ_VIDEO_H264 ? static_cast<int32_t>(h264_variant_) : bit_rate_hint;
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
        DeinterlaceIfSelected(interlace_mode_, buffer, width_, height_);
        current_picture_.store(buffer);
    }
    return outcome;
}

void PlaybackInstance::DecodeStep(const WZ_FRAME_INFO& frame) {
    if (!display_enabled_.load() || seek_target_.load() != 0) {
        HiddenDecode(frame);
    } else if (frame.frame_type == WZ_FRAME_VIDEO && video_enabled_.load()) {
        DecodeVideo(frame);
    } else if (frame.frame_type == WZ_FRAME_AUDIO && audio_enabled_.load()) {
        DecodeAudio(frame);
    } else if (!direct_delivery_.load() && elapsed_seconds_.load() == 0 && frames_since_key_ == 0) {
        platform::SleepMs(kIdleFrameSleepMs);
    }
}

// Video decoded only to keep the decoder's reference pictures and the current picture up to
// date; the buffer goes back to the free list at once.
void PlaybackInstance::HiddenDecode(const WZ_FRAME_INFO& frame) {
    // Only a video decoder may decode a video payload: the audio decoder writes as many
    // bytes as it is given and would overrun a small picture buffer.
    if (frame.frame_type != WZ_FRAME_VIDEO || !key_frame_seen_.load() || !video_enabled_.load() ||
        !decoders_.HasVideoDecoder()) {
        return;
    }
    FrameQueue& pictures = render_.PictureQueue();
    uint8_t* buffer = AcquireFreeBuffer(pictures);
    if (!buffer) return;
    if (DecodePicture(&frame, buffer) == decoders::DecodeOutcome::Failed) {
        decoders_.ResetCurrent();
        key_frame_seen_.store(0);
    }
    pictures.WriterDone();
}

void PlaybackInstance::DecodeVideo(const WZ_FRAME_INFO& frame) {
    FrameQueue& pictures = render_.PictureQueue();
    const bool direct = direct_delivery_.load() != 0;
    if (direct && !WaitToDrain(pictures)) return;

    if (!key_frame_seen_.load()) {
        if (key_frame_ever_seen_.load() && notify_.load()) SendNullPicture();
        return;
    }
    if (encoding_ == WZ_VIDEO_ENCODING3) return;
    if (!decoders_.HasVideoDecoder()) return;  // see HiddenDecode

    if (!direct) {
        const int32_t lead = frame_rate_changed_ ? kClockLeadAfterRateChangeMs : kClockLeadMs;
        if (audio_clock_ms_ > lead && !WaitToDrain(render_.SoundQueue())) return;
        if (clock_source_ == 1) {
            video_clock_ms_ += static_cast<int32_t>(1000u / frame_rate_.load());
        } else {
            video_clock_ms_ = audio_clock_ms_ = 0;
            clock_source_ = 1;
        }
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
        if (notify_.load()) SendNullPicture();
        decoders_.ResetCurrent();
        key_frame_seen_.store(0);
        pictures.WriterDone();
        return;
    }

    HandOverPicture(buffer, direct);
}

void PlaybackInstance::HandOverPicture(uint8_t* buffer, bool direct) {
    FrameQueue& pictures = render_.PictureQueue();
    if (direct || first_picture_pending_.load()) {
        SendPicture(buffer, width_, height_);
        first_picture_pending_.store(0);
        pictures.WriterDone();
        return;
    }
    if (!AdjustPeriod(buffer)) return;

    const uint64_t play_time = play_time_ms_.load();
    video_transfer_.buffer = buffer;
    video_transfer_.payload[kPictureWidthWord] = width_;
    video_transfer_.payload[kPictureHeightWord] = height_;
    video_transfer_.payload[kPlayTimeLowWord] = static_cast<uint32_t>(play_time);
    video_transfer_.payload[kPlayTimeHighWord] = static_cast<uint32_t>(play_time >> 32);
    pictures.Commit(video_transfer_);
    step_pending_.store(0);
    pictures.WriterDone();
}

// Shortens or restores the timer's period from the filling of the picture queue. Returns
// false when live mode delivered the picture itself (the step then ends).
bool PlaybackInstance::AdjustPeriod(uint8_t* picture) {
    FrameQueue& pictures = render_.PictureQueue();
    const uint32_t frame_rate = frame_rate_.load();
    const uint32_t play_rate = play_rate_.load();

    if (play_mode_ == 0 || play_mode_ == 1) {
        if (play_rate != 25) return true;  // the period set from the play rate stands
        const int32_t period = render_.GetPeriod();
        const int32_t normal = static_cast<int32_t>(1000u / frame_rate);
        const uint32_t queued = pictures.FilledCount();
        if (audio_enabled_.load() && queued >= kCatchUpQueued) {
            const int32_t catch_up = frame_rate <= 12 ? normal * 6 / 10 : normal * 8 / 10;
            if (period != catch_up) render_.SetPeriod(catch_up);
        } else if (audio_enabled_.load() && queued >= kSteadyQueuedMin) {
            // between the two marks the period is left as it is
        } else if (period != normal) {
            render_.SetPeriod(normal);
        }
        return true;
    }
    if (play_mode_ != 2) return true;

    const uint32_t timer_rate = TimerRate(play_rate, frame_rate);
    if (pictures.IsStarved()) {
        // The timer ran dry: show this picture now and start pacing afresh.
        render_.SetFrameRate(timer_rate);
        SendPicture(picture, width_, height_);
        first_picture_pending_.store(0);
        pictures.ClearStarved();
        pictures.WriterDone();
        return false;
    }
    if (frames_since_key_ % (2 * frame_rate) == 0) {
        const uint32_t queued = pictures.FilledCount();
        const uint32_t excess = queued > kLiveQueuedSlack ? queued - kLiveQueuedSlack : 0;
        const uint32_t pictures_in_two_seconds =
            excess + 2 * ((play_rate * frame_rate - 1) / 25) + 2;
        render_.SetPeriod(static_cast<int32_t>(2000u / pictures_in_two_seconds));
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
    const bool direct = direct_delivery_.load() != 0;
    if (direct) {
        if (!WaitToDrain(sound)) return;
    } else {
        while (render_.IsPaused()) {
            if (!sound.IsRunning()) return;
            if (step_pending_.load()) break;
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
        request.pcm = sound_scratch_;
        const decoders::AudioResult sound_block = decoders_.DecodeSound(request);
        if (sound_block.outcome == decoders::DecodeOutcome::Produced) {
            render_.DeliverSound(sound_scratch_, sound_block.pcm_bytes, DecodedBits(frame),
                                 frame.sample_rate);
        }
        return;
    }

    if (video_clock_ms_ > kClockLeadMs && !WaitToDrain(render_.PictureQueue())) return;
    uint8_t* buffer = nullptr;
    for (;;) {
        buffer = sound.AcquireFree();
        if (buffer) break;
        if (play_mode_ == 2 || !sound.IsRunning()) return;  // live mode drops the block
        platform::SleepMs(kQueuePollMs);
    }
    request.pcm = buffer;
    const decoders::AudioResult sound_block = decoders_.DecodeSound(request);
    if (sound_block.outcome == decoders::DecodeOutcome::Produced) {
        const uint32_t n = sound_block.pcm_bytes;
        if (clock_source_ == 3) {
            const uint64_t per_ms = uint64_t{frame.sample_rate} * frame.bits_per_sample;
            // A record without rate or sample size advances nothing instead of dividing by 0.
            if (per_ms != 0)
                audio_clock_ms_ +=
                    static_cast<int32_t>(uint64_t{n} * 8000u / per_ms);
        } else {
            video_clock_ms_ = audio_clock_ms_ = 0;
            clock_source_ = 3;
        }
        render_.StartSoundThread();
        audio_transfer_.buffer = buffer;
        audio_transfer_.payload[kSoundBitsPerSampleWord] = DecodedBits(frame);
        audio_transfer_.payload[kSoundSampleRateWord] = frame.sample_rate;
        audio_transfer_.payload[kSoundByteCountWord] = n;
        sound.Commit(audio_transfer_);
    }
    sound.WriterDone();
}

}  // namespace wz
