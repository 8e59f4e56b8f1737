// The MPEG-4 Part 2 video object layer (VOL) header: the one walk through its fields that the
// decoders and the tool's muxer read, and the picture size checks of the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wz::decoders {

enum class VolShape {
    CutShort,     // the bytes end before the shape, or (rectangular) before the size
    Rectangular,  // width and height are read
    Other,        // binary, binary-only or greyscale: not read beyond the shape
};

// What a VOL header says, as far as its bytes reach.
struct VolHeader {
    VolShape shape = VolShape::CutShort;
    uint32_t width = 0;  // rectangular layers only, as are the fields below
    uint32_t height = 0;
    // The width's first bit, counted from the first bit after the start code; the height's
    // first bit is 14 bits on, behind the marker.
    size_t size_position = 0;
    uint32_t time_resolution = 0;  // vop_time_increment_resolution, ticks per second
    uint32_t fixed_increment = 0;  // fixed_vop_time_increment in ticks; 0 when not fixed
    bool interlaced = false;
    bool complete = false;  // the bytes reach the interlaced flag
};

// Reads the VOL header whose bytes follow its start code (00 00 01 20 to 2F).
VolHeader ReadVolHeader(std::span<const uint8_t> after_start_code);

struct VolSize {
    int32_t width;
    int32_t height;
};

// Finds the first video object layer header (start code 00 00 01 20 to 2F) in the payload
// and reads its rectangular picture size. False when there is none, or when it is cut short
// or not rectangular.
bool FindVolSize(const uint8_t* payload, int32_t length, VolSize* size);

// True when every video object layer header in the payload that is complete up to its shape
// is rectangular, and announces width x height when complete up to its size. A payload
// without one fits. xvidcore takes every VOL of a payload and keeps its shape for the
// pictures after it; it cannot decode other shapes and reads out of bounds on them.
bool VolHeadersFit(const uint8_t* payload, int32_t length, int32_t width, int32_t height);

}  // namespace wz::decoders
