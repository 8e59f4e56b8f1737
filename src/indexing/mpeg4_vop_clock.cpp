#include "indexing/mpeg4_vop_clock.h"

#include <algorithm>

#include "decoders/mpeg4_vop_time.h"

namespace wz::indexing {
namespace {

// A lost reference VOP takes the seconds it added to the time base with it. Times that come
// out behind the references they must follow are moved on by whole seconds, at most so many.
constexpr int kMostSecondsRestored = 4;

}  // namespace

Mpeg4VopClock::Stamp Mpeg4VopClock::Read(const uint8_t* payload, size_t size, uint32_t frame_rate) {
    const decoders::VopClockFields f = decoders::ReadVopClock(payload, size, resolution_);
    if (f.vol && (f.time_resolution != resolution_ || f.fixed_increment != fixed_increment_)) {
        // A new layer clock: times of the old one are not comparable with it.
        Reset();
        resolution_ = f.time_resolution;
        fixed_increment_ = f.fixed_increment;
    }
    frame_rate_ = frame_rate;
    Stamp stamp;
    stamp.read = f.type != decoders::VopType::None;
    stamp.b = f.type == decoders::VopType::B;
    if (!f.timed || resolution_ == 0) {
        last_.reset();
        return stamp;
    }
    const int64_t second = resolution_;
    int64_t seconds;
    int64_t ticks;
    if (stamp.b) {
        // Counted from the older reference's base; it lies after the older reference.
        seconds = older_base_ + f.modulo_seconds;
        ticks = seconds * second + f.increment;
        for (int k = 0; k < kMostSecondsRestored && older_reference_ && ticks <= *older_reference_;
             ++k)
            ticks += second;
    } else {
        // A group's time code sets the base afresh; without one the base runs on, and a
        // reference lies after the latest one.
        if (f.gov) base_ = f.gov_seconds;
        seconds = base_ + f.modulo_seconds;
        int k = 0;
        for (; !f.gov && k < kMostSecondsRestored && latest_reference_ &&
               seconds * second + f.increment <= *latest_reference_;
             ++k)
            ++seconds;
        ticks = seconds * second + f.increment;
        // A time code that goes back starts the clock afresh: nothing before it is restored
        // against.
        if (f.gov && latest_reference_ && ticks <= *latest_reference_) latest_reference_.reset();
        older_base_ = seconds - f.modulo_seconds;
        base_ = seconds;
        older_reference_ = latest_reference_;
        latest_reference_ = ticks;
    }
    if (last_) {
        const int64_t step = ticks > *last_ ? ticks - *last_ : *last_ - ticks;
        if (step > 0 && (smallest_step_ == 0 || step < smallest_step_)) smallest_step_ = step;
    }
    last_ = ticks;
    stamp.ticks = ticks;
    return stamp;
}

int64_t Mpeg4VopClock::period() const {
    if (resolution_ == 0) return 0;
    if (fixed_increment_ != 0) return fixed_increment_;
    // The key frame's rate, where it divides the layer's second, until the stream shows a
    // shorter step between its VOPs.
    int64_t period = smallest_step_;
    if (frame_rate_ != 0 && resolution_ % frame_rate_ == 0) {
        const int64_t by_rate = resolution_ / frame_rate_;
        if (period == 0 || by_rate < period) period = by_rate;
    }
    return period;
}

}  // namespace wz::indexing
