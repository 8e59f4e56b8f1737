// The render object: set-up and release of its queues, the period arithmetic, pausing and
// the delivery of one picture.
#include "engine/render/renderer.h"

#include <mutex>
#include <new>
#include <vector>

#include "platform/clock.h"
#include "engine/render/renderer_state.h"

namespace wz {
namespace {

std::atomic<int> g_live_states{0};
std::atomic<uint32_t> g_stop_wait_ms{Renderer::kStopWaitMs};

// State blocks kept for threads that did not end: reachable for good, never freed.
std::mutex g_kept_lock;
// A pointer that is never deleted, so no static destructor drops these references at exit while a
// stuck thread may still be using a block.
std::vector<std::shared_ptr<RendererState>>* g_kept_states = nullptr;  // guarded by g_kept_lock

}  // namespace

RendererState::RendererState() {
    g_live_states.fetch_add(1);
}

RendererState::~RendererState() {
    g_live_states.fetch_sub(1);
}

uint32_t RendererState::StopWaitMs() {
    return g_stop_wait_ms.load();
}

uint32_t RendererState::NextRunId() {
    static std::atomic<uint32_t> last{0};
    // fetch_add returns the old value, so the first id is 1. From 0xFFFFFFFF the sum wraps to 0,
    // and the second fetch_add, finding 0, gives 1.
    uint32_t id = last.fetch_add(1) + 1;
    if (id == 0) id = last.fetch_add(1) + 1;  // 0 means "stop"; after a wrap take the next
    return id;
}

// The periodic timer is given only a raw pointer to this block, so a tick that does not return
// needs a reference held here. Repeated calls for one block leave a single entry in the list.
void RendererState::KeepForever() {
    std::lock_guard<std::mutex> guard(g_kept_lock);
    try {
        if (g_kept_states == nullptr) g_kept_states = new std::vector<std::shared_ptr<RendererState>>;
        for (const auto& kept : *g_kept_states) {
            if (kept.get() == this) return;
        }
        g_kept_states->push_back(shared_from_this());
    } catch (...) {
        // No memory to remember the block: keep it through a reference nobody releases.
        new (std::nothrow) std::shared_ptr<RendererState>(shared_from_this());
    }
}

int RendererState::Setup(uintptr_t user, int32_t picture_buffers, DecCallback callback) {
    std::unique_ptr<QueueEntry> record(new (std::nothrow) QueueEntry{});
    if (!record) return -1;
    // The timer needs no capability query or system resolution request on this platform:
    // the periodic timer sleeps to absolute deadlines with sub-millisecond wake-ups.
    if (picture_queue_.Allocate(picture_buffers) != 0) return -1;
    sound_queue_.SetBufferSize(Renderer::kSoundBufferBytes);
    if (sound_queue_.Allocate(Renderer::kSoundBuffers) != 0) {
        picture_queue_.Free();
        return -1;
    }
    {
        platform::LockGuard guard(show_lock_);
        peek_record_ = std::move(record);
    }
    // A setup after a teardown starts from the same state as the first: ticks are let through
    // again, and an object that had fallen back to the thread tries the periodic timer again.
    timer_id_.store(0);
    closing_.store(0);
    paused_.store(1);
    timer_mode_.store(Renderer::kModeTimer);
    callback_ = callback;
    user_ = user;
    period_.store(Renderer::kDefaultPeriodMs);
    requested_period_.store(Renderer::kDefaultPeriodMs);
    return 0;
}

int RendererState::Teardown() {
    // Set before the wait: a tick that starts from now on is still counted but delivers nothing,
    // so the count can drain.
    closing_.store(1);
    platform::SleepMs(Renderer::kTeardownSettleMs);
    WaitForTicksToEnd();
    // Read after the wait, which may set the flag itself. With a reader left running, the pool and
    // the peek record stay, since that thread may still be using both.
    if (!picture_reader_left_.load()) {
        picture_queue_.Free();
        platform::LockGuard guard(show_lock_);
        peek_record_.reset();
    }
    if (!sound_reader_left_.load()) sound_queue_.Free();
    return 0;
}

void RendererState::WaitForTicksToEnd() {
    // A tick that restarted its own timer finishes after the kill has returned; with the
    // timer stopped no tick begins any more, so the count only falls. A block whose picture
    // reader was left running is kept until that reader ends, or for good: no need to wait.
    if (picture_reader_left_.load()) return;
    const uint32_t started = platform::TickCount32();
    while (ticks_in_flight_.load() > 0) {
        if (platform::TickCount32() - started >= StopWaitMs()) {
            picture_reader_left_.store(true);
            KeepForever();
            return;
        }
        platform::SleepMs(1);
    }
}

int RendererState::SetFrameRate(uint32_t ticks_per_second) {
    if (ticks_per_second < Renderer::kMinFrameRate ||
        ticks_per_second > Renderer::kMaxFrameRate) {
        return -1;
    }
    // Whole milliseconds, rounded down: 30 ticks per second gives 33 ms, 250 gives 4 ms. The range
    // check above also keeps zero out of the division.
    const int32_t requested = static_cast<int32_t>(1000u / ticks_per_second);
    requested_period_.store(requested);
    if (timer_mode_.load() == Renderer::kModeFallbackThread) period_.store(requested);
    return 0;
}

int RendererState::SetPeriod(int32_t ms) {
    if (ms < Renderer::kMinPeriodMs || ms > Renderer::kMaxPeriodMs) return -1;
    requested_period_.store(ms);
    if (timer_mode_.load() == Renderer::kModeFallbackThread) period_.store(ms);
    return 0;
}

// show_lock_ is held from Peek to Consume, so the shared record and the buffer it points to belong
// to one delivery throughout.
int RendererState::ShowNext(int32_t tick_timer_id) {
    std::unique_lock<platform::Lock> delivering(show_lock_, std::try_to_lock);
    if (!delivering.owns_lock() || !peek_record_) return -1;
    QueueEntry& record = *peek_record_;
    const bool shown = picture_queue_.Peek(record) == 1;
    if (shown && callback_ != nullptr) {
        CallPicture(callback_, user_, record.buffer, record.payload[kPictureWidthWord],
                    record.payload[kPictureHeightWord]);
    }
    // Reached even when the queue was empty, so a new period does not have to wait for a picture.
    // It comes before Consume, so the buffer is still held during the restart.
    RestartForPeriodChange(tick_timer_id);
    if (!shown) return -1;
    picture_queue_.Consume();
    return 0;
}

void RendererState::DeliverPicture(uint8_t* picture, uint32_t width, uint32_t height) {
    if (callback_ == nullptr) return;
    platform::LockGuard delivering(show_lock_);
    if (picture != nullptr) {
        CallPicture(callback_, user_, picture, width, height);
    } else {
        CallNullPicture(callback_, user_);
    }
}

void RendererState::DeliverSound(uint8_t* pcm, uint32_t bytes, uint32_t bits_per_sample,
                               uint32_t sample_rate) {
    if (callback_ == nullptr) return;
    platform::LockGuard delivering(sound_delivery_lock_);
    CallSound(callback_, user_, pcm, bytes, bits_per_sample, sample_rate);
}

// A paused tick skips ShowNext entirely, so queued pictures stay where they are and a pending
// period change waits for a resume or a single step.
void RendererState::OnTick(int32_t tick_timer_id) {
    if (paused_.load() == 0) ShowNext(tick_timer_id);
}

void RendererState::OnTimerTick(int32_t timer_id) {
    // Counted before closing_ is read: either this tick sees the closing mark, or Teardown sees
    // the count and waits for it.
    ticks_in_flight_.fetch_add(1);
    if (closing_.load() == 0) OnTick(timer_id);
    ticks_in_flight_.fetch_sub(1);
}

Renderer::Renderer() {
    try {
        state_ = std::make_shared<RendererState>();
    } catch (...) {
        // Setup reports it.
    }
}

// The timer is stopped first so that no new tick begins, which is what lets the count in
// WaitForTicksToEnd fall to zero. The fallback and sound threads hold their own references, so one
// left running outlives state_ without harm to the block.
Renderer::~Renderer() {
    if (!state_) return;
    state_->StopTimer();
    state_->StopSoundThread();
    state_->WaitForTicksToEnd();
}

// Of the forwarding methods this one alone accepts a null state_; the others dereference it, so
// they must follow a Setup that returned 0.
int Renderer::Setup(uintptr_t user, int32_t picture_buffers, DecCallback callback) {
    return state_ ? state_->Setup(user, picture_buffers, callback) : -1;
}

int Renderer::Teardown() {
    return state_->Teardown();
}
int Renderer::StartTimer() {
    return state_->StartTimer();
}
void Renderer::StopTimer() {
    state_->StopTimer();
}
int Renderer::SetFrameRate(uint32_t ticks_per_second) {
    return state_->SetFrameRate(ticks_per_second);
}
int Renderer::SetPeriod(int32_t ms) {
    return state_->SetPeriod(ms);
}
// After SetPeriod(20) on a running 40 ms periodic timer this returns 20, while RunningPeriod stays
// at 40 until a tick or a single step restarts the timer.
int32_t Renderer::GetPeriod() const {
    return state_->RequestedPeriod();
}
int32_t Renderer::RunningPeriod() const {
    return state_->RunningPeriod();
}
void Renderer::SetPause(int32_t value) {
    state_->SetPause(value);
}
uint32_t Renderer::IsPaused() const {
    return state_->IsPaused();
}
// The 0 marks a call from outside a timer tick, so RestartForPeriodChange skips its check that the
// ticking timer is still the current one.
int Renderer::ShowNext() {
    return state_->ShowNext(0);
}
void Renderer::OnTick() {
    state_->OnTick(0);
}

void Renderer::OnTimer(int32_t timer_id, void* user) {
    if (user != nullptr) static_cast<RendererState*>(user)->OnTimerTick(timer_id);
}

int Renderer::StartSoundThread() {
    return state_->StartSoundThread();
}
int Renderer::StopSoundThread() {
    return state_->StopSoundThread();
}
void Renderer::DeliverPicture(uint8_t* picture, uint32_t width, uint32_t height) {
    state_->DeliverPicture(picture, width, height);
}
void Renderer::DeliverSound(uint8_t* pcm, uint32_t bytes, uint32_t bits_per_sample,
                                 uint32_t sample_rate) {
    state_->DeliverSound(pcm, bytes, bits_per_sample, sample_rate);
}
FrameQueue& Renderer::PictureQueue() {
    return state_->PictureQueue();
}
FrameQueue& Renderer::SoundQueue() {
    return state_->SoundQueue();
}
uint32_t Renderer::TimerMode() const {
    return state_->TimerMode();
}
int32_t Renderer::TimerId() const {
    return state_->TimerId();
}
bool Renderer::HasSoundThread() const {
    return state_->HasSoundThread();
}

namespace testing {
void SetRenderStopWaitMs(uint32_t ms) {
    g_stop_wait_ms.store(ms == 0 ? Renderer::kStopWaitMs : ms);
}
int LiveRenderStates() {
    return g_live_states.load();
}
}  // namespace testing

}  // namespace wz
