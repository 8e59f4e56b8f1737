// The leading pictures of a copy's first key frame: pictures that follow it in decode order
// but are shown before it (the B pictures of an open group, which refer to pictures before
// the key frame). A copy that starts at that key frame cannot decode them, and the timeline
// started there does not show them: they are left out, and so is the sound that plays
// before the key frame is shown.
#pragma once

#include <cstdint>
#include <queue>
#include <vector>

#include <wzdecode/wzsp.h>

#include "indexing/h264_picture_order.h"

namespace wz::tool {

class LeadingPictures {
  public:
    // Valid video records of one codec in stream order, from the first key frame on.
    // true for a leading picture of the first key frame. Once a picture is known to be
    // shown after the key frame, no later one is leading: the timeline has put the key
    // frame in its place by then.
    bool Add(const WZ_FRAME_INFO& record);

  private:
    bool AddH264(const WZ_FRAME_INFO& record);
    enum class State { kBeforeKey, kOpen, kSettled };
    State state_ = State::kBeforeKey;
    uint32_t encoding_ = 0;
    // H.264: the order counts the timeline holds back for reordering, as it does (a
    // picture leaves when more than kReorderDepth are held, the smallest count first);
    // the key frame's entry is marked. A picture is leading when its count is below the
    // key frame's while the key frame is still held.
    struct Held {
        int64_t poc;
        uint32_t decode_number;
        bool key;
        bool operator>(const Held& o) const {
            return poc != o.poc ? poc > o.poc : decode_number > o.decode_number;
        }
    };
    static constexpr size_t kReorderDepth = 16;
    indexing::H264PictureOrder h264_;
    std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held_;
    int64_t key_poc_ = 0;
    uint32_t decode_number_ = 0;
};

}  // namespace wz::tool
