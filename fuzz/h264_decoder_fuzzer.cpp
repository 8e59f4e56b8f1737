// The H.264 decoder through the real outside library (libdllh264.so from the build's lib
// folder, loaded with the library's own binding) on arbitrary frames, decoding into a
// picture buffer of exactly width x height x 3/2 bytes ending at an inaccessible page, so
// that a write past it is caught whichever code makes it.
// Input layout: fuzz_input_layouts.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "decoders/h264_video_decoder.h"
#include "fuzz_input_layouts.h"
#include "h264_library_loader.h"
#include "video_decoder_drive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wz::fuzz::LoadH264LibraryOrExit("h264_decoder_fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const wz::fuzz::VideoSize picture = wz::fuzz::kVideoSizes[data[0] % wz::fuzz::kVideoSizeCount];
    wz::decoders::VideoRequest hints;
    hints.h264_variant = data[1];
    wz::decoders::H264VideoDecoder decoder;
    if (decoder.Open() != 0) std::abort();
    wz::fuzz::DecodeFramesOfInput(decoder, picture, std::span(data + 2, size - 2), hints);
    decoder.Close();
    return 0;
}
