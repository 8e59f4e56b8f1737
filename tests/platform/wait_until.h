// Polls a condition with a generous bound, so that a fault fails a test instead of hanging it.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace wz::test {

template <class Predicate>
bool WaitUntil(Predicate predicate, uint32_t bound_ms = 10000) {
    const uint32_t start = platform::TickCount32();
    while (!predicate()) {
        if (platform::TickCount32() - start > bound_ms) return false;
        platform::SleepMs(1);
    }
    return true;
}

}  // namespace wz::test
