// Sequential reading of a byte source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "byte_source.h"

namespace wzpy {

// Reads a source front to back in chunks of at most `chunk` bytes into one reused buffer.
class ChunkCursor {
  public:
    ChunkCursor(std::shared_ptr<ByteSource> source, uint64_t from, size_t chunk);
    // The next chunk, or false at the end. The bytes stay valid until the next call.
    bool Next();
    uint8_t* data() { return buffer_.data(); }
    size_t size() const { return filled_; }
    uint64_t offset() const { return offset_; }  // of data()[0] in the source

  private:
    std::shared_ptr<ByteSource> source_;
    std::vector<uint8_t> buffer_;
    size_t filled_ = 0;
    uint64_t offset_ = 0;
    uint64_t next_ = 0;
};

}  // namespace wzpy
