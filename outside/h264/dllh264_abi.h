// The call interface of the outside H.264 library: its records and its ten entry points.
// The one definition both sides compile against: the library we ship (dllh264.cpp), the
// library's binding (src/decoders/h264_library.h) and the test doubles.
#pragma once

#include <cstdint>

namespace dllh264 {

// Every record is a run of 32-bit words on 32-bit targets; pointers widen on 64-bit ones.
// All four called entry points use the platform's default (caller-cleans) convention.
extern "C" {

struct H264OpenRecord {
    int32_t width;   // 1024: not a bound, the library takes pictures up to 2560 x 1920
    int32_t height;  // 768
};

struct H264InputRecord {
    const uint8_t* data;  // the frame's H.264 bytes (Annex B); null with length 0: the input
                          // has ended, hand out the next picture held for reordering
    int32_t length;       // bytes at data
    int32_t variant;      // the stream's H.264 variant, passed through
    int32_t one;          // always 1
    // The picture size the caller's buffer is made for. The library never writes outside a
    // width x height I420 picture at the output addresses, whatever the stream announces;
    // 0 (unknown) makes it refuse to write a picture at all.
    int32_t expected_width;
    int32_t expected_height;
};

struct H264OutputRecord {
    uint8_t* y;  // width x height, stride width
    uint8_t* u;  // width/2 x height/2, stride width/2
    uint8_t* v;
    // 0 before the first call of a frame; each call adds the decoding errors the library
    // met in the input (damaged slices, concealed parts), which it reports nowhere else.
    int32_t errors_reported;
    int32_t height;         // set by the library: height of the picture written (a field:
                            // half the frame height)
    int32_t picture_ready;  // set by the library: non-zero when a complete picture was written
};

using H264DecInitFn = void (*)(int32_t flags);
using H264DecOpenFn = void* (*)(const H264OpenRecord* open);
// Negative: error; otherwise the number of input bytes used.
using H264DecDecodeFn = int32_t (*)(void* handle, const H264InputRecord* input,
                                    H264OutputRecord* output);
using H264DecCloseFn = void (*)(void* handle);
// The other six entry points are never called; only their presence is required.
using H264UnusedFn = void (*)();

}  // extern "C"

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(H264OpenRecord) == 8, "two 32-bit words");
static_assert(sizeof(H264InputRecord) == 24, "six 32-bit words");
static_assert(sizeof(H264OutputRecord) == 24, "six 32-bit words");
#endif

}  // namespace dllh264
