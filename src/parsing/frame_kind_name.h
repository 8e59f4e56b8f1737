// A record's kind in words, as the tool's listings and the Python records spell it.
#pragma once

#include <cstdint>

#include <wzdecode/wzsp.h>

namespace wz::parsing {

// "video", "audio", "data", or "other" for any other frame type.
inline const char* FrameKindName(uint32_t frame_type) {
    switch (frame_type) {
        case WZ_FRAME_VIDEO:
            return "video";
        case WZ_FRAME_AUDIO:
            return "audio";
        case WZ_FRAME_DATA:
            return "data";
        default:
            return "other";
    }
}

}  // namespace wz::parsing
