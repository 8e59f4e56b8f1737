// The key-frame index of a stream: fed chunks like a parser handle, it keeps every valid
// video key frame with its absolute byte offset and its place on the timeline.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <wzdecode/wzindex.h>

#include "indexing/leading_bytes.h"
#include "indexing/timeline.h"
#include "parsing/format_front_end.h"

namespace wz::indexing {

class KeyFrameIndex {
  public:
    // Null when the parser's buffer cannot be allocated.
    static std::unique_ptr<KeyFrameIndex> Create();

    // 0 taken (or held until the format is recognised), -1 for no data, or for held bytes
    // given up: more than LeadingBytes::kLimit of them without a recognisable format.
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
    // Hands a chunk to the parser and takes the records it gives.
    int Parse(uint8_t* data, uint32_t length, uint64_t chunk_offset);
    // The held leading bytes to the parser as one chunk.
    int ParseLeadingBytes();
    void TakeRecords(const uint8_t* data, uint32_t length, uint64_t chunk_offset,
                     uint32_t held_before);
    void Collect();
    void CloseGroup(uint32_t pictures);

    std::unique_ptr<parsing::FormatFrontEnd> parser_;
    Timeline timeline_;
    std::vector<WZIX_KEY_FRAME> keys_;
    // Pictures of each key frame's group, uncapped (keys_ stores WZIX_GROUP_LONG from 65535
    // on); the last is 0 while its group is open.
    std::vector<uint32_t> group_counts_;
    LeadingBytes leading_;
    bool format_known_ = false;  // the leading bytes went to the parser
    uint64_t leading_offset_ = 0;  // of the first leading byte held
    uint64_t fed_ = 0;           // bytes given to Input so far
    uint32_t last_key_number_ = 0;  // display number of keys_.back()
    bool has_pictures_ = false;
    bool finished_ = false;  // Finish closed the last group; more input reopens it
    WZIX_PICTURE first_{};
};

}  // namespace wz::indexing
