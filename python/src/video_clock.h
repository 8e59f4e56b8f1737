// Where each video record of a stream sits on the stream's timeline: the key frame of the
// index whose group it belongs to and its place in the group. Records are fed in stream
// order from a key frame's offset (or from the start); valid key frames are met in the
// index's order, so the n-th key frame met after the first one is its slot + n.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

namespace wzpy {

struct TimelinePlace {
    uint32_t slot = 0;  // key frame in the index
    uint32_t n = 0;     // pictures after it, in decode order (display order without B frames)
};

struct PictureTime {
    int64_t time_us = 0;
    int64_t date_us = 0;
};

class VideoClock {
  public:
    // `index` and `keys` (its key frames) must outlive the clock; `first_slot` is the slot
    // of the first key frame fed.
    VideoClock(const void* index, const std::vector<WZIX_KEY_FRAME>* keys, uint32_t first_slot)
        : index_(index), keys_(keys), next_slot_(first_slot) {}

    // Every record, in stream order. The place of a valid video record after the first key
    // frame; nullopt for anything else.
    std::optional<TimelinePlace> Add(const WZ_FRAME_INFO& r);
    // The place of the last video record added, if any.
    const std::optional<TimelinePlace>& last() const { return last_; }

    // Time and date of a place; nullopt when the index does not know its key frame.
    std::optional<PictureTime> TimeOf(const TimelinePlace& place) const;
    // Frames per second of the place's group (25 when unknown).
    uint32_t FrameRateOf(const TimelinePlace& place) const;

  private:
    const void* index_;
    const std::vector<WZIX_KEY_FRAME>* keys_;
    uint32_t next_slot_;
    std::optional<TimelinePlace> last_;
};

}  // namespace wzpy
