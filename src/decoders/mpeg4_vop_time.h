// The clock fields in the headers of an MPEG-4 Part 2 frame: the layer's ticks per second
// (VOL), the group's time code (GOV) and the VOP's own time, read before decoding it.
// Header-only, as mpeg4_vop_type.h: the timeline reads them to place lost frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/mpeg4_vol_header.h"
#include "decoders/mpeg4_vop_type.h"
#include "parsing/bit_reader.h"

namespace wz::decoders {

// What the headers ahead of a frame's first VOP say about its time.
struct VopClockFields {
    bool vol = false;              // a rectangular VOL header was read up to its time fields
    uint32_t time_resolution = 0;  // its ticks per second (0: none given)
    uint32_t fixed_increment = 0;  // its fixed ticks per VOP; 0 when not fixed
    bool gov = false;              // a GOV header was read
    uint32_t gov_seconds = 0;      // its time code, in seconds
    VopType type = VopType::None;
    // The VOP's time, when the header reaches it (needs the layer's resolution): seconds
    // past the local time base, and ticks past that second.
    bool timed = false;
    uint32_t modulo_seconds = 0;
    uint32_t increment = 0;
};

namespace vop_clock_detail {

constexpr uint8_t kVopStartCode = 0xB6;
constexpr uint8_t kGovStartCode = 0xB3;
// More whole seconds than this since the last reference is not a camera's stream: damage.
constexpr uint32_t kMostModuloSeconds = 60;

inline void ReadGov(std::span<const uint8_t> after, VopClockFields* out) {
    parsing::BitReader bits(after);
    const uint32_t hours = bits.Bits(5);
    const uint32_t minutes = bits.Bits(6);
    bits.Skip(1);  // marker
    const uint32_t seconds = bits.Bits(6);
    if (bits.failed() || minutes >= 60 || seconds >= 60) return;
    out->gov = true;
    out->gov_seconds = (hours * 60 + minutes) * 60 + seconds;
}

inline void ReadVop(std::span<const uint8_t> after, uint32_t resolution, VopClockFields* out) {
    parsing::BitReader bits(after);
    out->type = static_cast<VopType>(bits.Bits(2));
    if (bits.failed()) {
        out->type = VopType::None;
        return;
    }
    if (resolution == 0) return;
    uint32_t seconds = 0;
    while (bits.Bit()) {
        if (++seconds > kMostModuloSeconds || bits.failed()) return;
    }
    if (!bits.Bit()) return;  // marker
    const uint32_t increment = bits.Bits(VopTimeIncrementBits(resolution));
    if (!bits.Bit() || bits.failed() || increment >= resolution) return;  // marker
    out->timed = true;
    out->modulo_seconds = seconds;
    out->increment = increment;
}

}  // namespace vop_clock_detail

// Reads the VOL, GOV and VOP headers in [data, data + size) up to the first VOP, as
// ReadVopType looks for it: within the first 4096 bytes. resolution is the ticks per second
// of the layer in force when the payload carries no VOL of its own.
inline VopClockFields ReadVopClock(const uint8_t* data, size_t size, uint32_t resolution) {
    using namespace vop_clock_detail;
    constexpr size_t kVopSearchLimit = 4096;
    VopClockFields out;
    if (data == nullptr) return out;
    const size_t end = size < kVopSearchLimit ? size : kVopSearchLimit;
    const std::span<const uint8_t> all(data, size);
    // As ReadVopType: a start code counts when its next byte lies within the limit too.
    for (size_t i = 0; i + 5 <= end; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t code = data[i + 3];
        const std::span<const uint8_t> after = all.subspan(i + 4);
        if ((code & 0xF0) == 0x20) {
            const VolHeader vol = ReadVolHeader(after);
            // The clock fields come before the size: a layer read up to the size has them.
            if (vol.shape == VolShape::Rectangular && vol.time_resolution != 0) {
                out.vol = true;
                out.time_resolution = vol.time_resolution;
                out.fixed_increment = vol.fixed_increment;
                resolution = vol.time_resolution;
            }
        } else if (code == kGovStartCode) {
            ReadGov(after, &out);
        } else if (code == kVopStartCode) {
            ReadVop(after, resolution, &out);
            return out;
        }
    }
    return out;
}

}  // namespace wz::decoders
