// A stream's span as every command states it: from the first picture's time to the last
// picture's time plus one frame period, on the library's timeline (display order, recording
// pauses kept), with the dates of both ends.
#pragma once

#include <cstdint>

#include <wzdecode/wzindex.h>

namespace wz::tool {

class TimelineSpan {
  public:
    TimelineSpan();
    ~TimelineSpan();
    TimelineSpan(const TimelineSpan&) = delete;
    TimelineSpan& operator=(const TimelineSpan&) = delete;

    // Every record, in stream order.
    void Add(const WZ_FRAME_INFO& r);
    void Finish();

    uint64_t pictures() const { return pictures_; }
    uint64_t key_frames() const { return key_frames_; }
    int64_t first_date_us() const { return first_date_us_; }
    int64_t last_date_us() const { return last_date_us_; }  // of the last picture
    int64_t last_time_us() const { return last_time_us_; }
    // The last picture's time plus one frame period (0 without pictures); the date there.
    int64_t duration_us() const { return pictures_ ? last_time_us_ + period_us_ : 0; }
    int64_t end_date_us() const { return last_date_us_ + period_us_; }

  private:
    void Take();

    void* timeline_;
    uint64_t pictures_ = 0, key_frames_ = 0;
    int64_t first_date_us_ = 0, last_date_us_ = 0, last_time_us_ = 0, period_us_ = 0;
};

}  // namespace wz::tool
