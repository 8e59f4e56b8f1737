// Frames of the two standard formats ("WZAV" and "AVE0"): 24-byte header with checksum,
// extension, payload, trailer.
#pragma once

#include "writer/stream_writer.h"

namespace wz::writer::standard {

// Each call appends one whole frame to out, or throws and leaves out unchanged.
FrameSpan AppendVideo(std::vector<uint8_t>& out, bool avs, const VideoFrame& frame);
FrameSpan AppendAudio(std::vector<uint8_t>& out, bool avs, const AudioFrame& frame);
FrameSpan AppendText(std::vector<uint8_t>& out, bool avs, std::string_view text, uint32_t datetime);
FrameSpan AppendData(std::vector<uint8_t>& out, bool avs, uint8_t data_kind,
                     std::span<const uint8_t> payload, uint32_t datetime);

// The checksum byte of the header at out[at]: standard, the low 8 bits of the sum of bytes
// 0 to 22; AVS, of 12 plus the sum of bytes 4 to 22 (the same for an "AVE0" magic).
uint8_t ComputeHeaderChecksum(const std::vector<uint8_t>& out, size_t at, bool avs);

}  // namespace wz::writer::standard
