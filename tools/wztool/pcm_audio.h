// Audio records to PCM through the library's own audio decoder, and the PCM form each
// record codec gives.
#pragma once

#include <cstdint>
#include <vector>

#include <wzdecode/wzsp.h>

#include "decoders/audio_decoder.h"

namespace wz::tool {

// kNone: code 11 (silence, nothing decoded) and codes 30 and 31 (payload passed on
// undecoded, of no known sample format). The G.711, ADPCM and 16-bit codes decode to
// signed 16-bit little-endian; every other code is 8-bit PCM, decoded to unsigned 8-bit.
enum class PcmForm { kNone, kS16, kU8 };

PcmForm PcmFormOf(uint32_t encoding);

class PcmDecoder {
  public:
    // The PCM of one valid audio record (empty when it gives none); valid until the next call.
    const std::vector<uint8_t>& Decode(const WZ_FRAME_INFO& record);

  private:
    decoders::PcmAudioDecoder decoder_;
    std::vector<uint8_t> pcm_;
};

}  // namespace wz::tool
