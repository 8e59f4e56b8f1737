// Presentation times for a stream copied into a standard container, from the stream's own
// times: the dates of key frames (whole seconds) and the frame rate in between.
//
//   key frame:    its date, counted from the first dated frame of the stream (times start
//                 at 0 and are never negative), but never
//                 earlier than one frame after the previous picture (dates are whole
//                 seconds, so a key frame in mid-second reads earlier than it is);
//   other frames: the last key frame's time + n / frame_rate, n counting from the key.
//   audio blocks: back to back from the first block, in samples; a dated block that reads
//                 later than that (blocks went missing) starts at its date instead.
//
// Every time is strictly later than the one before on the same track.
#pragma once

#include <cstdint>

namespace wz::tool {

// A record's date (WZ_FRAME_INFO.timestamp) in microseconds.
inline int64_t DateMicros(uint32_t timestamp) {
    return int64_t{timestamp} * 1'000'000;
}

// The date all times count from: that of the first dated frame.
class StreamEpoch {
  public:
    // Seconds of a date after the epoch (negative when before it); the first call fixes it.
    int64_t SecondsOf(uint32_t timestamp);

  private:
    bool set_ = false;
    uint32_t epoch_ = 0;
};

class VideoClock {
  public:
    static constexpr int64_t kMicros = 1'000'000;

    // Time of a key frame, in microseconds; frame_rate 0 or above 100 is taken as 25.
    int64_t KeyFrame(int64_t date_seconds, uint32_t frame_rate);
    // Time of the next non-key frame after the last key frame.
    int64_t NextFrame();
    // Time of the last picture (-1 before the first).
    int64_t last() const { return last_; }
    uint32_t frame_rate() const { return rate_; }
    int64_t FrameDuration() const { return kMicros / rate_; }

  private:
    int64_t key_time_ = 0;
    uint64_t since_key_ = 0;
    uint32_t rate_ = 25;
    int64_t last_ = -1;
};

class AudioClock {
  public:
    explicit AudioClock(uint32_t sample_rate) : rate_(sample_rate == 0 ? 8000 : sample_rate) {}
    // Start of a block of `samples` samples per channel, in samples. dated: date_seconds is
    // the block's date after the epoch; otherwise a first block starts at fallback_micros
    // (the current picture time).
    int64_t Block(bool dated, int64_t date_seconds, int64_t fallback_micros, uint64_t samples) {
        return BlockAt(dated, date_seconds * VideoClock::kMicros, fallback_micros, samples);
    }
    // The same with the date in microseconds after the epoch (an epoch inside a second).
    int64_t BlockAt(bool dated, int64_t date_micros, int64_t fallback_micros, uint64_t samples);
    uint32_t sample_rate() const { return rate_; }

  private:
    uint32_t rate_;
    bool started_ = false;
    int64_t next_ = 0;  // where the next block starts, in samples
};

}  // namespace wz::tool
