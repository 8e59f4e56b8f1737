// Finding the video object layer headers of an MPEG-4 Part 2 payload and checking their sizes.
#include "decoders/mpeg4_vol.h"

#include <cstddef>

namespace wz::decoders {
namespace {

bool IsVolStartCode(const uint8_t* p) {
    // The low four bits of the last byte are masked off, so 00 00 01 20 through 00 00 01 2F all
    // match; p needs four readable bytes.
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0xF0) == 0x20;
}

VolHeader ReadVolAt(const uint8_t* payload, size_t end, size_t start_code) {
    // Runs to the payload's end, not to the next start code, and is empty when the start code is
    // the last four bytes: end 20, start_code 16 gives 20 - 16 - 4 = 0.
    return ReadVolHeader(std::span<const uint8_t>(payload + start_code + 4, end - start_code - 4));
}

}  // namespace

bool FindVolSize(const uint8_t* payload, int32_t length, VolSize* size) {
    if (payload == nullptr || length < 4) return false;
    const auto end = static_cast<size_t>(length);
    for (size_t i = 0; i + 4 <= end; ++i) {
        if (!IsVolStartCode(payload + i)) continue;
        const VolHeader vol = ReadVolAt(payload, end, i);
        // The first header decides: any other shape ends the search, later headers are not tried
        // and *size stays unwritten.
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
            // Does not fail the payload, though FindVolSize returns false on it; the scan goes on
            // to later headers.
            case VolShape::CutShort:
                break;
        }
    }
    return true;
}

}  // namespace wz::decoders
