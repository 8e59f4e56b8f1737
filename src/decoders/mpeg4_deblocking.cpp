// When MPEG-4 pictures are deblocked.
#include "decoders/mpeg4_deblocking.h"

namespace wz::decoders {
namespace {

struct DeblockingRow {
    int32_t width;
    int32_t height;
    int32_t other_height;  // the same picture with 525-line timing
    int32_t threshold;     // hints below this deblock
};

constexpr DeblockingRow kDeblockingRows[] = {
    {704, 576, 480, 0xA0000}, {704, 288, 240, 0x50000}, {352, 576, 480, 0x50000},
    {352, 288, 240, 0x28000}, {176, 144, 128, 0xA000},
};

}  // namespace

bool Mpeg4DeblockingWanted(int32_t width, int32_t height, int32_t bit_rate_hint) {
    if (bit_rate_hint <= 0) return false;
    for (const DeblockingRow& row : kDeblockingRows) {
        if (row.width == width && (row.height == height || row.other_height == height))
            return bit_rate_hint < row.threshold;
    }
    return false;
}

}  // namespace wz::decoders
