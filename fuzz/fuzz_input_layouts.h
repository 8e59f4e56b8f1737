// How the decoder fuzz targets read their input, shared with the seed writer that makes
// inputs in the same layout.
//
// Video targets: byte 0 picks the picture size (kVideoSizes, modulo its count), byte 1 is
// the decoder hint (H.264 variant, MPEG-4 bit-rate hint in kbit/s), then frames follow, each
// behind a 16-bit little-endian length; a length running past the input takes what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wz::fuzz {

struct VideoSize {
    int32_t width;
    int32_t height;
};

// Sizes the engine can hand a decoder: common ones, one not a multiple of 16, an odd one,
// the smallest, one past the H.264 decoder's width limit (it must refuse it), and long thin
// ones beyond both of its limits (the engine passes any size a stream announces).
inline constexpr VideoSize kVideoSizes[] = {
    {352, 288}, {176, 144}, {704, 576}, {64, 48},   {100, 60},
    {161, 121}, {16, 16},   {2561, 16}, {8192, 16}, {16, 4096},
};
inline constexpr uint8_t kVideoSizeCount = sizeof kVideoSizes / sizeof kVideoSizes[0];

// Splits the frame part of a video input into its frames, one per call.
class FrameReader {
  public:
    explicit FrameReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // False once no bytes are left.
    bool Next(std::span<const uint8_t>* frame) {
        if (bytes_.size() < 2) return false;
        size_t length = size_t{bytes_[0]} | size_t{bytes_[1]} << 8;
        bytes_ = bytes_.subspan(2);
        if (length > bytes_.size()) length = bytes_.size();
        *frame = bytes_.first(length);
        bytes_ = bytes_.subspan(length);
        return true;
    }

  private:
    std::span<const uint8_t> bytes_;
};

}  // namespace wz::fuzz
