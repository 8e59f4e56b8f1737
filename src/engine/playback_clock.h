// The clocks of one playback instance: the stream's frame rate and the client's play rate,
// the elapsed time and play time counted from the key frames, the time base and seek
// target the client sets, the bit-rate window, and the video and audio clocks with which
// the decoding step keeps one kind of frame from running far ahead of the other.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/pacing.h"

namespace wz {

// The kind of frame whose clock runs: the last kind the decoding step queued.
enum class ClockSource : uint32_t { None = 0, Video = 1, Audio = 3 };

inline constexpr uint32_t kDefaultFrameRate = 25;

class PlaybackClock {
  public:
    // A rate of 0 or above 100 is played at 25.
    static uint32_t PlayedFrameRate(uint32_t announced);

    // Feeding thread. A key frame: the first sets the time base (unless the client did); a
    // non-zero timestamp sets the elapsed seconds and the play time; the frames counted
    // since the key frame start again.
    void CountKeyFrame(uint32_t timestamp);
    // Feeding thread. A P frame shown: one frame's time more since the key frame.
    void CountPFrame();
    // Feeding thread. The played frame rate changes (the bit-rate window starts afresh);
    // remembered until the next key frame, which keeps it or clears it.
    void ChangeFrameRate(uint32_t rate);
    void KeepFrameRate() { frame_rate_changed_ = false; }
    // Feeding thread. One frame's payload into the bit-rate window: a window of a frame
    // rate's worth of frames gives the measured bit rate and starts afresh.
    void CountBits(uint32_t payload_length);
    // Any thread.
    void ClearBitRateWindow();

    // Feeding thread: the video and audio clocks. A run of one kind of frame that leads by
    // more than 1.1 s (3 s after a frame-rate change, for the audio clock) lets the other
    // kind's queue drain first. Switching the clock source restarts both clocks.
    bool AudioLeads() const;
    bool VideoLeads() const;
    void CountVideoFrame();
    void CountSound(uint32_t bytes, uint32_t sample_rate, uint32_t bits_per_sample);
    ClockSource Source() const { return source_; }

    // Feeding thread: frames since the last key frame, and whether the stream's time has
    // started at all (a key frame with a later timestamp, or a frame counted after one).
    uint32_t FramesSinceKey() const { return frames_since_key_; }
    bool HasStarted() const { return elapsed_seconds_.load() != 0 || frames_since_key_ != 0; }

    // Any thread: polled words.
    uint32_t FrameRate() const { return frame_rate_.load(); }
    uint32_t PlayRate() const { return play_rate_.load(); }
    void SetPlayRate(uint32_t rate) { play_rate_.store(rate); }
    uint64_t ElapsedSeconds() const { return elapsed_seconds_.load(); }
    uint64_t PlayTimeMs() const { return play_time_ms_.load(); }
    uint64_t TimeBase() const { return time_base_.load(); }
    void SetTimeBase(uint64_t seconds) { time_base_.store(seconds); }
    // While a seek target is set, pictures are decoded hidden; the target clears itself once
    // the play time reaches it.
    uint32_t SeekTarget() const { return seek_target_.load(); }
    void SetSeekTarget(uint32_t play_time_ms) { seek_target_.store(play_time_ms); }
    uint32_t MeasuredBitRate() const { return measured_bit_rate_.load(); }
    uint32_t BitRateHint() const { return bit_rate_hint_.load(); }
    void SetBitRateHint(uint32_t bits_per_second) { bit_rate_hint_.store(bits_per_second); }

  private:
    void ClearReachedSeekTarget();

    // Written by the feeding thread only, read by it alone.
    uint64_t key_elapsed_seconds_ = 0;
    uint32_t frames_since_key_ = 0;
    ClockSource source_ = ClockSource::None;
    int32_t video_clock_ms_ = 0;  // pictures decoded since the video clock last started
    int32_t audio_clock_ms_ = 0;  // sound decoded since the audio clock last started
    bool frame_rate_changed_ = false;

    // Polled words: written by the feeding thread and the controls, read by any thread.
    std::atomic<uint32_t> frame_rate_{kDefaultFrameRate};
    std::atomic<uint32_t> play_rate_{kNormalPlayRate};
    std::atomic<uint64_t> elapsed_seconds_{0};
    std::atomic<uint64_t> play_time_ms_{0};
    std::atomic<uint64_t> time_base_{0};
    std::atomic<uint32_t> seek_target_{0};
    std::atomic<uint32_t> bit_rate_frames_{0};
    std::atomic<uint32_t> bit_rate_bytes_{0};
    std::atomic<uint32_t> measured_bit_rate_{0};
    std::atomic<uint32_t> bit_rate_hint_{0};
};

}  // namespace wz
