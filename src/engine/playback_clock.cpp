// The clock rules: time from key frames and frame counts, the bit-rate window, and the
// video and audio clocks of the decoding step.
#include "engine/playback_clock.h"

namespace wz {
namespace {

constexpr uint32_t kMaxFrameRate = 100;
constexpr int32_t kClockLeadMs = 1100;
constexpr int32_t kClockLeadAfterRateChangeMs = 3000;

}  // namespace

uint32_t PlaybackClock::PlayedFrameRate(uint32_t announced) {
    // Keeps the rate within 1 to 100, so the divisions by the frame rate in this class never meet
    // a zero once a stream's rate has passed through here.
    return (announced == 0 || announced > kMaxFrameRate) ? kDefaultFrameRate : announced;
}

void PlaybackClock::ClearReachedSeekTarget() {
    const uint32_t target = seek_target_.load();
    // Zero means no target. The signed comparison matters when the time base lies ahead of the
    // stream: timestamp 5 against base 8 wraps to a play time that reads as -3000 ms, which leaves
    // the target set, where an unsigned test would clear it at once.
    if (target != 0 && static_cast<int64_t>(play_time_ms_.load()) >= static_cast<int64_t>(target)) {
        seek_target_.store(0);
    }
}

void PlaybackClock::CountKeyFrame(uint32_t timestamp) {
    if (time_base_.load() == 0) time_base_.store(timestamp);
    if (timestamp != 0) {
        // Wraps like the unsigned 64-bit difference it is when the time base lies ahead.
        const uint64_t elapsed = uint64_t{timestamp} - time_base_.load();
        elapsed_seconds_.store(elapsed);
        key_elapsed_seconds_ = elapsed;
        play_time_ms_.store(elapsed * 1000u);
    }
    ClearReachedSeekTarget();
    frames_since_key_ = 0;
}

void PlaybackClock::CountPFrame() {
    frames_since_key_ += 1;
    const uint32_t rate = frame_rate_.load();
    elapsed_seconds_.store(key_elapsed_seconds_ + frames_since_key_ / rate);
    // Recomputed from the key frame instead of adding a rounded step, so no error builds up: at 30
    // frames per second, 30 frames give 1000 ms, not 30 x 33 = 990.
    play_time_ms_.store(key_elapsed_seconds_ * 1000u + uint64_t{frames_since_key_} * 1000u / rate);
    ClearReachedSeekTarget();
}

void PlaybackClock::ChangeFrameRate(uint32_t rate) {
    frame_rate_.store(rate);
    ClearBitRateWindow();
    frame_rate_changed_ = true;
}

void PlaybackClock::CountBits(uint32_t payload_length) {
    const uint32_t frames = bit_rate_frames_.load() + 1;
    const uint32_t bytes = bit_rate_bytes_.load() + payload_length;
    // At 25 frames per second the 25th frame closes the window; 25 payloads of 5000 bytes give
    // 1,000,000 bits.
    if (frames >= frame_rate_.load()) {
        measured_bit_rate_.store(bytes * 8u);
        ClearBitRateWindow();
    } else {
        bit_rate_frames_.store(frames);
        bit_rate_bytes_.store(bytes);
    }
}

void PlaybackClock::ClearBitRateWindow() {
    bit_rate_frames_.store(0);
    bit_rate_bytes_.store(0);
}

bool PlaybackClock::AudioLeads() const {
    return audio_clock_ms_ > (frame_rate_changed_ ? kClockLeadAfterRateChangeMs : kClockLeadMs);
}

bool PlaybackClock::VideoLeads() const {
    return video_clock_ms_ > kClockLeadMs;
}

void PlaybackClock::CountVideoFrame() {
    if (source_ == ClockSource::Video) {
        video_clock_ms_ += static_cast<int32_t>(1000u / frame_rate_.load());
    } else {
        // The frame that switches the source adds no time itself. At 25 frames per second
        // VideoLeads thus turns true after 28 further pictures (1120 ms).
        video_clock_ms_ = audio_clock_ms_ = 0;
        source_ = ClockSource::Video;
    }
}

void PlaybackClock::CountSound(uint32_t bytes, uint32_t sample_rate, uint32_t bits_per_sample) {
    if (source_ == ClockSource::Audio) {
        const uint64_t per_ms = uint64_t{sample_rate} * bits_per_sample;
        // A record without rate or sample size advances nothing instead of dividing by 0.
        if (per_ms != 0) audio_clock_ms_ += static_cast<int32_t>(uint64_t{bytes} * 8000u / per_ms);
    } else {
        video_clock_ms_ = audio_clock_ms_ = 0;
        source_ = ClockSource::Audio;
    }
}

}  // namespace wz
