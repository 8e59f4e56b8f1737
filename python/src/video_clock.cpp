// Counting video records into the index's groups.
#include "video_clock.h"

namespace wzpy {

namespace {
// Numbers video records as a key frame slot plus a count since that key frame, then looks up such
// places in the index for times and rates; Add has to see the records in stream order.
constexpr uint32_t kDefaultFrameRate = 25;
}

std::optional<TimelinePlace> VideoClock::Add(const WZ_FRAME_INFO& r) {
    if (r.frame_type != WZ_FRAME_VIDEO) return std::nullopt;
    if (r.payload_length == 0) {
        // A damaged picture held its slot in the group, as the index counts it.
        if (last_) last_->n += 1;
        return std::nullopt;
    }
    if (r.frame_subtype == WZ_VIDEO_KEY) {
        last_ = TimelinePlace{next_slot_++, 0};
    } else if (last_) {
        last_->n += 1;
    } else {
        return std::nullopt;  // before the first key frame: never shown
    }
    return last_;
}

std::optional<PictureTime> VideoClock::TimeOf(const TimelinePlace& place) const {
    if (place.slot >= keys_->size()) return std::nullopt;
    PictureTime t;
    if (WZIX_PictureTime(index_, place.slot, place.n, &t.time_us, &t.date_us) != 0)
        return std::nullopt;
    return t;
}

uint32_t VideoClock::FrameRateOf(const TimelinePlace& place) const {
    if (place.slot >= keys_->size() || (*keys_)[place.slot].frame_rate == 0)
        return kDefaultFrameRate;
    return (*keys_)[place.slot].frame_rate;
}

}  // namespace wzpy
