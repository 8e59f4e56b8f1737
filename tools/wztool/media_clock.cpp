// Presentation times of copied frames and audio blocks.
#include "media_clock.h"

#include <algorithm>

namespace wz::tool {

int64_t StreamEpoch::SecondsOf(uint32_t timestamp) {
    if (!set_) {
        set_ = true;
        epoch_ = timestamp;
    }
    // Both sides are widened first, so a date before the epoch comes out negative instead of
    // wrapping.
    return int64_t{timestamp} - int64_t{epoch_};
}

int64_t VideoClock::KeyFrame(int64_t date_seconds, uint32_t frame_rate) {
    // Uses rate_ before it is replaced below: the gap kept is one frame at the old rate.
    const int64_t earliest = last_ < 0 ? 0 : last_ + FrameDuration();
    rate_ = (frame_rate == 0 || frame_rate > 100) ? 25 : frame_rate;
    key_time_ = std::max(date_seconds * kMicros, earliest);
    since_key_ = 0;
    last_ = key_time_;
    return last_;
}

int64_t VideoClock::NextFrame() {
    since_key_ += 1;
    // Counted from the key frame each time, so rounding never adds up: at 30 fps 33333, 66666,
    // 100000.
    const int64_t t = key_time_ + static_cast<int64_t>(since_key_) * kMicros / rate_;
    last_ = std::max(t, last_ + 1);
    return last_;
}

int64_t AudioClock::BlockAt(bool dated, int64_t date_micros, int64_t fallback_micros,
                            uint64_t samples) {
    // A date in samples, rounded down: dates never run ahead of the sound they mark.
    auto at = [&](int64_t micros) { return micros * rate_ / VideoClock::kMicros; };
    int64_t start = next_;
    if (!started_) {
        start = std::max<int64_t>(dated ? at(date_micros) : fallback_micros * rate_ / VideoClock::kMicros, 0);
        started_ = true;
    } else if (dated) {
        // An earlier date is ignored, so blocks never overlap; at 8000 Hz, next_ 320 and a date of
        // 1 s give 8000.
        start = std::max(start, at(date_micros));
    }
    next_ = start + static_cast<int64_t>(samples);
    return start;
}

}  // namespace wz::tool
