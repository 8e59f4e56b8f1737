// Frames of the new format: 00 00 01 Fx start code, a short fixed header, the payload.
#pragma once

#include "writer/stream_writer.h"

namespace wz::writer::newformat {

// Each call appends one whole frame to out, or throws and leaves out unchanged.
FrameSpan AppendVideo(std::vector<uint8_t>& out, const VideoFrame& frame);
FrameSpan AppendAudio(std::vector<uint8_t>& out, const AudioFrame& frame);
// The 16-byte information frame: byte 4 is 8, byte 5 the data kind (not read by the parser),
// bytes 8-11 the packed date and time (not read), bytes 12-15 the payload length.
FrameSpan AppendInfo(std::vector<uint8_t>& out, uint8_t data_kind, std::span<const uint8_t> payload,
                     uint32_t datetime);
// The 12-byte information frame: byte 4 is 0, bytes 8-11 the value.
FrameSpan AppendShortInfo(std::vector<uint8_t>& out, uint32_t value);

}  // namespace wz::writer::newformat
