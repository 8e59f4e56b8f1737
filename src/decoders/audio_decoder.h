// Audio frames to PCM: the format's 4-bit ADPCM, G.711 A-law and mu-law, 8- and 16-bit PCM.
#pragma once

#include <cstdint>

#include "decoders/decode_interface.h"

namespace wz::decoders {

// Audio encoding codes (the frame record's encoding on audio frames).
enum AudioEncoding : int32_t {
    kAudioSilent = 11,       // produces nothing
    kAudioPcm16 = 12,        // copied unchanged
    kAudioAdpcm = 13,        // 4-bit ADPCM to 16-bit PCM
    kAudioALaw = 14,         // G.711 A-law to 16-bit PCM
    kAudioMuLaw = 22,        // G.711 mu-law to 16-bit PCM
    kAudioPassThrough = 30,  // 30 and 31: copied unchanged
    kAudioPassThrough2 = 31,
    // Any other code: signed 8-bit PCM, turned into unsigned 8-bit PCM.
};

// Input limits. The engine passes payloads of at most kAudioMaxPayload bytes and a PCM
// buffer of kAudioOutputCapacity bytes; every limit below keeps the output inside it.
inline constexpr int32_t kAudioOutputCapacity = 4096;
inline constexpr int32_t kAudioMaxPayload = 4096;  // codes 30, 31, 8-bit: longer is dropped
inline constexpr int32_t kAdpcmMaxInput = 1028;    // 4-byte header + 1024 code bytes
inline constexpr int32_t kG711MaxInput = 2048;     // A-law and mu-law: longer is cut

// Never fails: Produced with the bytes written, or Nothing. The code's output is at most
// 4096 bytes for the limits above, but as many bytes as the input for code 12; output that
// would not fit the request's PCM capacity is dropped whole (Nothing).
class PcmAudioDecoder final : public AudioDecoder {
  public:
    AudioResult Decode(const AudioRequest& request) override;
    // Nothing carries over from one frame to the next: there is nothing to reset.
    int32_t Reset() { return 0; }

    uint32_t output_length() const { return output_length_; }

  private:
    uint32_t output_length_ = 0;  // bytes produced by the last Decode
};

// Bits per sample of the PCM that Decode produces for an encoding: 16 for the codes that
// expand to 16-bit PCM (ADPCM, A-law, mu-law), 8 for the codes turned into unsigned 8-bit PCM,
// and the frame's own value for the codes copied unchanged (12, 30, 31) or producing nothing.
uint32_t DecodedBitsPerSample(int32_t encoding, uint32_t frame_bits_per_sample);

// The conversions, each one pass over its input, no allocation. Each returns the bytes it
// wrote; the caller has applied the limits above.
uint32_t DecodeAdpcm(const uint8_t* input, uint32_t length, uint8_t* output);
uint32_t ExpandG711(const int16_t* table, const uint8_t* input, uint32_t length, uint8_t* output);
uint32_t SignedToUnsigned8(const uint8_t* input, uint32_t length, uint8_t* output);

}  // namespace wz::decoders
