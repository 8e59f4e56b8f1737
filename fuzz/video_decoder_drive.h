// The frame loop the video decoder fuzz targets share: each frame of the input right in
// front of an inaccessible page (the engine's records may point into a chunk that ends with
// the frame, and the libraries' reads are not instrumented), decoded into a guarded picture
// buffer, every byte of a produced picture read
// as a client would, and the decoder reset after a failure as the engine does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "decoders/decode_interface.h"
#include "fuzz_input_layouts.h"
#include "guarded_buffer.h"

namespace wz::fuzz {

// Where the read of each picture ends, so that the reads are not optimised away.
inline volatile uint8_t g_picture_sink;

// hints: the request's h264_variant and bit_rate_hint, each decoder reading its own.
inline void DecodeFramesOfInput(decoders::VideoDecoder& decoder, VideoSize picture,
                                std::span<const uint8_t> input, decoders::VideoRequest hints) {
    const size_t picture_bytes = size_t(picture.width) * size_t(picture.height) * 3 / 2;
    GuardedBuffer output(picture_bytes);
    FrameReader frames(input);
    std::span<const uint8_t> frame;
    while (frames.Next(&frame)) {
        GuardedBuffer payload(frame.size());
        if (!frame.empty()) std::memcpy(payload.data(), frame.data(), frame.size());
        decoders::VideoRequest request = hints;
        request.payload = {payload.data(), frame.size()};
        request.picture = output.data();
        request.width = picture.width;
        request.height = picture.height;
        const decoders::DecodeOutcome outcome = decoder.Decode(request).outcome;
        output.Check();
        if (outcome == decoders::DecodeOutcome::Produced) {
            uint8_t sum = 0;
            for (size_t i = 0; i < picture_bytes; ++i)
                sum = static_cast<uint8_t>(sum + output.data()[i]);
            g_picture_sink = sum;
        } else if (outcome == decoders::DecodeOutcome::Failed) {
            decoder.Reset();
        }
    }
}

}  // namespace wz::fuzz
