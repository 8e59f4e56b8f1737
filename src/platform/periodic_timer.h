// Periodic timers: a callback at a fixed period on a timer thread, the multimedia timer of
// the engine's frame pacing.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace wz::platform {

// Called on the timer's own thread at every tick, with the timer's id and the user data
// given at creation. Ticks of one timer never overlap: a tick that runs long delays the
// next, which then comes at once (when less than one period late) or at the next point of
// the timer's grid (missed ticks are skipped, never delivered in a burst).
using TimerCallback = void (*)(int32_t timer_id, void* user);

// Starts a timer whose ticks fall at creation + k x period_ms, k = 1, 2, ... The deadlines
// are absolute on a monotonic clock, so lateness of one tick does not shift the later ones.
// The timer's thread runs at timer priority (RaiseCurrentThreadToTimerPriority) and wakes
// within about 0.2 ms of each deadline (the engine asks for 2 ms resolution); at normal
// priority, on a busy machine, a few ticks in a hundred come 1 to 4 ms late. Returns the timer's id
// (greater than 0), or 0 when no timer can be created: period_ms is 0 or above kMaxTimerPeriodMs,
// callback is null, no thread can be started, or a test asked for failure.
int32_t CreatePeriodicTimer(uint32_t period_ms, TimerCallback callback, void* user);

inline constexpr uint32_t kMaxTimerPeriodMs = 1000000;

// Kills a timer. After it returns no new tick of that timer begins. Ids are never reused
// while their timer lives, so a stale id is harmless: the call then returns false.
//
// Called from the timer's own tick (the engine's period change stops and restarts the
// timer from inside ShowNext): the timer is marked dead and returns true at once; its
// thread ends by itself after the running tick returns and is joined later by the next
// create or kill, or by JoinEndedTimerThreads. The tick may go on to create a new timer.
//
// Called from any other thread: waits up to wait_ms for a tick in progress to return and
// the thread to end, and returns true. When the tick does not return in time, the thread
// is abandoned (left running, detached; see Thread::Abandon) and false is returned: the
// caller must then keep alive everything the callback may still touch.
bool KillPeriodicTimer(int32_t timer_id, uint32_t wait_ms = kWaitForever);

// Joins the threads of timers killed from their own ticks, waiting up to wait_ms for those
// still finishing their last tick. True when none is left. Done by itself (with a 2 s
// bound) at process exit and when the library holding this code is unloaded, so that no
// timer thread still runs its code.
bool JoinEndedTimerThreads(uint32_t wait_ms);

namespace testing {
// While set, CreatePeriodicTimer fails (returns 0), as when the platform has no timer left.
void SetTimerCreationFails(bool fails);
// Timers alive (created and not killed).
int LiveTimerCount();
}  // namespace testing

}  // namespace wz::platform
