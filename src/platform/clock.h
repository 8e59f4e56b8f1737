// Sleeps and the 32-bit millisecond tick counter.
#pragma once

#include <cstdint>

namespace wz::platform {

// Timeout value meaning "wait without a bound".
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Sleeps the calling thread for at least ms milliseconds (0 yields).
void SleepMs(uint32_t ms);

// Milliseconds on a monotonic clock from an arbitrary origin, truncated to 32 bits: it wraps
// after about 49.7 days, so callers compare ticks only by unsigned differences.
uint32_t TickCount32();

namespace testing {
// Adds offset_ms (mod 2^32) to every later TickCount32 value, so that tests can put the
// wrap of the counter right ahead of the code under test.
void SetTickCountOffset(uint32_t offset_ms);
}  // namespace testing

}  // namespace wz::platform
