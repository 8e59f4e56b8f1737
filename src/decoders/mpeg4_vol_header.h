// The fields of an MPEG-4 Part 2 video object layer (VOL) header, read in their order: the one
// walk through them that the decoders, the tool's muxer and the timeline's VOP clock use.
// Header only, so that the timeline reads the layer's clock without linking a decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "parsing/bit_reader.h"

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

// Bits of a VOP time increment (and of the fixed increment) for a layer of this many ticks
// per second: enough for resolution - 1, at least 1, at most 16.
inline int VopTimeIncrementBits(uint32_t resolution) {
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    return bits;
}

// Reads the VOL header whose bytes follow its start code (00 00 01 20 to 2F).
inline VolHeader ReadVolHeader(std::span<const uint8_t> after_start_code) {
    constexpr uint32_t kShapeRectangular = 0;
    constexpr uint32_t kAspectExtended = 15;
    constexpr int kVbvParameterBits = 15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1;
    parsing::BitReader bits(after_start_code);
    VolHeader vol;
    bits.Skip(1);          // random_accessible_vol
    bits.Skip(8);          // video_object_type_indication
    if (bits.Bit()) {      // is_object_layer_identifier
        bits.Skip(4 + 3);  // verid, priority
    }
    if (bits.Bits(4) == kAspectExtended) bits.Skip(16);  // par width and height
    if (bits.Bit()) {                                    // vol_control_parameters
        bits.Skip(2 + 1);                                // chroma_format, low_delay
        if (bits.Bit()) bits.Skip(kVbvParameterBits);
    }
    const uint32_t shape = bits.Bits(2);
    if (bits.failed()) return vol;
    // Only a rectangular layer is read on, to its size and its scan.
    if (shape != kShapeRectangular) {
        vol.shape = VolShape::Other;
        return vol;
    }
    bits.Skip(1);  // marker
    vol.time_resolution = bits.Bits(16);
    bits.Skip(1);  // marker
    if (bits.Bit()) vol.fixed_increment = bits.Bits(VopTimeIncrementBits(vol.time_resolution));
    bits.Skip(1);  // marker
    vol.size_position = bits.position();
    vol.width = bits.Bits(13);
    bits.Skip(1);  // marker
    vol.height = bits.Bits(13);
    if (bits.failed()) return vol;
    vol.shape = VolShape::Rectangular;
    bits.Skip(1);  // marker
    vol.interlaced = bits.Bit();
    vol.complete = !bits.failed();
    return vol;
}

}  // namespace wz::decoders
