// pictures(): the decoded pictures of a stream in a range of times or dates, every step-th.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <deque>
#include <optional>

#include "stream_decoder.h"
#include "stream_state.h"

namespace wzpy {

struct PictureRange {
    std::optional<int64_t> start_us, end_us;  // times; or dates with by_date
    bool by_date = false;
    uint32_t step = 1;
};

class PictureIterator {
  public:
    // Decodes from the key frame at or before the range's start.
    PictureIterator(Stream stream, PictureRange range);

    // The next picture in range, or nullopt at the end.
    std::optional<DecodedPicture> NextDecoded();
    pybind11::object Next();

  private:
    bool Keep(const PictureData& p);

    PictureRange range_;
    StreamDecoder decoder_;
    std::deque<DecodedPicture> ready_;
    std::deque<SoundData> sound_;
    uint64_t counted_ = 0;
    bool done_ = false;
    bool busy_ = false;  // guarded by the GIL
};

}  // namespace wzpy
