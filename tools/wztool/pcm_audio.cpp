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
    // length is bounded as the decoder's payloads are.
    const uint32_t length = std::min<uint32_t>(record.payload_length, INT32_MAX / 2);
    pcm_.resize(std::max<size_t>(decoders::kAudioOutputCapacity, length));
    decoders::AudioRequest request;
    if (record.payload != nullptr) request.payload = {record.payload, length};
    request.encoding = static_cast<int32_t>(record.encoding);
    request.pcm = pcm_.data();
    request.pcm_capacity = static_cast<uint32_t>(pcm_.size());
    pcm_.resize(decoder_.Decode(request).pcm_bytes);
    return pcm_;
}

}  // namespace wz::tool
