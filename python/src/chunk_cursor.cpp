// The next chunk of a source.
#include "chunk_cursor.h"

namespace wzpy {

ChunkCursor::ChunkCursor(std::shared_ptr<ByteSource> source, uint64_t from, size_t chunk)
    : source_(std::move(source)), buffer_(chunk), next_(from) {}

bool ChunkCursor::Next() {
    offset_ = next_;
    filled_ = source_->ReadAt(next_, buffer_.data(), buffer_.size());
    next_ += filled_;
    return filled_ > 0;
}

}  // namespace wzpy
