// Signature scan of the format front end.
#include "parsing/format_scan.h"

#include "parsing/picture_limits.h"
#include "parsing/std_stream_base.h"

namespace wz::parsing {
namespace {

// A new-stream key frame header whose rate, width and height bytes (offsets 5 to 7) give
// 1-100 fps and at least 160x120 pixels, at most the largest picture.
bool IsPlausibleKeyHeader(const uint8_t* start) {
    const uint32_t rate = start[5] & 0x1F;
    const uint32_t width = uint32_t{start[6]} * 8;
    const uint32_t height = uint32_t{start[7]} * 8;
    return rate >= 1 && rate <= 100 && width >= 160 && width <= kMaxPictureWidth &&
           height >= 120 && height <= kMaxPictureHeight;
}

// The 24th header byte is the low 8 bits of the sum of the 23 bytes before it.
bool HasHeaderChecksum(const uint8_t* start) {
    uint32_t sum = 0;
    for (int i = 0; i < 23; ++i) sum += start[i];
    return (sum & 0xFF) == start[23];
}

}  // namespace

FormatSignatures ScanForSignatures(const uint8_t* data, uint32_t length) {
    FormatSignatures found;
    uint32_t window = 0xFFFFFFFF;
    for (uint32_t i = 0; i < length; ++i) {
        window = window << 8 | data[i];
        const uint32_t after = length - 1 - i;  // bytes of the chunk behind this one
        // The window's first byte: every signature has four real bytes, so i >= 3 on a hit.
        const auto start = [&] { return data + (i - 3); };
        bool qualified = false;
        if ((window >> 8) == 1) {
            switch (static_cast<uint8_t>(window)) {
                case 0xFD:
                case 0xFB:
                    qualified = after >= 12 && IsPlausibleKeyHeader(start());
                    found.new_video |= qualified;
                    break;
                case 0xFC:
                case 0xFA:
                case 0xFE:
                    qualified = after >= 12;
                    found.new_video |= qualified;
                    break;
                case 0xF0:
                    qualified = true;
                    found.new_audio = true;
                    break;
                default:
                    break;
            }
        } else if (window == kStdMagic || window == kAvsMagic) {
            qualified = after >= 20 && HasHeaderChecksum(start());
            if (qualified) (window == kStdMagic ? found.standard : found.avs) = true;
        }
        if (qualified && i + 1 > kScanEarlyStop) break;
    }
    return found;
}

}  // namespace wz::parsing
