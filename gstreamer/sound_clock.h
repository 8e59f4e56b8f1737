// Presentation times of sound blocks. The records carry no time of their own beyond a
// whole-second date, so blocks run back to back in samples from where the pictures were
// when the first one came; when the pictures have moved more than kResyncUs away from the
// sound (a recording pause, lost blocks), the sound starts again at the pictures' time.
#pragma once

#include <cstdint>

namespace wz::gst {

class SoundClock {
  public:
    static constexpr int64_t kResyncUs = 1'000'000;

    void Reset() { started_ = false; }
    // Start of a block of `samples` samples at `rate` per second, in microseconds, given the
    // time of the latest picture. *restarted says whether the sound jumped (a discontinuity).
    int64_t Block(int64_t picture_us, uint64_t samples, uint32_t rate, bool* restarted);

  private:
    bool started_ = false;
    uint32_t rate_ = 8000;
    int64_t origin_us_ = 0;
    uint64_t samples_ = 0;  // since origin_us_
};

}  // namespace wz::gst
