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
#include "video_decoder_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const wz::fuzz::VideoSize picture = wz::fuzz::kVideoSizes[data[0] % wz::fuzz::kVideoSizeCount];
    // The engine's bit-rate hint is in bits per second; byte 1 spans 0 to 2.5 Mbit/s.
    wz::decoders::VideoRequest hints;
    hints.bit_rate_hint = int32_t{data[1]} * 10000;
    wz::decoders::Mpeg4Decoder decoder;
    if (decoder.Open() != 0) std::abort();
    wz::fuzz::DecodeFramesOfInput(decoder, picture, std::span(data + 2, size - 2), hints);
    decoder.Close();
    return 0;
}
