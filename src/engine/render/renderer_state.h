// The shared state block of a render object: what its timer, fallback thread and sound
// thread touch, kept alive by each of them for as long as it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/queue/callback.h"
#include "engine/queue/frame_queue.h"
#include "engine/queue/queue_entry.h"
#include "platform/lock.h"
#include "platform/thread.h"

namespace wz {

class RendererState : public std::enable_shared_from_this<RendererState> {
  public:
    RendererState();
    ~RendererState();
    RendererState(const RendererState&) = delete;
    RendererState& operator=(const RendererState&) = delete;

    int Setup(uintptr_t user, int32_t picture_buffers, DecCallback callback);
    int Teardown();

    int StartTimer();
    void StopTimer();
    int SetFrameRate(uint32_t ticks_per_second);
    int SetPeriod(int32_t ms);
    int32_t RequestedPeriod() const { return requested_period_.load(); }
    int32_t RunningPeriod() const { return period_.load(); }
    void SetPause(int32_t value) { paused_.store(value > 0 ? 1 : 0); }
    uint32_t IsPaused() const { return paused_.load(); }

    // tick_timer_id: the periodic timer whose tick this is, 0 when the call comes from
    // elsewhere (a single step, the fallback thread).
    int ShowNext(int32_t tick_timer_id);
    void OnTick(int32_t tick_timer_id);
    void OnTimerTick(int32_t timer_id);

    int StartSoundThread();
    int StopSoundThread();

    // Deliveries from the feeding thread (first picture, direct delivery, live catch-up,
    // null-picture notices): after the timer's or a step's delivery in progress, never beside
    // it; sound likewise after the sound thread's.
    void DeliverPicture(uint8_t* picture, uint32_t width, uint32_t height);
    void DeliverSound(uint8_t* pcm, uint32_t bytes, uint32_t bits_per_sample, uint32_t sample_rate);

    FrameQueue& PictureQueue() { return picture_queue_; }
    FrameQueue& SoundQueue() { return sound_queue_; }
    uint32_t TimerMode() const { return timer_mode_.load(); }
    int32_t TimerId() const { return timer_id_.load(); }
    bool HasSoundThread();

    // Waits until no tick of a killed timer is still running here; after the stop wait the
    // block is kept for good instead.
    void WaitForTicksToEnd();

    static uint32_t StopWaitMs();

  private:
    int StartTimerLocked();  // timer_lock_ held
    void RestartForPeriodChange(int32_t tick_timer_id);
    void FallbackLoop(uint32_t run_id);
    void SoundLoop(uint32_t run_id);
    // A thread that may still touch this block did not end: keep the block for good.
    void KeepForever();
    static uint32_t NextRunId();

    // Written by Setup only, before any thread of this object starts; read by all.
    uintptr_t user_ = 0;
    DecCallback callback_ = nullptr;

    // Polled words, written by one thread and read by the others without a lock.
    std::atomic<int32_t> period_{40};            // ms the timer runs at
    std::atomic<int32_t> requested_period_{40};  // ms asked for, taken over at the next tick
    std::atomic<int32_t> timer_id_{0};           // also written under timer_lock_
    std::atomic<uint32_t> timer_mode_{1};        // written under timer_lock_
    std::atomic<uint32_t> paused_{1};
    std::atomic<uint32_t> closing_{0};
    // The fallback and sound threads loop while these hold their own run id (0: stop). A
    // thread left running after a stop wait ran out thus never resumes for a later start.
    std::atomic<uint32_t> fallback_run_id_{0};
    std::atomic<uint32_t> sound_run_id_{0};
    // Ticks of periodic timers inside OnTimerTick. A timer killed from its own tick ends that
    // tick after the kill returns; Teardown waits for such ticks before releasing anything.
    std::atomic<int32_t> ticks_in_flight_{0};
    // A consumer thread was left running: its queue's pool stays built until this block goes.
    std::atomic<bool> picture_reader_left_{false};
    std::atomic<bool> sound_reader_left_{false};

    // Guarded by show_lock_: the peek record and the picture queue's consumer side.
    // Serialises the picture deliveries of the timer, the fallback thread and single steps
    // (which may run at the same moment around a pause or a timer restart; they take it with
    // try_lock and stand aside) and of the feeding thread (which waits for it).
    platform::Lock show_lock_;
    std::unique_ptr<QueueEntry> peek_record_;

    // Guarded by timer_lock_: starting and stopping the timer, the fallback thread handle.
    // Never held while waiting for a timer tick or the fallback thread to end, since a tick
    // may itself restart the timer.
    std::mutex timer_lock_;
    std::unique_ptr<platform::Thread> fallback_thread_;

    // Guarded by sound_lock_: the sound thread handle. Held through the stop wait so that a
    // new sound thread never starts beside one that is still ending.
    std::mutex sound_lock_;
    std::unique_ptr<platform::Thread> sound_thread_;
    // Taken with try_lock by the sound thread around each delivery, so a sound thread left
    // running never delivers beside its successor; the feeding thread's direct deliveries
    // wait for it.
    platform::Lock sound_delivery_lock_;

    FrameQueue picture_queue_;
    FrameQueue sound_queue_;
};

}  // namespace wz
