// The standard stream format: its checksum counts "WZAV"; key frames may use block 0x82.
#include "parsing/standard_frame_stream.h"

namespace wz::parsing {
namespace {

constexpr StdFormatRules kStdRules{
    .magic_sum = static_cast<uint8_t>('W' + 'Z' + 'A' + 'V'),
    .knows_wide_size_block = true,
    .terminates_text = false,
};

}  // namespace

StandardFrameStream::StandardFrameStream(uint8_t* input_buffer)
    : StdStreamBase(input_buffer, kStdRules) {}

}  // namespace wz::parsing
