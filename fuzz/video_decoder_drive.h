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

inline void DecodeFramesOfInput(decoders::IDecode& decoder, VideoSize picture,
                                std::span<const uint8_t> input, int32_t last_argument) {
    const size_t picture_bytes = size_t(picture.width) * size_t(picture.height) * 3 / 2;
    GuardedBuffer output(picture_bytes);
    FrameReader frames(input);
    std::span<const uint8_t> frame;
    while (frames.Next(&frame)) {
        GuardedBuffer payload(frame.size());
        if (!frame.empty()) std::memcpy(payload.data(), frame.data(), frame.size());
        const int32_t result =
            decoder.Decode(payload.data(), static_cast<int32_t>(frame.size()), output.data(),
                           picture.width, picture.height, last_argument);
        output.Check();
        if (result > 0) {
            uint8_t sum = 0;
            for (size_t i = 0; i < picture_bytes; ++i)
                sum = static_cast<uint8_t>(sum + output.data()[i]);
            g_picture_sink = sum;
        } else if (result < 0) {
            decoder.Reset();
        }
    }
}

}  // namespace wz::fuzz
