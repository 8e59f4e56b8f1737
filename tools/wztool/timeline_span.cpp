/*
 * Feeds frame records to the library's timeline and folds the pictures it returns into running
 * totals, storing none of them.
 */
#include "timeline_span.h"

namespace wz::tool {
namespace {
constexpr uint32_t kDefaultFrameRate = 25;
constexpr int64_t kMicrosPerSecond = 1'000'000;
}  // namespace

TimelineSpan::TimelineSpan() : timeline_(WZIX_TimelineCreate()) {}

TimelineSpan::~TimelineSpan() {
    if (timeline_) WZIX_TimelineFree(timeline_);
}

void TimelineSpan::Add(const WZ_FRAME_INFO& r) {
    // Without a timeline the records are dropped and the totals stay 0.
    if (!timeline_) return;
    WZIX_TimelineAdd(timeline_, &r);
    Take();
}

void TimelineSpan::Finish() {
    if (!timeline_) return;
    WZIX_TimelineFinish(timeline_);
    Take();
}

void TimelineSpan::Take() {
    WZIX_PICTURE picture;
    while (WZIX_TimelineNext(timeline_, &picture) == 1) {
        // Must precede the increment, so that only the first picture sets the start date.
        if (pictures_ == 0) first_date_us_ = picture.date_us;
        ++pictures_;
        key_frames_ += picture.key;
        last_date_us_ = picture.date_us;
        last_time_us_ = picture.time_us;
        // Overwritten per picture, so the last one's rate sets the final period: 30 gives 33333,
        // and 0 falls back to 25, giving 40000 instead of dividing by zero.
        period_us_ = kMicrosPerSecond / (picture.frame_rate == 0 ? kDefaultFrameRate : picture.frame_rate);
    }
}

}  // namespace wz::tool
