// Audio for the muxer: a raw file already in the chosen codec (8 kHz mono; pcm16 is 16-bit
// little-endian) or a WAV file: PCM (8, 16, 24 or 32-bit, or float) at any rate and channel
// count, resampled and downmixed to 8 kHz mono where it is not that already and encoded to
// the chosen codec, or A-law / mu-law at 8 kHz mono matching it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wz::tool {

struct AudioInput {
    uint32_t codec = 0;          // record codec code: 22 mu-law, 14 A-law, 12 PCM16
    std::vector<uint8_t> bytes;  // the payload bytes of the whole track
    size_t bytes_per_sample = 1;
    std::string conversion;  // what was done to a WAV's sound to fit, or empty
};

// codec_name is "ulaw", "alaw" or "pcm16". false with a message on failure.
bool LoadAudio(const std::string& path, const std::string& codec_name, AudioInput* out,
               std::string* error);

// The codec code of a name, or 0 when unknown.
uint32_t AudioCodecCode(const std::string& codec_name);

}  // namespace wz::tool
