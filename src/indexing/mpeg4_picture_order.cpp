#include "indexing/mpeg4_picture_order.h"

#include <cstring>

namespace wz::indexing {

VopType ReadVopType(const uint8_t* data, size_t size) {
    static constexpr uint8_t kVopStart[] = {0x00, 0x00, 0x01, 0xB6};
    // The VOS and VOL headers of a key frame come first and are short; the VOP header is
    // the first start code 00 00 01 B6.
    // Not looked for past the first bytes: a payload without a VOP header near its start
    // costs no scan of its whole length.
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

}  // namespace wz::indexing
