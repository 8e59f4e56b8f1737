// The frame timer: the periodic timer, its restart on a period change, and the fallback
// thread that stands in for it once no periodic timer can be created.
#include <algorithm>
#include <new>

#include "diagnostics/run_log.h"
#include "platform/clock.h"
#include "platform/periodic_timer.h"
#include "engine/render/renderer.h"
#include "engine/render/renderer_state.h"

namespace wz {
namespace {

// Where the run log says a fallback thread had to be left running.
constexpr char kLogSourceFile[] = "..\\src\\videorender";
constexpr uint32_t kStopTimerLogLine = 401;
// The fallback thread's id in timer id: any non-zero value says "a timer runs".
constexpr int32_t kFallbackTimerId = 1;

void TimerTick(int32_t timer_id, void* user) {
    Renderer::OnTimer(timer_id, user);
}

}  // namespace

int RendererState::StartTimer() {
    std::lock_guard<std::mutex> guard(timer_lock_);
    return StartTimerLocked();
}

int RendererState::StartTimerLocked() {
    if (timer_id_.load() != 0) return 0;
    if (timer_mode_.load() == Renderer::kModeTimer) {
        // Ticks at creation + k x period on absolute deadlines; the 2 ms resolution the timer
        // is asked for is met by the platform timer's sub-millisecond wake-ups.
        const int32_t id =
            platform::CreatePeriodicTimer(static_cast<uint32_t>(period_.load()), TimerTick, this);
        if (id > 0) {
            timer_id_.store(id);
            return 0;
        }
        timer_mode_.store(Renderer::kModeFallbackThread);  // for the rest of the object's life
    }
    const uint32_t run_id = NextRunId();
    fallback_run_id_.store(run_id);
    period_.store(requested_period_.load());
    bool started = false;
    try {
        auto thread = std::make_unique<platform::Thread>();
        started =
            thread->Start([state = shared_from_this(), run_id] { state->FallbackLoop(run_id); });
        if (started) fallback_thread_ = std::move(thread);
    } catch (...) {
        started = false;
    }
    if (!started) {
        // No thread: leave the timer stopped so that the next start tries again.
        fallback_run_id_.store(0);
        return 0;
    }
    timer_id_.store(kFallbackTimerId);
    return 0;
}

void RendererState::StopTimer() {
    std::unique_lock<std::mutex> guard(timer_lock_);
    const int32_t id = timer_id_.exchange(0);
    if (timer_mode_.load() == Renderer::kModeTimer) {
        guard.unlock();  // the tick being waited for may be restarting the timer
        if (id <= 0) return;
        if (!platform::KillPeriodicTimer(id, StopWaitMs())) {
            // The tick is stuck in the callback and its thread was left running: it may
            // still deliver from this block and the picture queue's pool.
            picture_reader_left_.store(true);
            KeepForever();
            picture_queue_.ReaderDone();
        }
        // A tick that returned has consumed what it delivered. The reader side is not marked
        // idle then: a single step may be delivering from another thread at this moment, and
        // its picture must not be recycled and decoded into under its callback.
        return;
    }
    fallback_run_id_.store(0);
    std::unique_ptr<platform::Thread> thread = std::move(fallback_thread_);
    guard.unlock();
    if (!thread) return;
    if (thread->IsCurrent()) {
        // Stopped from its own callback: the thread ends after this pass, holding its own
        // reference to this block.
        thread->Abandon();
        return;
    }
    if (!thread->JoinFor(StopWaitMs())) {
        // Nothing can end a thread safely here: it is detached and ends when its callback
        // returns; its reference keeps this block, and the pool stays built until then.
        thread->Abandon();
        picture_reader_left_.store(true);
        RunLogWrite(kLogSourceFile, "WzVideoRender::stopTimer", kStopTimerLogLine, kRunLogError,
                    "WzVideoRender::stopTimer() TerminateThread!");
        picture_queue_.ReaderDone();
    }
}

void RendererState::RestartForPeriodChange(int32_t tick_timer_id) {
    if (requested_period_.load() == period_.load() ||
        timer_mode_.load() != Renderer::kModeTimer)
        return;
    std::lock_guard<std::mutex> guard(timer_lock_);
    if (timer_mode_.load() != Renderer::kModeTimer) return;
    // A tick whose timer was stopped or replaced while it ran leaves the timer as it is:
    // restarting it would undo the stop.
    if (tick_timer_id != 0 && timer_id_.load() != tick_timer_id) return;
    const int32_t id = timer_id_.exchange(0);
    // From the timer's own tick the kill returns at once. From a single step no tick can be
    // delivering (the step holds the delivery lock), so a tick in progress ends at once.
    // The picture queue's reader stays busy: the caller consumes what it delivered.
    if (id > 0) platform::KillPeriodicTimer(id, StopWaitMs());
    period_.store(requested_period_.load());
    StartTimerLocked();
}

void RendererState::FallbackLoop(uint32_t run_id) {
    // Pictures fall due on a grid of absolute deadlines, t0 + k x period, like the periodic
    // timer's ticks: the time a pass takes and the lateness of a wake-up never shift later
    // deadlines, so the stream keeps its pace. One picture at once, then one per elapsed
    // period; behind by several periods it catches up at one picture per 8 ms pass, never
    // faster. The period is read at every pass: a change takes effect from the last grid
    // point reached.
    uint32_t t0 = platform::TickCount32();
    if (fallback_run_id_.load() != run_id) return;
    uint32_t shown = 0;
    uint32_t due = 1;
    while (fallback_run_id_.load() == run_id) {
        const uint32_t period = static_cast<uint32_t>(period_.load());  // 4 ms or more
        uint32_t now = platform::TickCount32();
        const uint32_t elapsed_periods = (now - t0) / period;
        due += elapsed_periods;
        t0 += elapsed_periods * period;
        if (shown != due) {
            OnTick(0);
            ++shown;
        }
        uint32_t wait = Renderer::kFallbackPollMs;
        if (shown == due) {
            // Up to the next deadline, waking at least every pass to see a stop or a change.
            now = platform::TickCount32();
            const int32_t to_deadline = static_cast<int32_t>(t0 + period - now);
            wait = static_cast<uint32_t>(
                std::clamp<int32_t>(to_deadline, 1, Renderer::kFallbackPollMs));
        }
        platform::SleepMs(wait);
    }
}

}  // namespace wz
