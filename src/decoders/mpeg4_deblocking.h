// When MPEG-4 pictures are deblocked: by picture size and the stream's bit-rate hint.
#pragma once

#include <cstdint>

namespace wz::decoders {

// True when a picture of width x height at this bit-rate hint is to be deblocked: the hint
// is positive and below a threshold proportional to the picture area (655360 for
// 704 x 576). Sizes other than the five standard ones (and their 480/240/128-line
// variants) are never deblocked.
bool Mpeg4DeblockingWanted(int32_t width, int32_t height, int32_t bit_rate_hint);

}  // namespace wz::decoders
