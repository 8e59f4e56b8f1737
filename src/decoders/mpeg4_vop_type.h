// The coding type of an MPEG-4 Part 2 frame, read from its VOP header before decoding it.
// Header-only: the MPEG-4 decoder and the timeline's display order both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wz::decoders {

enum class VopType { I = 0, P = 1, B = 2, S = 3, None = 4 };

// The type of the first VOP in [data, data + size), or None when no VOP header is there.
// The VOS and VOL headers of a key frame come first and are short, so the VOP start code
// 00 00 01 B6 is not looked for past the first 4096 bytes: a payload without one near its
// start costs no scan of its whole length.
inline VopType ReadVopType(const uint8_t* data, size_t size) {
    static constexpr uint8_t kVopStart[] = {0x00, 0x00, 0x01, 0xB6};
    constexpr size_t kVopSearchLimit = 4096;
    const uint8_t* p = data;
    const uint8_t* const end = data + (size < kVopSearchLimit ? size : kVopSearchLimit);
    while (end - p >= 5) {
        const void* hit = std::memchr(p, 0x00, static_cast<size_t>(end - p) - 4);
        if (hit == nullptr) break;
        p = static_cast<const uint8_t*>(hit);
        if (std::memcmp(p, kVopStart, sizeof kVopStart) == 0) {
            return static_cast<VopType>(p[4] >> 6);
        }
        ++p;
    }
    return VopType::None;
}

}  // namespace wz::decoders
