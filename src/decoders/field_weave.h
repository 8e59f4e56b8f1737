// Weaving one field picture into an I420 frame of twice its height.
#pragma once

#include <cstdint>

namespace wz::decoders {

// The source is a field of width w and height f laid out at the plane addresses of a
// w x h picture buffer (Y at field, U at field + w * h, V at field + w * h * 5 / 4, rows
// packed); h is 2f. The destination frame is w x 2f, I420, rows packed. parity 0 fills the
// even lines, 1 the odd lines.
void WeaveField(const uint8_t* field, int32_t w, int32_t f, int32_t parity, uint8_t* frame);

}  // namespace wz::decoders
