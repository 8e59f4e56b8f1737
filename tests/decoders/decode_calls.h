// The decoders called the way the test tables are written: positional arguments in, one
// number out (H.264: the library's bytes used with a picture, 0 for none, its error code or -1
// on failure; MPEG-4 and drains: 1 for a picture, 0 for none, -1 on failure; audio: the PCM
// bytes written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/audio_decoder.h"
#include "decoders/decode_interface.h"

namespace wz::decoders {

inline std::span<const uint8_t> PayloadOf(const uint8_t* payload, int32_t length) {
    if (payload == nullptr || length <= 0) return {payload, size_t{0}};
    return {payload, static_cast<size_t>(length)};
}

inline VideoRequest PictureRequest(const uint8_t* payload, int32_t length, uint8_t* picture,
                                   int32_t width, int32_t height) {
    VideoRequest request;
    request.payload = PayloadOf(payload, length);
    request.picture = picture;
    request.width = width;
    request.height = height;
    return request;
}

inline int32_t PictureCode(const VideoResult& result) {
    switch (result.outcome) {
        case DecodeOutcome::Produced:
            return 1;
        case DecodeOutcome::Nothing:
            return 0;
        default:
            return -1;
    }
}

inline int32_t DecodeH264(VideoDecoder& decoder, const uint8_t* payload, int32_t length,
                          uint8_t* picture, int32_t width, int32_t height, int32_t variant) {
    VideoRequest request = PictureRequest(payload, length, picture, width, height);
    request.h264_variant = variant;
    const VideoResult result = decoder.Decode(request);
    switch (result.outcome) {
        case DecodeOutcome::Produced:
            return result.library_result;
        case DecodeOutcome::Nothing:
            return 0;
        default:
            return result.library_result < 0 ? result.library_result : -1;
    }
}

inline int32_t DecodeMpeg4(VideoDecoder& decoder, const uint8_t* payload, int32_t length,
                           uint8_t* picture, int32_t width, int32_t height,
                           int32_t bit_rate_hint) {
    VideoRequest request = PictureRequest(payload, length, picture, width, height);
    request.bit_rate_hint = bit_rate_hint;
    return PictureCode(decoder.Decode(request));
}

inline int32_t DrainMpeg4(VideoDecoder& decoder, uint8_t* picture, int32_t width, int32_t height,
                          int32_t bit_rate_hint) {
    VideoRequest request = PictureRequest(nullptr, 0, picture, width, height);
    request.bit_rate_hint = bit_rate_hint;
    return PictureCode(decoder.Drain(request));
}

// The PCM buffer is taken to be large enough for what the code produces.
inline int32_t DecodeAudio(AudioDecoder& decoder, const uint8_t* payload, int32_t length,
                           uint8_t* pcm, int32_t encoding) {
    AudioRequest request;
    request.payload = PayloadOf(payload, length);
    request.encoding = encoding;
    request.pcm = pcm;
    request.pcm_capacity = UINT32_MAX;
    return static_cast<int32_t>(decoder.Decode(request).pcm_bytes);
}

}  // namespace wz::decoders
