// A playback instance with its real decoders (H.264 through libdllh264.so from the build's
// lib folder, MPEG-4 on xvidcore, audio) fed arbitrary bytes in arbitrary chunkings, with
// direct delivery (no timer, every picture and sound block delivered inside the input call)
// and sound enabled. The callback reads every byte of every delivery, so that the
// sanitizers see any picture or sound handed out of bounds.
//
// Input: byte 0 holds the options, bytes 1-8 a table of chunk sizes ((entry + 1) << shift
// bytes), the rest is the stream.
//   bits 0-2 of byte 0: the chunk-size shift;
//   bit 3: display off (every picture decoded hidden);
//   bit 4: a seek target of one second (pictures before it decoded hidden);
//   bit 5: a bit-rate hint of 64 kbit/s (MPEG-4 deblocking by size and rate);
//   bit 6: each chunk lies on read-only pages (a host's read-only mapping).
//
// Inputs with a key frame above 16 MiB per picture are skipped: the engine gets what such
// a size announces (up to 2 GiB per buffer, and the MPEG-4 decoder's own planes), which the
// fuzzer's memory limit would take for a fault. Empty sizes, and sizes past the snapshot and
// H.264 limits (2560 x 1920), stay in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/playback_instance.h"
#include "fuzz_input_layouts.h"
#include "read_only_chunk.h"
#include "h264_library_loader.h"
#include "wzdecode/wzdec.h"
#include "wzdecode/wzsp.h"

namespace {

constexpr uint64_t kMaxPictureBytes = 16u << 20;

volatile uint8_t g_sink;

void WZDEC_CALLBACK ReadDelivery(uintptr_t, uint8_t* data, uint32_t bytes, uint32_t type,
                                 uint32_t a, uint32_t b, uint32_t zero) {
    if (zero != 0) std::abort();
    if (data == nullptr) {
        if (bytes != 0) std::abort();
        return;
    }
    if (type == DEC_CALLBACK_PICTURE && bytes != wz::PictureBytes(a, b)) std::abort();
    if (type == DEC_CALLBACK_SOUND && bytes > wz::kSoundBufferBytes) std::abort();
    uint8_t sum = 0;
    for (uint32_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    g_sink = sum;
}

// True when no key frame of the stream announces a picture above the limit.
bool PictureSizesBuildable(const uint8_t* stream, size_t size) {
    // One parser handle for the run, reset per input like the parser fuzz target's.
    static void* const handle = WZSP_Init(nullptr, 0);
    if (handle == nullptr || size == 0) return handle != nullptr;
    WZSP_Reset(handle, 0);
    // The parser may write into its input (AVS text terminators): it parses a copy.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), stream, size);
    WZSP_InputData(handle, copy.get(), static_cast<uint32_t>(size));
    bool buildable = true;
    while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(handle)) {
        if (r->payload_length == 0 || r->frame_type != WZ_FRAME_VIDEO ||
            r->frame_subtype != WZ_VIDEO_KEY)
            continue;
        if (uint64_t{r->width} * r->height * 3 / 2 > kMaxPictureBytes) buildable = false;
    }
    return buildable;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wz::fuzz::LoadH264LibraryOrExit("playback_input_fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wz::fuzz::ChunkPlan plan(data, size);
    if (!plan.has_header()) return 0;
    const uint8_t options = plan.options();
    const int shift = options & 7;
    if (!PictureSizesBuildable(data, size)) return 0;

    wz::PlaybackInstance instance;
    wz::PlaybackOpenParams params;
    params.callback = &ReadDelivery;
    params.picture_buffer_count = 2;
    params.direct_delivery = true;
    if (instance.Open(params) != 0) std::abort();
    uint32_t on = 1;
    instance.Control(DEC_CTRL_SET_AUDIO, &on);
    if (options & 0x08) {
        uint32_t off = 0;
        instance.Control(DEC_CTRL_SET_DISPLAY, &off);
    }
    if (options & 0x10) {
        uint32_t target_ms = 1000;
        instance.Control(DEC_CTRL_SET_SEEK_TARGET, &target_ms);
    }
    if (options & 0x20) {
        uint32_t bits_per_second = 64000;
        instance.Control(DEC_CTRL_SET_BITRATE_HINT, &bits_per_second);
    }

    const bool read_only = (options & 0x40) != 0;
    static wz::fuzz::ReadOnlyChunk read_only_chunk;
    size_t offset = 0;
    for (size_t i = 0; offset < size; ++i) {
        const size_t length = plan.Length(i, shift, size - offset);
        // Each chunk in an allocation of its own size; records pointing into it are used up
        // before the call returns.
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[length]);
        std::memcpy(chunk.get(), data + offset, length);
        uint8_t* const fed = read_only ? read_only_chunk.Place(data + offset, length) : chunk.get();
        instance.Input(fed, static_cast<uint32_t>(length));
        offset += length;
    }
    instance.Close();
    return 0;
}
