// Presentation and decoding times of the video packets a stream copy writes, from the
// library's timeline, and which packets a copy holds: packets stay in decode order; each
// gets the presentation time of its picture (display order, so B frames come out right)
// and a decoding time that never passes it and always grows.
//
// Which packets: those of the pictures the timeline shows from the copy's first key frame
// on; the leading pictures of that key frame (shown before it, referring to pictures
// before it) are left out. A copy with an end keeps the pictures up to the last one at or
// before it, and the packets before that one in decode order that lie past the end: the
// later references it needs (nothing is re-encoded).
//
// Decoding times: the n-th packet written gets the presentation time of the picture shown
// kReorderDepth places before the n-th, among those the copy shows (for the first packets,
// whole pictures before time 0), so
// that a B frame's decoding time is never later than its presentation time. Two pictures
// cover the B frames of MPEG-4 Part 2 and the two-level B pyramids of H.264 encoders; a
// deeper reorder gets its decoding times held at the presentation times (kept rising).
// The depth is fixed rather than learnt: an encoder may put its first B frames in any group.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

#include "leading_pictures.h"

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
    // index's (the full stream's timeline), counted from that key frame's time. end_us:
    // the last presentation time the copy holds (INT64_MAX: to the end of the input).
    PacketTimer(const void* index = nullptr, int32_t slot = -1, int64_t end_us = INT64_MAX);
    ~PacketTimer();
    PacketTimer(const PacketTimer&) = delete;
    PacketTimer& operator=(const PacketTimer&) = delete;

    bool ok() const { return timeline_ != nullptr; }
    // A valid video record of the copied codec, from a key frame on, in stream order; its
    // payload is copied. Returns true for a leading picture of the first key frame, which
    // the copy leaves out.
    bool Add(const WZ_FRAME_INFO& record, uint64_t offset);
    // An invalid video record after the first key frame: the timeline counts the picture
    // slot it held, as the index does, so the pictures after it keep their times.
    void AddDamaged(const WZ_FRAME_INFO& record);
    // No more records: the last pictures get their times.
    void Finish();
    // The next packet to write, in decode order; false when none is ready.
    bool Next(TimedPacket* out);
    // The copy's end is reached: every packet it holds has been handed out, and no later
    // record belongs to it.
    bool ended() const { return ended_; }
    // Pictures left out: leading pictures, and those the timeline never showed.
    uint64_t left_out() const { return left_out_; }

    static constexpr uint32_t kReorderDepth = 2;  // pictures
    // The timeline puts out a picture at most this many records after it is fed (its
    // deepest reorder is an H.264 picture buffer of 16 frames): a packet still without a
    // time after so many is one it never shows (a frame whose header is damaged), and is
    // left out rather than holding up the packets behind it until the end of the input.
    static constexpr uint64_t kReleaseHorizon = 40;  // records

  private:
    struct Pending {
        TimedPacket packet;
        bool timed = false;
        bool leading = false;
        uint64_t fed_at = 0;  // video records fed before it
    };
    void Collect();
    // The presentation time of the k-th picture the copy shows (display order, counted from
    // the clip's first picture); false while the timeline has not given it.
    bool ShownTime(uint64_t k, int64_t* time_us) const;
    // Whether a packet after the front one is a picture the copy shows at or before its end
    // (then the front one, past the end, is a reference it needs).
    bool NeededLater() const;
    void Drop();  // the front packet is left out

    void* timeline_ = nullptr;
    const void* index_;
    int32_t slot_;
    int64_t end_us_;
    LeadingPictures leading_;
    std::deque<Pending> pending_;  // decode order; front is packet number first_pending_
    uint64_t first_pending_ = 0;
    uint64_t written_ = 0;
    uint64_t fed_ = 0;  // video records fed, damaged ones included
    uint64_t left_out_ = 0;
    // Presentation times of the pictures shown, in display order, from picture number
    // first_shown_ on: kept until the packet written kReorderDepth places on has taken its
    // decoding time. Counted by pictures shown, not by display number: the slots of lost or
    // damaged frames have numbers but no picture, and no packet.
    std::deque<int64_t> shown_times_;
    uint64_t first_shown_ = 0;
    bool finished_ = false;
    // A picture shown after the end has its time: every picture at or before it has one.
    bool passed_end_ = false;
    bool ended_ = false;
    const uint32_t depth_ = kReorderDepth;
    int64_t origin_us_ = -1;          // time of the clip's first picture
    int64_t last_dts_ = INT64_MIN;
};

}  // namespace wz::tool
