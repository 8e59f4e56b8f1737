// records(): the records of a stream in stream order, each video record with the time the
// timeline gives its picture.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <deque>
#include <optional>

#include "handles.h"
#include "record.h"
#include "stream_state.h"

namespace wzpy {

// The timeline puts pictures in display order a few records late, so records wait in
// pending_ until their times are known.
class RecordIterator {
  public:
    explicit RecordIterator(Stream stream);

    pybind11::object Next();

  private:
    struct Pending {
        RecordData record;
        std::optional<uint32_t> decode_number;  // a video record on the timeline
    };

    void Fill();
    void TakeTimes();
    // Moves the records whose times are known (all of them at the end) to ready_.
    void Release(bool all);

    Stream stream_;
    ParserHandle parser_;
    TimelineHandle timeline_;
    uint64_t offset_ = 0;
    uint32_t video_records_ = 0;  // valid video records so far: the timeline's decode numbers
    bool key_seen_ = false;
    bool done_ = false;
    bool busy_ = false;  // guarded by the GIL
    std::deque<Pending> pending_;
    // Times by decode number from times_base_ on, as the timeline gives them.
    std::deque<std::optional<int64_t>> times_;
    uint32_t times_base_ = 0;
    std::deque<RecordData> ready_;
};

}  // namespace wzpy
