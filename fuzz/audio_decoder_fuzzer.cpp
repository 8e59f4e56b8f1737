// The audio decoder on arbitrary payloads of every encoding code, writing into a PCM buffer
// of exactly the engine's 4096 bytes, so that a write past it is caught.
//
// Input: byte 0 picks the encoding code (kCodes, modulo its count), byte 1 is unused (it
// held the bits per sample, which the decoder never read), bytes 2-3 the payload length (16 bits, little-endian; cut to the engine's 4096-byte
// limit and to the bytes present), the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decoders/audio_decoder.h"

namespace {

using wz::decoders::kAudioMaxPayload;
using wz::decoders::kAudioOutputCapacity;

// The decoder's own codes first (the seeds use indices 0-7), then codes that take the
// 8-bit path, and the extremes of the signed 32-bit argument.
constexpr int32_t kCodes[] = {11, 12, 13, 14, 22,  30, 31,        7,
                              0,  8,  10, 21, 255, -1, INT32_MIN, INT32_MAX};
constexpr size_t kHeaderBytes = 4;

volatile uint8_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) return 0;
    const int32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
    size_t length = size_t{data[2]} | size_t{data[3]} << 8;
    data += kHeaderBytes;
    size -= kHeaderBytes;
    if (length > static_cast<size_t>(kAudioMaxPayload)) length = kAudioMaxPayload;
    if (length > size) length = size;

    // Both buffers exactly sized: a read past the payload or a write past the PCM buffer is
    // an ASan report.
    std::unique_ptr<uint8_t[]> payload(new uint8_t[length == 0 ? 1 : length]);
    if (length > 0) std::memcpy(payload.get(), data, length);
    std::unique_ptr<uint8_t[]> pcm(new uint8_t[kAudioOutputCapacity]);

    wz::decoders::PcmAudioDecoder decoder;
    wz::decoders::AudioRequest request;
    request.payload = {payload.get(), length};
    request.encoding = code;
    request.pcm = pcm.get();
    request.pcm_capacity = kAudioOutputCapacity;
    const auto produced = static_cast<int32_t>(decoder.Decode(request).pcm_bytes);
    if (produced < 0 || produced > kAudioOutputCapacity ||
        decoder.output_length() != static_cast<uint32_t>(produced))
        std::abort();
    uint8_t sum = 0;
    for (int32_t i = 0; i < produced; ++i)
        sum = static_cast<uint8_t>(sum + pcm[static_cast<size_t>(i)]);
    g_sink = sum;
    return 0;
}
