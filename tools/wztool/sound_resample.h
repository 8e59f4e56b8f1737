// WAV sound of any rate and channel count brought to what the stream formats carry, 8000 Hz
// mono 16-bit, with libswresample: resampled and downmixed as ffmpeg's own conversion does
// (libswresample's defaults).
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wz::tool {

// How the input's samples are stored: interleaved, little-endian (the tool's hosts are).
static_assert(std::endian::native == std::endian::little, "WAV samples are read in place");
enum class PcmLayout { kU8, kS16, kS24, kS32, kF32, kF64 };

struct PcmSource {
    PcmLayout layout = PcmLayout::kS16;
    uint32_t sample_rate = 8000;
    uint32_t channels = 1;
    std::span<const uint8_t> data;  // whole frames; a trailing partial frame is dropped
};

// The stream formats' sound: samples per second, one channel.
inline constexpr uint32_t kStreamSampleRate = 8000;

// The source as 8000 Hz mono 16-bit samples. false with a message when libswresample
// refuses the conversion (a channel count it has no layout for).
bool ToStreamSound(const PcmSource& source, std::vector<int16_t>* out, std::string* error);

}  // namespace wz::tool
