// Control interface of the test double of the outside H.264 library (h264_double.cpp): a
// script of results for its decode calls and a log of what it was called with.
#pragma once

#include <cstdint>

#include "dllh264_abi.h"

extern "C" {

// What one H264_Dec_Decode call does: write a field or frame picture of `height` lines
// (width: the caller's expected width) at the output planes, report `height` and
// `picture_ready`, and return `result`. Luma row i holds (seed + i) & 0xFF, chroma row j
// of U (seed + 100 + j) & 0xFF and of V (seed + 200 + j) & 0xFF. height 0 writes nothing.
struct DoubleStep {
    int32_t result;
    int32_t height;
    int32_t picture_ready;
    int32_t seed;
};

struct DoubleCall {
    const uint8_t* data;
    int32_t length;
    int32_t variant;
    int32_t one;
    int32_t expected_width;
    int32_t expected_height;
    int32_t output_reserved;  // word 4 of the output record as the call found it
};

struct DoubleCounters {
    int32_t init_calls;
    int32_t last_init_flags;
    int32_t open_calls;
    int32_t close_calls;
    int32_t decode_calls;
    int32_t open_width;
    int32_t open_height;
};

using DoubleScriptFn = void (*)(const DoubleStep* steps, int32_t count);
using DoubleCallsFn = const DoubleCall* (*)(int32_t* count);
using DoubleCountersFn = void (*)(DoubleCounters* counters);
using DoubleFailOpenFn = void (*)(int32_t fail);
}
