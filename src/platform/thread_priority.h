// Scheduling priority of threads that keep time.
#pragma once

namespace wz::platform {

// Puts the calling thread at the lowest real-time priority, above every normally scheduled
// thread, as the platform timer threads that the frame timer stands for run: on a busy
// machine a normal thread wakes milliseconds late now and then, which shows as uneven
// picture pacing. Only for threads that sleep most of the time and do little per wake-up
// (a real-time thread that spins keeps normal threads off its processor). Without the
// privilege for it the thread keeps its normal priority; the result says which.
bool RaiseCurrentThreadToTimerPriority();

// Puts the calling thread back at normal priority when it runs at another one (a thread
// started from a timer's tick inherits the timer's priority). Threads of Thread start so.
void LowerCurrentThreadToNormalPriority();

// While one lives, the system's timed waits and sleeps have about 1 ms resolution. Windows
// rounds them up to its scheduler tick, 15.6 ms unless some process asks for less
// (timeBeginPeriod), which would make every frame period uneven; Linux timers are fine
// grained already, so there it does nothing. Each timer thread holds one for its life.
class FineTimerResolution {
  public:
    FineTimerResolution();
    ~FineTimerResolution();
    FineTimerResolution(const FineTimerResolution&) = delete;
    FineTimerResolution& operator=(const FineTimerResolution&) = delete;

  private:
    [[maybe_unused]] bool granted_ = false;  // Windows: the system accepted the request
};

}  // namespace wz::platform
