// How the decoder fuzz targets read their input, shared with the seed writer that makes
// inputs in the same layout.
//
// Video targets: byte 0 picks the picture size (kVideoSizes, modulo its count), byte 1 is
// the decoder hint (H.264 variant, MPEG-4 bit-rate hint in kbit/s), then frames follow, each
// behind a 16-bit little-endian length; a length running past the input takes what is left.
//
// Chunked stream targets (parser, index, playback input): byte 0 holds the target's own
// options, bytes 1-8 a table of chunk lengths, then the stream follows; chunk i is
// (table[i % 8] + 1) << shift bytes, the last one cut to what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The chunk header of a chunked stream target. Without one (an input shorter than the
// header) the options are 0 and every table entry 0xFF.
class ChunkPlan {
  public:
    static constexpr size_t kHeaderBytes = 9;

    // Takes the header off the front of the input when the input holds one.
    ChunkPlan(const uint8_t*& data, size_t& size) {
        if (size < kHeaderBytes) return;
        has_header_ = true;
        options_ = data[0];
        std::memcpy(table_, data + 1, sizeof table_);
        data += kHeaderBytes;
        size -= kHeaderBytes;
    }

    bool has_header() const { return has_header_; }
    uint8_t options() const { return options_; }
    uint8_t entry(size_t chunk_index) const { return table_[chunk_index % 8]; }
    // Bytes of chunk chunk_index, at most left.
    size_t Length(size_t chunk_index, int shift, size_t left) const {
        const size_t length = (size_t{entry(chunk_index)} + 1) << shift;
        return length < left ? length : left;
    }

  private:
    bool has_header_ = false;
    uint8_t options_ = 0;
    uint8_t table_[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

}  // namespace wz::fuzz
