// Portable reference kernel of the deblocking filter: the definition the SIMD kernels must
// match, written as plainly as the order of edges allows.
#include <cstddef>
#include <cstdint>

#include "decoders/deblock/deblock_kernels.h"

namespace wz::decoders::deblock {

void DeblockPlaneScalar(const PlaneView& plane) {
    const ptrdiff_t stride = plane.stride;
    // Horizontal edges, top to bottom: each column filtered across rows y - 5 .. y + 4.
    for (int32_t y = kBlockSize; y + kTaps - kTapsBeforeEdge <= plane.height; y += kBlockSize) {
        uint8_t* v0_row = plane.pixels + (y - kTapsBeforeEdge) * stride;
        for (int32_t x = 0; x < plane.width; ++x)
            FilterSegment(v0_row + x, stride, plane.QuantizerAt(x, y));
    }
    // Vertical edges, left to right along each row: columns x - 5 .. x + 4.
    for (int32_t y = 0; y < plane.height; ++y) {
        uint8_t* row = plane.pixels + y * stride;
        for (int32_t x = kBlockSize; x + kTaps - kTapsBeforeEdge <= plane.width; x += kBlockSize)
            FilterSegment(row + x - kTapsBeforeEdge, 1, plane.QuantizerAt(x, y));
    }
}

}  // namespace wz::decoders::deblock
