// The render object of a playback instance: its picture and sound queues, the frame timer
// that hands queued pictures to the client's callback, and the sound thread.
#pragma once

#include <cstdint>
#include <memory>

#include "decoders/audio_decoder.h"
#include "engine/queue/callback.h"
#include "engine/queue/frame_queue.h"

namespace wz {

class RendererState;

// Pacing is by period only: every tick of the frame timer that finds the object not paused
// hands the next queued picture to the callback, in commit order, each picture once.
//
// The frame timer is a platform periodic timer (timer mode 1) or, once one could not be
// created, a fallback thread for the rest of the object's life (timer mode 2), which runs at
// the requested period on absolute deadlines of the tick counter, waking at least every 8 ms.
//
// Threads: the picture callback runs on the periodic timer's thread, on the fallback thread,
// on the thread that calls ShowNext (a single step) or, through DeliverPicture, on the
// feeding thread; sound on the sound thread or, through DeliverSound, the feeding thread.
// Pictures never overlap pictures and sound never overlaps sound (a tick that finds another
// delivery in progress stands aside), but a picture and a sound block may be delivered at
// the same time on their two threads.
// Every operation may be called from any thread; Setup and Teardown bracket all others.
//
// Everything the timer, the fallback thread and the sound thread touch lives in a state
// block shared with those threads. A thread that does not end within the stop wait
// (10,000 ms) is left to end by itself, and the block (with the queue it was reading) is
// kept until then, so a late return from a stuck callback never meets freed memory.
class Renderer {
  public:
    // Rates, periods and waits of the timer.
    static constexpr uint32_t kMinFrameRate = 1;    // ticks per second
    static constexpr uint32_t kMaxFrameRate = 250;  // 4 ms
    static constexpr int32_t kMinPeriodMs = 4;
    static constexpr int32_t kMaxPeriodMs = 160000;
    static constexpr int32_t kDefaultPeriodMs = 40;  // 25 ticks per second
    static constexpr int32_t kFallbackPollMs = 8;
    static constexpr uint32_t kSoundPollMs = 10;
    static constexpr uint32_t kStopWaitMs = 10000;
    static constexpr uint32_t kTeardownSettleMs = 40;
    static constexpr int32_t kSoundBuffers = 4;
    static constexpr int32_t kSoundBufferBytes = decoders::kAudioOutputCapacity;
    static constexpr uint32_t kModeTimer = 1;
    static constexpr uint32_t kModeFallbackThread = 2;

    // Both queues exist from construction; the pools are built by Setup.
    Renderer();
    // Stops a timer or sound thread still running; the queues go with the object.
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Builds the picture queue (picture_buffers buffers of the picture queue's buffer size)
    // and the sound queue (kSoundBuffers of kSoundBufferBytes); paused, no timer, period 40 ms, timer mode 1.
    // 0, or -1 with nothing left built.
    int Setup(uintptr_t user, int32_t picture_buffers, DecCallback callback);
    // Marks the object closing (ticks do nothing), lets ticks in progress end, releases both
    // pools (each waits until neither side holds a buffer). The timer and the sound thread
    // are stopped before. Always 0.
    int Teardown();

    // Starts the frame timer unless one runs. Always 0.
    int StartTimer();
    // Stops the frame timer; waits up to 10,000 ms for the fallback thread.
    void StopTimer();

    // Requested period = 1000 / ticks_per_second; -1 and no change outside 1 to 250. In
    // fallback mode the running period follows at once; with the periodic
    // timer at its next tick.
    int SetFrameRate(uint32_t ticks_per_second);
    // Requested period = ms; -1 and no change outside 4 to 160000. Effect as SetFrameRate.
    int SetPeriod(int32_t ms);
    int32_t GetPeriod() const;      // the requested period
    int32_t RunningPeriod() const;  // the period the timer runs at

    void SetPause(int32_t value);  // paused when value > 0
    uint32_t IsPaused() const;

    // Hands the next queued picture to the callback from the calling thread and applies a
    // pending period change: 0 when a picture was delivered, -1 when none was queued (the
    // picture queue's starved flag is then set) or another delivery was in progress.
    int ShowNext();
    // One tick: ShowNext unless paused.
    void OnTick();
    // The periodic timer's callback; user is the object's state block.
    static void OnTimer(int32_t timer_id, void* user);

    // Starts the sound thread unless one exists. Always 0.
    int StartSoundThread();
    // Stops the sound thread, waiting up to 10,000 ms. Always 0.
    int StopSoundThread();

    // Hands a picture (null: the null-picture notice) or a sound block to the callback from
    // the calling thread, waiting for a delivery of the same kind in progress on the timer's,
    // a step's or the sound thread's side to end first.
    void DeliverPicture(uint8_t* picture, uint32_t width, uint32_t height);
    void DeliverSound(uint8_t* pcm, uint32_t bytes, uint32_t bits_per_sample, uint32_t sample_rate);

    FrameQueue& PictureQueue();
    FrameQueue& SoundQueue();

    // Views for the instance's tests and the benchmarks.
    uint32_t TimerMode() const;
    int32_t TimerId() const;  // periodic timer id, 1 for the fallback thread, 0 none
    bool HasSoundThread() const;

  private:
    // Null only when the state block could not be allocated; Setup then fails.
    std::shared_ptr<RendererState> state_;
};

namespace testing {
// Replaces the 10,000 ms stop wait of the fallback, periodic-timer and sound threads of every
// render object (0 restores it), so tests reach the path of a thread that does not end.
void SetRenderStopWaitMs(uint32_t ms);
// State blocks alive: render objects plus blocks kept for threads that did not end.
int LiveRenderStates();
}  // namespace testing

}  // namespace wz
