// The library's key-frame index of a whole mapped stream file, for the commands that seek:
// snapshot, play, convert and extract with --from/--to, index and probe --stats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <wzdecode/wzindex.h>

#include "stream_reader.h"
#include "time_argument.h"

namespace wz::tool {

class StreamIndex {
  public:
    StreamIndex() = default;
    ~StreamIndex();
    StreamIndex(const StreamIndex&) = delete;
    StreamIndex& operator=(const StreamIndex&) = delete;

    // Feeds the whole mapped file to a new index and finishes it. false with a message when
    // the index cannot be made or the file holds no video key frame.
    bool Build(const InputFile& file, const ProgressFn& progress, std::string* error);

    const void* handle() const { return index_; }
    uint32_t count() const { return WZIX_Count(index_); }
    WZIX_KEY_FRAME Get(uint32_t slot) const;
    // Time and date of the n-th picture (display order) after key frame slot.
    int64_t PictureTime(uint32_t slot, uint32_t n, int64_t* date_us = nullptr) const;
    // The span: the last picture's time plus one frame period.
    int64_t Duration() const;
    // The last picture's time (Duration less the last group's frame period).
    int64_t LastPictureTime() const;
    std::optional<int64_t> FirstDate() const;
    std::optional<int64_t> LastDate() const;

    // A time or date argument as a presentation time (microseconds): a date lies in the
    // group of the key frame dated at or before it, as far after that key frame as it is
    // after its date. nullopt for a date before the first key frame's.
    std::optional<int64_t> TimeOf(const TimeArgument& a) const;
    // Key frame at or before a presentation time (the first for a time before it).
    uint32_t SlotAt(int64_t time_us) const;

  private:
    void* index_ = nullptr;
};

}  // namespace wz::tool
