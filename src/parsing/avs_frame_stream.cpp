// The AVS variant: its checksum counts "AVE0" (12 modulo 256), key frames know only blocks
// 0x80 and 0x81, and a text record's text is zero-terminated (in the parser's memory: a
// frame that lies in the caller's chunk is served from a copy).
#include "parsing/avs_frame_stream.h"

namespace wz::parsing {
namespace {

constexpr StdFormatRules kAvsRules{
    .magic_sum = static_cast<uint8_t>('A' + 'V' + 'E' + '0'),
    .knows_wide_size_block = false,
    .terminates_text = true,
};

}  // namespace

AvsFrameStream::AvsFrameStream(uint8_t* input_buffer) : StdStreamBase(input_buffer, kAvsRules) {}

}  // namespace wz::parsing
