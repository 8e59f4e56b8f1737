/*
 * Counts samples from an origin, so rounding does not build up from block to block, and moves the
 * origin to the picture time on a restart.
 */
#include "sound_clock.h"

namespace wz::gst {
namespace {
constexpr int64_t kMicrosPerSecond = 1'000'000;
}

int64_t SoundClock::Block(int64_t picture_us, uint64_t samples, uint32_t rate, bool* restarted) {
    if (rate == 0) rate = 8000;
    // Still divides by the old rate_, the one the counted samples had: 4000 samples at 8000 give
    // 500,000 us.
    int64_t at = started_ ? origin_us_ + static_cast<int64_t>(samples_ * kMicrosPerSecond / rate_) : 0;
    const int64_t drift = at - picture_us;
    *restarted = !started_ || rate != rate_ || drift > kResyncUs || drift < -kResyncUs;
    if (*restarted) {
        started_ = true;
        rate_ = rate;
        origin_us_ = picture_us < 0 ? 0 : picture_us;
        samples_ = 0;
        at = origin_us_;
    }
    samples_ += samples;
    return at;
}

}  // namespace wz::gst
