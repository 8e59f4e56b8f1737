// The render object: set-up and release of its queues, the period arithmetic, pausing and
// the delivery of one picture.
#include "engine/render/videorender.h"

#include <mutex>
#include <new>
#include <vector>

#include "platform/clock.h"
#include "engine/render/videorender_state.h"

namespace wz {
namespace {

// Raised by the constructor and lowered by the destructor, so a block in the kept list goes on
// counting after its render object has gone.
std::atomic<int> g_live_states{0};
// Shared by all render objects and loaded afresh at each check in WaitForTicksToEnd, so a new
// value also applies to a wait already in progress.
std::atomic<uint32_t> g_stop_wait_ms{WzVideoRender::kStopWaitMs};

// State blocks kept for threads that did not end: reachable for good, never freed.
std::mutex g_kept_lock;
std::vector<std::shared_ptr<RenderState>>* g_kept_states = nullptr;  // guarded by g_kept_lock

}  // namespace

RenderState::RenderState() {
    g_live_states.fetch_add(1);
}

RenderState::~RenderState() {
    g_live_states.fetch_sub(1);
}

uint32_t RenderState::StopWaitMs() {
    return g_stop_wait_ms.load();
}

uint32_t RenderState::NextRunId() {
    static std::atomic<uint32_t> last{0};
    uint32_t id = last.fetch_add(1) + 1;
    // The counter has just wrapped to 0 here, so this second fetch_add returns 0 and the id
    // becomes 1.
    if (id == 0) id = last.fetch_add(1) + 1;  // 0 means "stop"; after a wrap take the next
    return id;
}

// shared_from_this needs a living owner at the time of the call; during ~WzVideoRender that is
// still state_, which is released only after the destructor body. The search makes a second call
// for the same block harmless.
void RenderState::KeepForever() {
    std::lock_guard<std::mutex> guard(g_kept_lock);
    try {
        if (g_kept_states == nullptr) g_kept_states = new std::vector<std::shared_ptr<RenderState>>;
        for (const auto& kept : *g_kept_states) {
            if (kept.get() == this) return;
        }
        g_kept_states->push_back(shared_from_this());
    } catch (...) {
        // No memory to remember the block: keep it through a reference nobody releases.
        new (std::nothrow) std::shared_ptr<RenderState>(shared_from_this());
    }
}

int RenderState::Setup(uintptr_t user, int32_t picture_buffers, DecCallback callback) {
    // Allocated before either pool, so running out of memory here returns with nothing to undo.
    std::unique_ptr<QueueEntry> record(new (std::nothrow) QueueEntry{});
    if (!record) return -1;
    // The timer needs no capability query or system resolution request on this platform:
    // the periodic timer sleeps to absolute deadlines with sub-millisecond wake-ups.
    if (picture_queue_.Allocate(picture_buffers) != 0) return -1;
    sound_queue_.SetBufferSize(WzVideoRender::kSoundBufferBytes);
    // The picture pool is already built at this point, so a failure has to free it to leave the
    // object as it was before the call.
    if (sound_queue_.Allocate(WzVideoRender::kSoundBuffers) != 0) {
        picture_queue_.Free();
        return -1;
    }
    {
        // ShowNext tests and uses the record under this same lock; until the record is in place it
        // returns -1.
        platform::LockGuard guard(show_lock_);
        peek_record_ = std::move(record);
    }
    timer_id_.store(0);
    closing_.store(0);
    paused_.store(1);
    timer_mode_.store(WzVideoRender::kModeTimer);
    callback_ = callback;
    user_ = user;
    period_.store(WzVideoRender::kDefaultPeriodMs);
    requested_period_.store(WzVideoRender::kDefaultPeriodMs);
    return 0;
}

int RenderState::Teardown() {
    closing_.store(1);
    platform::SleepMs(WzVideoRender::kTeardownSettleMs);
    WaitForTicksToEnd();
    // Tested after the wait because WaitForTicksToEnd sets this flag when it gives up. The picture
    // pool and the peek record then stay for the tick still running, while the sound pool is
    // decided by its own flag.
    if (!picture_reader_left_.load()) {
        picture_queue_.Free();
        platform::LockGuard guard(show_lock_);
        peek_record_.reset();
    }
    if (!sound_reader_left_.load()) sound_queue_.Free();
    return 0;
}

void RenderState::WaitForTicksToEnd() {
    // A tick that restarted its own timer finishes after the kill has returned; with the
    // timer stopped no tick begins any more, so the count only falls. A block whose picture
    // reader was left running is kept until that reader ends, or for good: no need to wait.
    if (picture_reader_left_.load()) return;
    const uint32_t started = platform::TickCount32();
    while (ticks_in_flight_.load() > 0) {
        // Unsigned subtraction stays right across a wrap of the tick counter: from 0xFFFFFFF0 to
        // 0x00000010 gives 32 ms.
        if (platform::TickCount32() - started >= StopWaitMs()) {
            picture_reader_left_.store(true);
            KeepForever();
            return;
        }
        platform::SleepMs(1);
    }
}

int RenderState::SetFrameRate(uint32_t ticks_per_second) {
    if (ticks_per_second < WzVideoRender::kMinFrameRate ||
        ticks_per_second > WzVideoRender::kMaxFrameRate) {
        return -1;
    }
    // Integer division drops the fraction: 60 ticks per second becomes 16 ms, 1 becomes 1000 ms.
    // The check above has already ruled out a zero divisor.
    const int32_t requested = static_cast<int32_t>(1000u / ticks_per_second);
    requested_period_.store(requested);
    // With the periodic timer only the requested value changes here: after a request for 25 ms,
    // RunningPeriod still returns the old period.
    if (timer_mode_.load() == WzVideoRender::kModeFallbackThread) period_.store(requested);
    return 0;
}

int RenderState::SetPeriod(int32_t ms) {
    if (ms < WzVideoRender::kMinPeriodMs || ms > WzVideoRender::kMaxPeriodMs) return -1;
    requested_period_.store(ms);
    if (timer_mode_.load() == WzVideoRender::kModeFallbackThread) period_.store(ms);
    return 0;
}

int RenderState::ShowNext(int32_t tick_timer_id) {
    std::unique_lock<platform::Lock> delivering(show_lock_, std::try_to_lock);
    // A caller that finds another delivery in progress leaves at once instead of queueing behind
    // it, so slow callbacks do not pile up waiting ticks.
    if (!delivering.owns_lock() || !peek_record_) return -1;
    QueueEntry& record = *peek_record_;
    const bool shown = picture_queue_.Peek(record) == 1;
    if (shown && callback_ != nullptr) {
        CallPicture(callback_, user_, record.buffer, record.payload[kPictureWidthWord],
                    record.payload[kPictureHeightWord]);
    }
    // Called whether or not a picture was shown, and before Consume, so the picture just delivered
    // is still unconsumed while this runs.
    RestartForPeriodChange(tick_timer_id);
    if (!shown) return -1;
    picture_queue_.Consume();
    return 0;
}

// Blocks for the lock where ShowNext would give up, and ignores both the pause and the queue: the
// caller's picture goes straight to the callback.
void RenderState::DeliverPicture(uint8_t* picture, uint32_t width, uint32_t height) {
    if (callback_ == nullptr) return;
    platform::LockGuard delivering(show_lock_);
    if (picture != nullptr) {
        CallPicture(callback_, user_, picture, width, height);
    } else {
        CallNullPicture(callback_, user_);
    }
}

void RenderState::DeliverSound(uint8_t* pcm, uint32_t bytes, uint32_t bits_per_sample,
                               uint32_t sample_rate) {
    if (callback_ == nullptr) return;
    // A different lock from the one for pictures, so a long picture callback does not hold up
    // sound.
    platform::LockGuard delivering(sound_delivery_lock_);
    CallSound(callback_, user_, pcm, bytes, bits_per_sample, sample_rate);
}

void RenderState::OnTick(int32_t tick_timer_id) {
    if (paused_.load() == 0) ShowNext(tick_timer_id);
}

void RenderState::OnTimerTick(int32_t timer_id) {
    // The count goes up before closing_ is read, so a tick that slipped past the mark is already
    // visible to the wait in Teardown.
    ticks_in_flight_.fetch_add(1);
    if (closing_.load() == 0) OnTick(timer_id);
    ticks_in_flight_.fetch_sub(1);
}

WzVideoRender::WzVideoRender() {
    try {
        state_ = std::make_shared<RenderState>();
    } catch (...) {
        // Setup reports it.
    }
}

// Stopping comes before waiting, since the wait relies on no new ticks arriving. A null state_
// means construction ran out of memory and nothing was started.
WzVideoRender::~WzVideoRender() {
    if (!state_) return;
    state_->StopTimer();
    state_->StopSoundThread();
    state_->WaitForTicksToEnd();
}

int WzVideoRender::Setup(uintptr_t user, int32_t picture_buffers, DecCallback callback) {
    return state_ ? state_->Setup(user, picture_buffers, callback) : -1;
}

int WzVideoRender::Teardown() {
    return state_->Teardown();
}
int WzVideoRender::startTimer() {
    return state_->StartTimer();
}
void WzVideoRender::stopTimer() {
    state_->StopTimer();
}
int WzVideoRender::SetFrameRate(uint32_t ticks_per_second) {
    return state_->SetFrameRate(ticks_per_second);
}
int WzVideoRender::SetPeriod(int32_t ms) {
    return state_->SetPeriod(ms);
}
int32_t WzVideoRender::GetPeriod() const {
    return state_->RequestedPeriod();
}
int32_t WzVideoRender::RunningPeriod() const {
    return state_->RunningPeriod();
}
void WzVideoRender::SetPause(int32_t value) {
    state_->SetPause(value);
}
uint32_t WzVideoRender::IsPaused() const {
    return state_->IsPaused();
}
int WzVideoRender::ShowNext() {
    return state_->ShowNext(0);
}
void WzVideoRender::OnTick() {
    state_->OnTick(0);
}

// user is a plain pointer that holds no reference, so the block must outlive each tick;
// WaitForTicksToEnd and KeepForever see to that.
void WzVideoRender::OnTimer(int32_t timer_id, void* user) {
    if (user != nullptr) static_cast<RenderState*>(user)->OnTimerTick(timer_id);
}

int WzVideoRender::StartSoundThread() {
    return state_->StartSoundThread();
}
int WzVideoRender::StopSoundThread() {
    return state_->StopSoundThread();
}
void WzVideoRender::DeliverPicture(uint8_t* picture, uint32_t width, uint32_t height) {
    state_->DeliverPicture(picture, width, height);
}
void WzVideoRender::DeliverSound(uint8_t* pcm, uint32_t bytes, uint32_t bits_per_sample,
                                 uint32_t sample_rate) {
    state_->DeliverSound(pcm, bytes, bits_per_sample, sample_rate);
}
FrameQueue& WzVideoRender::PictureQueue() {
    return state_->PictureQueue();
}
FrameQueue& WzVideoRender::SoundQueue() {
    return state_->SoundQueue();
}
uint32_t WzVideoRender::TimerMode() const {
    return state_->TimerMode();
}
int32_t WzVideoRender::TimerId() const {
    return state_->TimerId();
}
bool WzVideoRender::HasSoundThread() const {
    return state_->HasSoundThread();
}

namespace testing {
void SetRenderStopWaitMs(uint32_t ms) {
    // A stored 0 would make each wait give up at its first check, so 0 is taken as the request to
    // restore the default.
    g_stop_wait_ms.store(ms == 0 ? WzVideoRender::kStopWaitMs : ms);
}
int LiveRenderStates() {
    return g_live_states.load();
}
}  // namespace testing

}  // namespace wz
