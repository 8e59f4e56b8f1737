// The display time of each MPEG-4 Part 2 VOP, from its own headers: the layer's ticks per
// second (VOL), the group's time code (GOV) and each VOP's seconds past its local time base
// and ticks past that second. Fed every valid VOP in decode order; lost frames leave gaps in
// these times, which is how the timeline places them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace wz::indexing {

class Mpeg4VopClock {
  public:
    struct Stamp {
        bool b = false;                // a B-VOP
        bool read = false;             // the VOP header was found (b is its word)
        std::optional<int64_t> ticks;  // the VOP's time; none when it cannot be read
    };

    // Reads one valid VOP's headers; frame_rate is its key frame's record's (frames per
    // second).
    Stamp Read(const uint8_t* payload, size_t size, uint32_t frame_rate);
    // One frame period in ticks, learnt from the stream; 0 while unknown.
    int64_t period() const;
    void Reset() { *this = Mpeg4VopClock(); }

  private:
    uint32_t resolution_ = 0;  // ticks per second; 0 until a VOL gave it
    uint32_t fixed_increment_ = 0;
    uint32_t frame_rate_ = 0;  // of the last VOP's key frame, from its record
    // Local time bases in whole seconds, as a decoder keeps them: base_ that of the latest
    // reference VOP in decode order, older_base_ the one before it (B-VOPs count from it).
    int64_t base_ = 0;
    int64_t older_base_ = 0;
    std::optional<int64_t> latest_reference_;  // times of the two latest references
    std::optional<int64_t> older_reference_;
    std::optional<int64_t> last_;  // the time of the previous VOP read, in decode order
    int64_t smallest_step_ = 0;    // between VOPs next in decode order; 0 while none
};

}  // namespace wz::indexing
