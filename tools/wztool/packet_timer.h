// Presentation and decoding times of the video packets a stream copy writes, from the
// library's timeline: packets stay in decode order; each gets the presentation time of its
// picture (display order, so B frames come out right) and a decoding time that never passes
// it and always grows.
//
// Decoding times: the n-th packet in decode order gets the presentation time of picture
// n - kReorderDepth in display order (before the first, whole pictures before time 0), so
// that a B frame's decoding time is never later than its presentation time. Two pictures
// cover the B frames of MPEG-4 Part 2 and the two-level B pyramids of H.264 encoders; a
// deeper reorder gets its decoding times held at the presentation times (kept rising).
// The depth is fixed rather than learnt: an encoder may put its first B frames in any group.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

namespace wz::tool {

struct TimedPacket {
    std::vector<uint8_t> data;
    bool key = false;
    int64_t pts_us = 0;       // from the clip's first picture (0)
    int64_t dts_us = 0;       // may be below 0 for the first packets of a B-frame stream
    int64_t duration_us = 0;  // one picture at its frame rate
    uint64_t offset = 0;      // the frame's byte offset in the input
};

class PacketTimer {
  public:
    // Without an index the times are those of a timeline fed the records given here.
    // With one, the records given start at key frame `slot` of it, and the times are the
    // index's (the full stream's timeline), counted from that key frame's time.
    PacketTimer(const void* index = nullptr, int32_t slot = -1);
    ~PacketTimer();
    PacketTimer(const PacketTimer&) = delete;
    PacketTimer& operator=(const PacketTimer&) = delete;

    bool ok() const { return timeline_ != nullptr; }
    // A valid video record of the copied codec, from a key frame on, in stream order; its
    // payload is copied.
    void Add(const WZ_FRAME_INFO& record, uint64_t offset);
    // No more records: the last pictures get their times.
    void Finish();
    // The next packet whose times are known, in decode order; false when none is ready.
    bool Next(TimedPacket* out);

    static constexpr uint32_t kReorderDepth = 2;  // pictures

  private:
    struct Pending {
        TimedPacket packet;
        bool timed = false;
    };
    void Collect();
    bool TimeOf(uint32_t display_number, int64_t* time_us) const;

    void* timeline_ = nullptr;
    const void* index_;
    int32_t slot_;
    std::deque<Pending> pending_;  // decode order; front is packet number first_pending_
    uint64_t first_pending_ = 0;
    // Presentation times by display number, kept until the packet of that decode number
    // has taken its decoding time.
    std::map<uint32_t, int64_t> display_times_;
    uint64_t added_ = 0;
    bool finished_ = false;
    const uint32_t depth_ = kReorderDepth;
    int64_t origin_us_ = -1;          // time of the clip's first picture
    int64_t last_dts_ = INT64_MIN;
};

}  // namespace wz::tool
