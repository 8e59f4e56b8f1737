// Periodic timers: one thread per timer sleeping to absolute deadlines on the monotonic
// clock. A condition variable wait stands for the sleep so that a kill from another thread
// wakes the timer at once instead of after up to one period (periods reach 160 s).
//
// Windows runs the same code, with timeBeginPeriod(1) held by each timer thread
// (FineTimerResolution), rather than timeSetEvent or a timer-queue timer: the system runs
// the callbacks of all multimedia timers of a process on one thread, so a client callback
// that blocks in one playback instance would stall the pictures of every other, and
// timeKillEvent either does not wait for a running tick or waits without a bound, which the
// bounded kill below (and abandoning a stuck tick) cannot be built on; timer-queue timers run
// their ticks on pool threads where two ticks of one timer may overlap.
#include "platform/periodic_timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/thread.h"
#include "platform/thread_priority.h"

namespace wz::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct TimerRun {
    int32_t id = 0;
    SteadyClock::time_point created{};  // the grid's origin: tick k falls at created + k x period
    SteadyClock::duration period{};
    TimerCallback callback = nullptr;
    void* user = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    bool killed = false;  // guarded by mutex

    Thread thread;  // started and joined by the registry's callers, under the registry lock
};

// The timer whose tick runs on this thread, so a kill can tell a call from its own tick.
thread_local const TimerRun* t_current_run = nullptr;

class TimerRegistry {
  public:
    int32_t Create(uint32_t period_ms, TimerCallback callback, void* user);
    bool Kill(int32_t timer_id, uint32_t wait_ms);
    bool JoinEnded(uint32_t wait_ms);
    void DetachIfRetired(const TimerRun* run);
    int LiveCount();

  private:
    void JoinEndedLocked();
    int32_t NextFreeIdLocked();

    std::mutex mutex_;
    std::vector<std::shared_ptr<TimerRun>> live_;     // guarded by mutex_
    std::vector<std::shared_ptr<TimerRun>> retired_;  // guarded by mutex_: killed from own tick
    int32_t last_id_ = 0;                             // guarded by mutex_
};

// Never destroyed: timer threads may outlive static destruction at process exit.
TimerRegistry& Registry() {
    static TimerRegistry* registry = new TimerRegistry;
    return *registry;
}

std::atomic<bool> g_creation_fails{false};

// At process exit, and when the library holding this code is unloaded, the threads of
// timers killed from their own ticks are joined: none may still run this code, and every
// thread ends joined. Their last tick has normally returned long before.
constexpr uint32_t kUnloadJoinBoundMs = 2000;
struct EndedTimerThreadReaper {
    ~EndedTimerThreadReaper() { Registry().JoinEnded(kUnloadJoinBoundMs); }
};
EndedTimerThreadReaper g_reaper;

void RunTimer(const std::shared_ptr<TimerRun>& run) {
    t_current_run = run.get();
    const FineTimerResolution fine_resolution;
    RaiseCurrentThreadToTimerPriority();
    SteadyClock::time_point deadline = run->created + run->period;
    std::unique_lock<std::mutex> lock(run->mutex);
    for (;;) {
        if (run->wake.wait_until(lock, deadline, [&] { return run->killed; })) break;
        lock.unlock();
        run->callback(run->id, run->user);
        lock.lock();
        if (run->killed) break;
        deadline += run->period;
        const SteadyClock::time_point now = SteadyClock::now();
        if (now - deadline >= run->period) {
            // More than a whole period late: skip to the last grid point not after now, so
            // the next tick comes at once and the grid is kept.
            deadline += ((now - deadline) / run->period) * run->period;
        }
    }
    lock.unlock();
    // Cleared before the thread may detach itself: once detached, its thread-local storage
    // can be released and handed to a new thread at any moment.
    t_current_run = nullptr;
    Registry().DetachIfRetired(run.get());
}

int32_t TimerRegistry::NextFreeIdLocked() {
    for (;;) {
        last_id_ = last_id_ == INT32_MAX ? 1 : last_id_ + 1;
        const int32_t candidate = last_id_;
        const auto in_use = [&](const std::shared_ptr<TimerRun>& run) {
            return run->id == candidate;
        };
        if (std::none_of(live_.begin(), live_.end(), in_use) &&
            std::none_of(retired_.begin(), retired_.end(), in_use)) {
            return candidate;
        }
    }
}

int32_t TimerRegistry::Create(uint32_t period_ms, TimerCallback callback, void* user) {
    if (g_creation_fails.load() || period_ms == 0 || period_ms > kMaxTimerPeriodMs ||
        callback == nullptr) {
        return 0;
    }
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        JoinEndedLocked();
        auto run = std::make_shared<TimerRun>();
        run->id = NextFreeIdLocked();
        run->created = SteadyClock::now();
        run->period = std::chrono::milliseconds(period_ms);
        run->callback = callback;
        run->user = user;
        live_.push_back(run);  // before the thread starts: its first tick may kill it
        if (!run->thread.Start([run] { RunTimer(run); })) {
            live_.pop_back();
            return 0;
        }
        return run->id;
    } catch (...) {
        return 0;  // no memory for the timer
    }
}

bool TimerRegistry::Kill(int32_t timer_id, uint32_t wait_ms) {
    std::shared_ptr<TimerRun> run;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        JoinEndedLocked();
        const auto found = std::find_if(live_.begin(), live_.end(), [&](const auto& candidate) {
            return candidate->id == timer_id;
        });
        if (found == live_.end()) return false;
        run = *found;
        live_.erase(found);
        {
            std::lock_guard<std::mutex> run_lock(run->mutex);
            run->killed = true;
        }
        run->wake.notify_all();
        if (t_current_run == run.get()) {
            // From the timer's own tick: its thread cannot be joined from here. It ends as
            // soon as this tick returns.
            try {
                retired_.push_back(run);
            } catch (...) {
                run->thread.Abandon();  // no memory to remember it: let it end detached
            }
            return true;
        }
    }
    // Outside the registry lock: the tick being waited for may create or kill timers.
    if (run->thread.JoinFor(wait_ms)) return true;
    run->thread.Abandon();
    return false;
}

void TimerRegistry::JoinEndedLocked() {
    // A retired thread has been told to end; join those that have (a zero wait).
    // The current thread's own run, if retired, cannot be joined here and stays.
    std::erase_if(retired_, [](const std::shared_ptr<TimerRun>& run) {
        return t_current_run != run.get() && run->thread.JoinFor(0);
    });
}

// A thread killed from its own tick detaches itself once that tick has returned: nobody
// else would join it before the next timer call, and at process exit it would count as a
// thread that ended without being joined. Only this function's own epilogue is left to run.
void TimerRegistry::DetachIfRetired(const TimerRun* run) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(retired_, [&](const std::shared_ptr<TimerRun>& retired) {
        if (retired.get() != run) return false;
        retired->thread.Abandon();
        return true;
    });
}

bool TimerRegistry::JoinEnded(uint32_t wait_ms) {
    std::vector<std::shared_ptr<TimerRun>> ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        JoinEndedLocked();
        std::erase_if(retired_, [&](const std::shared_ptr<TimerRun>& run) {
            if (t_current_run == run.get()) return false;
            ending.push_back(run);
            return true;
        });
    }
    const uint32_t started = TickCount32();
    bool all_joined = true;
    for (const auto& run : ending) {
        uint32_t remaining = wait_ms;
        if (wait_ms != kWaitForever) {
            const uint32_t spent = TickCount32() - started;
            remaining = spent >= wait_ms ? 0 : wait_ms - spent;
        }
        if (!run->thread.JoinFor(remaining)) {
            run->thread.Abandon();
            all_joined = false;
        }
    }
    return all_joined;
}

int TimerRegistry::LiveCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(live_.size());
}

}  // namespace

int32_t CreatePeriodicTimer(uint32_t period_ms, TimerCallback callback, void* user) {
    return Registry().Create(period_ms, callback, user);
}

bool KillPeriodicTimer(int32_t timer_id, uint32_t wait_ms) {
    return Registry().Kill(timer_id, wait_ms);
}

bool JoinEndedTimerThreads(uint32_t wait_ms) {
    return Registry().JoinEnded(wait_ms);
}

namespace testing {
void SetTimerCreationFails(bool fails) {
    g_creation_fails.store(fails);
}
int LiveTimerCount() {
    return Registry().LiveCount();
}
}  // namespace testing

}  // namespace wz::platform
