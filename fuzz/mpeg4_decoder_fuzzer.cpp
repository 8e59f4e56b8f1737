// The MPEG-4 Part 2 decoder (on xvidcore) on arbitrary frames, decoding into a picture
// buffer of exactly width x height x 3/2 bytes behind which lies an inaccessible page, so
// that a write past it is caught also when xvidcore's own code makes it. Input
// layout: fuzz_input_layouts.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "decoders/mpeg4_decoder.h"
#include "fuzz_input_layouts.h"
#include "guarded_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const wz::fuzz::VideoSize picture = wz::fuzz::kVideoSizes[data[0] % wz::fuzz::kVideoSizeCount];
    // The engine's bit-rate hint is in bits per second; byte 1 spans 0 to 2.5 Mbit/s.
    const int32_t bit_rate_hint = int32_t{data[1]} * 10000;
    const size_t picture_bytes = size_t(picture.width) * size_t(picture.height) * 3 / 2;
    wz::fuzz::GuardedBuffer output(picture_bytes);

    wz::decoders::Mpeg4Decoder decoder;
    if (decoder.Create() != 0) std::abort();
    wz::fuzz::FrameReader frames(std::span(data + 2, size - 2));
    std::span<const uint8_t> frame;
    while (frames.Next(&frame)) {
        // Each frame in an allocation of its own size, as the engine's records point into
        // a chunk that may end with the frame.
        std::unique_ptr<uint8_t[]> payload(new uint8_t[frame.empty() ? 1 : frame.size()]);
        if (!frame.empty()) std::memcpy(payload.get(), frame.data(), frame.size());
        const int32_t result =
            decoder.Decode(payload.get(), static_cast<int32_t>(frame.size()), output.data(),
                           picture.width, picture.height, bit_rate_hint);
        output.Check();
        // The engine resets the decoder after a failure.
        if (result < 0) decoder.Reset();
    }
    decoder.Destroy();
    return 0;
}
