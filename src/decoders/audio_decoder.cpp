// Audio frames to PCM.
#include "decoders/audio_decoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "decoders/g711_tables.h"

namespace wz::decoders {
namespace {

// New step = old step * factor / 256, indexed by the code's magnitude.
constexpr int32_t kStepFactor[8] = {230, 230, 230, 230, 307, 409, 512, 614};
constexpr int32_t kMinimumStep = 16;

inline int16_t LoadLe16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void StoreLe16(uint8_t* p, int32_t value) {
    const auto bits = static_cast<uint16_t>(value);
    p[0] = static_cast<uint8_t>(bits);
    p[1] = static_cast<uint8_t>(bits >> 8);
}

struct AdpcmState {
    int32_t predictor;
    int32_t step;  // always 16 ... 32767 after the first code
};

inline int32_t AdpcmSample(AdpcmState& state, uint32_t code) {
    const uint32_t magnitude = code & 7;
    const int32_t delta = state.step * static_cast<int32_t>(magnitude);
    int32_t predictor = (code & 8) != 0 ? state.predictor - delta : state.predictor + delta;
    predictor = std::clamp(predictor, int32_t{-32768}, int32_t{32767});
    state.predictor = predictor;
    // The step is a 16-bit quantity: keep the low 16 bits of the product's quotient, read
    // as signed; anything below 16 (including a wrapped negative value) becomes 16.
    const int32_t grown = (state.step * kStepFactor[magnitude]) >> 8;
    const auto step16 = static_cast<int16_t>(static_cast<uint16_t>(grown));
    state.step = step16 < kMinimumStep ? kMinimumStep : step16;
    return predictor;
}

}  // namespace

uint32_t DecodeAdpcm(const uint8_t* input, uint32_t length, uint8_t* output) {
    if (length <= 4) return 0;
    AdpcmState state{LoadLe16(input), LoadLe16(input + 2)};
    uint8_t* out = output;
    for (uint32_t i = 4; i < length; ++i) {
        const uint32_t byte = input[i];
        StoreLe16(out, AdpcmSample(state, byte & 0x0F));
        StoreLe16(out + 2, AdpcmSample(state, byte >> 4));
        out += 4;
    }
    return 4 * (length - 4);
}

// The three buffers never overlap; saying so lets the compiler unroll and pack the stores.
uint32_t ExpandG711(const int16_t* __restrict levels, const uint8_t* __restrict codes,
                    uint32_t length, uint8_t* __restrict samples) {
    if constexpr (std::endian::native == std::endian::little) {
        // size_t indices: 32-bit unsigned ones could wrap, which keeps the loop scalar.
        for (size_t i = 0; i < length; ++i) {
            const int16_t level = levels[codes[i]];
            std::memcpy(samples + 2 * i, &level, sizeof level);
        }
    } else {
        for (size_t i = 0; i < length; ++i) StoreLe16(samples + 2 * i, levels[codes[i]]);
    }
    return 2 * length;
}

uint32_t SignedToUnsigned8(const uint8_t* input, uint32_t length, uint8_t* output) {
    for (size_t i = 0; i < length; ++i) output[i] = static_cast<uint8_t>(input[i] + 128u);
    return length;
}

uint32_t DecodedBitsPerSample(int32_t encoding, uint32_t frame_bits_per_sample) {
    switch (encoding) {
        case kAudioSilent:
        case kAudioPcm16:
        case kAudioPassThrough:
        case kAudioPassThrough2:
            return frame_bits_per_sample;
        case kAudioAdpcm:
        case kAudioALaw:
        case kAudioMuLaw:
            return 16;
        default:
            return 8;
    }
}

namespace {

// The bytes the code turns a payload of length bytes into, after the limits.
uint32_t OutputBytes(int32_t encoding, uint32_t length) {
    switch (encoding) {
        case kAudioSilent:
            return 0;
        case kAudioPcm16:
            return length;
        case kAudioAdpcm: {
            const uint32_t taken = std::min<uint32_t>(length, kAdpcmMaxInput);
            return taken <= 4 ? 0 : 4 * (taken - 4);
        }
        case kAudioALaw:
        case kAudioMuLaw:
            // Mu-law is cut like A-law, so that an engine-sized payload (4096 bytes) cannot
            // expand past the 4096-byte sound buffer.
            return 2 * std::min<uint32_t>(length, kG711MaxInput);
        default:  // 30, 31 and 8-bit PCM: longer payloads are dropped
            return length <= kAudioMaxPayload ? length : 0;
    }
}

}  // namespace

AudioResult PcmAudioDecoder::Decode(const AudioRequest& request) {
    output_length_ = 0;
    const uint8_t* input = request.payload.data();
    uint8_t* output = request.pcm;
    if (input == nullptr || output == nullptr || request.payload.size() > size_t{INT32_MAX})
        return {};
    const auto length = static_cast<uint32_t>(request.payload.size());
    const uint32_t produced = OutputBytes(request.encoding, length);
    if (produced == 0 || produced > request.pcm_capacity) return {};
    switch (request.encoding) {
        case kAudioAdpcm:
            DecodeAdpcm(input, std::min<uint32_t>(length, kAdpcmMaxInput), output);
            break;
        case kAudioALaw:
            ExpandG711(kALawTable.data(), input, std::min<uint32_t>(length, kG711MaxInput), output);
            break;
        case kAudioMuLaw:
            ExpandG711(kMuLawTable.data(), input, std::min<uint32_t>(length, kG711MaxInput), output);
            break;
        case kAudioPcm16:
        case kAudioPassThrough:
        case kAudioPassThrough2:
            std::memcpy(output, input, length);
            break;
        default:
            SignedToUnsigned8(input, length, output);
            break;
    }
    output_length_ = produced;
    return {DecodeOutcome::Produced, produced};
}

}  // namespace wz::decoders
