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
#include "guarded_buffer.h"
#include "h264_library_loader.h"

namespace {

volatile uint8_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wz::fuzz::LoadH264LibraryOrExit("h264_decoder_fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const wz::fuzz::VideoSize picture = wz::fuzz::kVideoSizes[data[0] % wz::fuzz::kVideoSizeCount];
    const int32_t variant = data[1];
    const size_t picture_bytes = size_t(picture.width) * size_t(picture.height) * 3 / 2;
    wz::fuzz::GuardedBuffer output(picture_bytes);

    wz::decoders::H264VideoDecoder decoder;
    if (decoder.Open() != 0) std::abort();
    wz::fuzz::FrameReader frames(std::span(data + 2, size - 2));
    std::span<const uint8_t> frame;
    while (frames.Next(&frame)) {
        std::unique_ptr<uint8_t[]> payload(new uint8_t[frame.empty() ? 1 : frame.size()]);
        if (!frame.empty()) std::memcpy(payload.get(), frame.data(), frame.size());
        const int32_t result =
            decoder.Decode(payload.get(), static_cast<int32_t>(frame.size()), output.data(),
                           picture.width, picture.height, variant);
        output.Check();
        if (result > 0) {
            // A picture stands in the buffer: every byte of it is read, as a client would.
            uint8_t sum = 0;
            for (size_t i = 0; i < picture_bytes; ++i)
                sum = static_cast<uint8_t>(sum + output.data()[i]);
            g_sink = sum;
        } else if (result < 0) {
            decoder.Reset();  // as the engine does after a failure
        }
    }
    decoder.Close();
    return 0;
}
