// Test double of the outside H.264 library: scripted decode results and field pictures, and
// a log of the calls. Built as libdllh264.so in a folder of its own.
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "h264_double.h"

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

using dllh264::H264InputRecord;
using dllh264::H264OpenRecord;
using dllh264::H264OutputRecord;

namespace {

std::mutex g_mutex;
std::vector<DoubleStep> g_script;    // guarded by g_mutex
std::vector<DoubleCall> g_calls;     // guarded by g_mutex
DoubleCounters g_counters{};         // guarded by g_mutex
bool g_fail_open = false;            // guarded by g_mutex
int g_handle_storage = 0;

void FillPlane(uint8_t* plane, int width, int rows, int seed) {
    for (int row = 0; row < rows; ++row)
        std::memset(plane + static_cast<size_t>(row) * static_cast<size_t>(width), (seed + row) & 0xFF,
                    static_cast<size_t>(width));
}

}  // namespace

DOUBLE_EXPORT void H264_Dec_Init(int32_t flags) {
    // Slow, so that decoders constructed at the same time overlap with the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(g_mutex);
    ++g_counters.init_calls;
    g_counters.last_init_flags = flags;
}

DOUBLE_EXPORT void* H264_Dec_Open(const H264OpenRecord* open) {
    std::lock_guard lock(g_mutex);
    ++g_counters.open_calls;
    g_counters.open_width = open != nullptr ? open->width : -1;
    g_counters.open_height = open != nullptr ? open->height : -1;
    return g_fail_open ? nullptr : &g_handle_storage;
}

DOUBLE_EXPORT int32_t H264_Dec_Decode(void* /*handle*/, const H264InputRecord* input,
                                      H264OutputRecord* output) {
    std::lock_guard lock(g_mutex);
    const auto call = static_cast<size_t>(g_counters.decode_calls++);
    g_calls.push_back(DoubleCall{input->data, input->length, input->variant, input->one,
                                 input->expected_width, input->expected_height, output->errors_reported});
    if (call >= g_script.size()) return -99;
    const DoubleStep& step = g_script[call];
    const int width = input->expected_width;
    if (step.height > 0) {
        FillPlane(output->y, width, step.height, step.seed);
        FillPlane(output->u, width / 2, step.height / 2, step.seed + 100);
        FillPlane(output->v, width / 2, step.height / 2, step.seed + 200);
    }
    output->height = step.height;
    output->picture_ready = step.picture_ready;
    return step.result;
}

// The incomplete variant lacks this entry point, for the binding's all-or-nothing test.
#if !defined(DOUBLE_OMIT_CLOSE)
DOUBLE_EXPORT void H264_Dec_Close(void* /*handle*/) {
    std::lock_guard lock(g_mutex);
    ++g_counters.close_calls;
}
#endif

DOUBLE_EXPORT void H264_Dec_DeInit() {}
DOUBLE_EXPORT void h264_decode_init_all() {}
DOUBLE_EXPORT void h264_decode_init() {}
DOUBLE_EXPORT void h264_decode_frame() {}
DOUBLE_EXPORT void h264_decode_end() {}
DOUBLE_EXPORT void h264_decode_clean_all() {}

DOUBLE_EXPORT void Double_Script(const DoubleStep* steps, int32_t count) {
    std::lock_guard lock(g_mutex);
    g_script.assign(steps, steps + count);
    g_calls.clear();
    g_counters.decode_calls = 0;
}

DOUBLE_EXPORT const DoubleCall* Double_Calls(int32_t* count) {
    std::lock_guard lock(g_mutex);
    *count = static_cast<int32_t>(g_calls.size());
    return g_calls.data();
}

DOUBLE_EXPORT void Double_Counters(DoubleCounters* counters) {
    std::lock_guard lock(g_mutex);
    *counters = g_counters;
}

DOUBLE_EXPORT void Double_FailOpen(int32_t fail) {
    std::lock_guard lock(g_mutex);
    g_fail_open = fail != 0;
}
