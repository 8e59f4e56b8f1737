// The MPEG-4 Part 2 video object layer (VOL) header (its walk: mpeg4_vol_header.h), and the
// picture size checks of the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/mpeg4_vol_header.h"

namespace wz::decoders {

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
