// The key-frame index of a stream: fed chunks like a parser handle, it keeps every valid
// video key frame with its absolute byte offset and its place on the timeline.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <wzdecode/wzindex.h>

#include "indexing/timeline.h"
#include "parsing/format_front_end.h"

namespace wz::indexing {

class KeyFrameIndex {
  public:
    // Null when the parser's buffer cannot be allocated.
    static std::unique_ptr<KeyFrameIndex> Create();

    // As WZSP_InputData: 0 taken, -1 for no data or a chunk dropped before a format is known.
    int Input(uint8_t* data, uint32_t length);
    void Finish();
    // As good as new, keeping the parser's buffer (for the fuzz target, which runs many
    // streams through one index).
    void Reset();

    const std::vector<WZIX_KEY_FRAME>& keys() const { return keys_; }
    bool has_pictures() const { return has_pictures_; }
    const WZIX_PICTURE& first_picture() const { return first_; }
    // The last picture counted so far in display order (meaningful with has_pictures()).
    WZIX_PICTURE last_picture() const;

    int32_t FindTime(int64_t time_us) const;
    int32_t FindDate(int64_t date_us) const;
    // Time and date of the n-th picture after key frame slot in display order.
    bool PictureTime(uint32_t slot, uint32_t n, int64_t* time_us, int64_t* date_us) const;

  private:
    explicit KeyFrameIndex(std::unique_ptr<parsing::FormatFrontEnd> parser);
    void TakeRecords(const uint8_t* data, uint32_t length, uint64_t chunk_offset,
                     uint32_t held_before);
    void Collect();

    std::unique_ptr<parsing::FormatFrontEnd> parser_;
    Timeline timeline_;
    std::vector<WZIX_KEY_FRAME> keys_;
    uint64_t fed_ = 0;           // bytes given to Input so far
    uint32_t last_key_number_ = 0;  // display number of keys_.back()
    bool has_pictures_ = false;
    bool finished_ = false;  // Finish closed the last group; more input reopens it
    WZIX_PICTURE first_{};
};

}  // namespace wz::indexing
