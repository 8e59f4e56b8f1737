// Sleeps and the 32-bit millisecond tick counter: Sleep and the performance counter.
#include "platform/clock.h"

#include <windows.h>

#include <atomic>

namespace wz::platform {
namespace {
std::atomic<uint32_t> g_tick_offset{0};
}  // namespace

void SleepMs(uint32_t ms) {
    // Sleep(0) gives the rest of the time slice to another ready thread: the yield.
    Sleep(ms == kWaitForever ? INFINITE : static_cast<DWORD>(ms));
}

uint32_t TickCount32() {
    // The performance counter, not GetTickCount: that one advances in steps of the scheduler
    // tick (15.6 ms unless a process asks for less), coarser than the 10 ms polls and frame
    // periods measured with it.
    static const int64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const int64_t counts = static_cast<int64_t>(now.QuadPart);
    // Whole seconds and the rest apart, so that the product never overflows.
    const int64_t ms = counts / frequency * 1000 + counts % frequency * 1000 / frequency;
    // Unsigned arithmetic: the truncation to 32 bits is the wrap of the counter.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms)) +
           g_tick_offset.load(std::memory_order_relaxed);
}

namespace testing {
void SetTickCountOffset(uint32_t offset_ms) {
    g_tick_offset.store(offset_ms, std::memory_order_relaxed);
}
}  // namespace testing

}  // namespace wz::platform
