// Pictures lost without a trace: every format numbers its video frames, so the numbers of
// two valid frames in a row tell how many frames lay between them, damaged or gone.
#pragma once

#include <cstdint>
#include <optional>

#include <wzdecode/wzsp.h>

namespace wz::indexing {

class SequenceGap {
  public:
    // A gap wider than this is not counted (a counter set back or jumping): the timeline's
    // date rule takes over at the next key frame.
    static constexpr uint32_t kMaxCounted = 1024;

    // A valid video record: how many frames its number says were missing before it and
    // since the last one, of which `seen_damaged` reached us as invalid records.
    uint32_t Missing(const WZ_FRAME_INFO& record, uint32_t seen_damaged);
    void Reset() { last_.reset(); }

  private:
    struct Number {
        uint32_t value;
        uint64_t modulus;  // the count wraps here
    };
    static std::optional<Number> Read(const WZ_FRAME_INFO& record);
    std::optional<Number> last_;
};

}  // namespace wz::indexing
