// G.711 encoders (16-bit linear PCM to 8-bit A-law and mu-law codes), for sample audio and the
// muxer's transcoding of PCM input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace wz::samplegen {

uint8_t LinearToUlaw(int16_t sample);
uint8_t LinearToAlaw(int16_t sample);

std::vector<uint8_t> EncodeUlaw(std::span<const int16_t> samples);
std::vector<uint8_t> EncodeAlaw(std::span<const int16_t> samples);

}  // namespace wz::samplegen
