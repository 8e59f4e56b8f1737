// The fields of an MPEG-4 Part 2 video object layer header, read in their order.
#include "decoders/mpeg4_vol.h"

#include <cstddef>

#include "parsing/bit_reader.h"

namespace wz::decoders {
namespace {

using parsing::BitReader;

// Walks a VOL header bit by bit and uses the result for two payload questions: what size the first
// header gives, and whether the headers agree with an expected size. Both callers scan byte by
// byte for a start code and hand the bytes behind it to the one header reader. The shape it
// returns tells them how far the fields can be relied on.
constexpr uint32_t kShapeRectangular = 0;
constexpr uint32_t kAspectExtended = 15;
constexpr int kVbvParameterBits = 15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1;

// For example, resolution 25 gives 5 bits, since 16 < 25 <= 32 and the largest increment is 24.
// Resolutions 0 and 1 give 1, and the cap stops at 16.
int BitsFor(uint32_t resolution) {
    // Bits of a time increment: enough for resolution - 1, at least 1.
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    return bits;
}

// Reads four bytes, so the caller must have at least four left at p.
bool IsVolStartCode(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0xF0) == 0x20;
}

// Needs start_code + 4 <= end; when they are equal the span is empty, not negative in length.
VolHeader ReadVolAt(const uint8_t* payload, size_t end, size_t start_code) {
    return ReadVolHeader(std::span<const uint8_t>(payload + start_code + 4, end - start_code - 4));
}

}  // namespace

VolHeader ReadVolHeader(std::span<const uint8_t> after_start_code) {
    BitReader bits(after_start_code);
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
    // Checked before the shape is judged, so a header that ends early stays CutShort.
    if (bits.failed()) return vol;
    // Only a rectangular layer is read on, to its size and its scan.
    if (shape != kShapeRectangular) {
        vol.shape = VolShape::Other;
        return vol;
    }
    bits.Skip(1);  // marker
    vol.time_resolution = bits.Bits(16);
    bits.Skip(1);  // marker
    if (bits.Bit()) vol.fixed_increment = bits.Bits(BitsFor(vol.time_resolution));
    bits.Skip(1);  // marker
    vol.size_position = bits.position();
    vol.width = bits.Bits(13);
    bits.Skip(1);  // marker
    vol.height = bits.Bits(13);
    // Width and height may already hold partial values here, so callers must look at the shape
    // first.
    if (bits.failed()) return vol;
    vol.shape = VolShape::Rectangular;
    bits.Skip(1);  // marker
    vol.interlaced = bits.Bit();
    // Running out after the size leaves the shape Rectangular and clears only this flag.
    vol.complete = !bits.failed();
    return vol;
}

bool FindVolSize(const uint8_t* payload, int32_t length, VolSize* size) {
    if (payload == nullptr || length < 4) return false;
    const auto end = static_cast<size_t>(length);
    for (size_t i = 0; i + 4 <= end; ++i) {
        if (!IsVolStartCode(payload + i)) continue;
        const VolHeader vol = ReadVolAt(payload, end, i);
        // The first start code decides; a later, readable header is not tried.
        if (vol.shape != VolShape::Rectangular) return false;
        size->width = static_cast<int32_t>(vol.width);
        size->height = static_cast<int32_t>(vol.height);
        return true;
    }
    return false;
}

bool VolHeadersFit(const uint8_t* payload, int32_t length, int32_t width, int32_t height) {
    if (payload == nullptr || length < 4) return true;
    const auto end = static_cast<size_t>(length);
    for (size_t i = 0; i + 4 <= end; ++i) {
        if (!IsVolStartCode(payload + i)) continue;
        const VolHeader vol = ReadVolAt(payload, end, i);
        switch (vol.shape) {
            case VolShape::Other:
                return false;
            case VolShape::Rectangular:
                if (static_cast<int32_t>(vol.width) != width ||
                    static_cast<int32_t>(vol.height) != height)
                    return false;
                break;
            // Without a full size there is nothing to compare, so the scan goes on to later
            // headers.
            case VolShape::CutShort:
                break;
        }
    }
    return true;
}

}  // namespace wz::decoders
