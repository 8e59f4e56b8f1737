// Copying a picture out of the library's callback into memory that pictures reuse: a loop
// that drops each picture before the next one copies into pages already mapped and warm,
// instead of fresh ones the kernel must fault in and clear.
#include "picture.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace wzpy {

namespace {

constexpr size_t kPoolBuffers = 16;  // a few pictures in flight in each of a few threads

class BufferPool {
  public:
    // A buffer of exactly `capacity` bytes whose bytes from `zeroed_from` on are 0.
    uint8_t* Take(size_t capacity, size_t zeroed_from) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (size_t i = 0; i < free_.size(); ++i) {
                if (free_[i].capacity != capacity) continue;
                uint8_t* buffer = free_[i].buffer;
                free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
                return buffer;  // its slack was never written
            }
        }
        auto* buffer = new (std::nothrow) uint8_t[capacity];
        if (buffer) std::memset(buffer + zeroed_from, 0, capacity - zeroed_from);
        return buffer;
    }

    void Give(uint8_t* buffer, size_t capacity) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (free_.size() < kPoolBuffers) {
                free_.push_back({buffer, capacity});
                return;
            }
        }
        delete[] buffer;
    }

  private:
    struct Entry {
        uint8_t* buffer;
        size_t capacity;
    };
    std::mutex lock_;
    std::vector<Entry> free_;  // guarded by lock_
};

// Never destroyed: pictures may outlive static destruction at interpreter exit.
BufferPool& Pool() {
    static BufferPool* pool = new BufferPool;
    return *pool;
}

}  // namespace

void PictureBufferReturn::operator()(uint8_t* buffer) const {
    if (buffer) Pool().Give(buffer, capacity);
}

std::unique_ptr<PictureData> CopyPicture(const uint8_t* i420, uint32_t width, uint32_t height) {
    auto picture = std::unique_ptr<PictureData>(new (std::nothrow) PictureData);
    if (!picture) return nullptr;
    picture->width = width;
    picture->height = height;
    // Zeroed slack behind the planes: for odd sizes libswscale reads a rounded-up chroma row
    // and line beyond the library's width / 2 x height / 2 planes.
    const size_t bytes = picture->Bytes();
    const size_t capacity = bytes + width + height + 64;
    picture->i420 = PictureBuffer(Pool().Take(capacity, bytes), PictureBufferReturn{capacity});
    if (!picture->i420) return nullptr;
    std::memcpy(picture->i420.get(), i420, bytes);
    return picture;
}

}  // namespace wzpy
