// The bytes at the start of a stream, held until they show which format it is: the index
// hands them to its parser as one chunk, so that the format is recognised on the same bytes
// however the stream was cut into chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wz::indexing {

class LeadingBytes {
  public:
    // Held bytes beyond this without a recognisable format are given up.
    static constexpr size_t kLimit = size_t{8} << 20;

    // Appends a chunk; true once the bytes held carry a signature that settles the format
    // (a standard or AVS frame header, a new-format video start code). The new format's
    // audio start code alone does not: the format could still turn out another.
    bool Add(const uint8_t* data, size_t length);
    std::vector<uint8_t>& bytes() { return bytes_; }
    bool over_limit() const { return bytes_.size() > kLimit; }
    void Clear();

  private:
    std::vector<uint8_t> bytes_;
    size_t scanned_ = 0;  // bytes before this were scanned (without the last signature's span)
};

}  // namespace wz::indexing
