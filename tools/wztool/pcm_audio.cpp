// Decoding audio records for the converted and extracted files.
#include "pcm_audio.h"

#include <algorithm>

namespace wz::tool {

PcmForm PcmFormOf(uint32_t encoding) {
    switch (encoding) {
        case decoders::kAudioSilent:
        case decoders::kAudioPassThrough:
        case decoders::kAudioPassThrough2:
            return PcmForm::kNone;
        case decoders::kAudioPcm16:
        case decoders::kAudioAdpcm:
        case decoders::kAudioALaw:
        case decoders::kAudioMuLaw:
            return PcmForm::kS16;
        default:
            return PcmForm::kU8;
    }
}

const std::vector<uint8_t>& PcmDecoder::Decode(const WZ_FRAME_INFO& record) {
    // The decoder writes at most 4096 bytes, or as many as it is given for 16-bit PCM; the
    // length is bounded so the signed length argument cannot wrap.
    const uint32_t length = std::min<uint32_t>(record.payload_length, INT32_MAX / 2);
    pcm_.resize(std::max<size_t>(decoders::kAudioOutputCapacity, length));
    const int32_t produced = decoder_.Decode(record.payload, static_cast<int32_t>(length),
                                             pcm_.data(), static_cast<int32_t>(record.encoding),
                                             static_cast<int32_t>(record.bits_per_sample), 0);
    pcm_.resize(produced > 0 ? static_cast<size_t>(produced) : 0);
    return pcm_;
}

}  // namespace wz::tool
