// Sleeps and the 32-bit millisecond tick counter.
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace wz::platform {
namespace {
std::atomic<uint32_t> g_tick_offset{0};
}  // namespace

void SleepMs(uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t TickCount32() {
    const auto since_origin = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_origin).count();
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
