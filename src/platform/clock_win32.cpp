// Sleeps and the 32-bit millisecond tick counter: Sleep and GetTickCount64.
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
    // The 64-bit counter truncated is exactly GetTickCount, without its compiler warning.
    return static_cast<uint32_t>(GetTickCount64()) + g_tick_offset.load(std::memory_order_relaxed);
}

namespace testing {
void SetTickCountOffset(uint32_t offset_ms) {
    g_tick_offset.store(offset_ms, std::memory_order_relaxed);
}
}  // namespace testing

}  // namespace wz::platform
