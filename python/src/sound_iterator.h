// sound(): the decoded sound blocks of a stream between two times.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <deque>
#include <optional>

#include "stream_decoder.h"
#include "stream_state.h"

namespace wzpy {

class SoundIterator {
  public:
    // Decodes from the key frame at or before start_us.
    SoundIterator(Stream stream, std::optional<int64_t> start_us, std::optional<int64_t> end_us);

    pybind11::object Next();

  private:
    std::optional<int64_t> start_us_, end_us_;
    StreamDecoder decoder_;
    std::deque<DecodedPicture> pictures_;
    std::deque<SoundData> ready_;
    bool done_ = false;
    bool busy_ = false;  // guarded by the GIL
};

}  // namespace wzpy
