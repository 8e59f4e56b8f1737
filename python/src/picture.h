// A decoded picture handed to Python: its own copy of the I420 bytes (made once, in the
// library's callback), its size and, when known, its place on the stream's timeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace wzpy {

// Gives a picture's memory back to the pool of recently freed picture buffers.
struct PictureBufferReturn {
    size_t capacity = 0;
    void operator()(uint8_t* buffer) const;
};
using PictureBuffer = std::unique_ptr<uint8_t[], PictureBufferReturn>;

struct PictureData {
    uint32_t width = 0, height = 0;
    PictureBuffer i420;  // width * height * 3 / 2 bytes, then zeroed slack
    std::optional<int64_t> time_us, date_us;

    size_t Bytes() const { return size_t{width} * height * 3 / 2; }
};

// A copy of a delivered picture; nullptr when it cannot be allocated. Thread-safe.
std::unique_ptr<PictureData> CopyPicture(const uint8_t* i420, uint32_t width, uint32_t height);

}  // namespace wzpy
