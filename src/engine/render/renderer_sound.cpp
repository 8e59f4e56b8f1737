// The sound thread: hands each committed sound block to the callback as soon as it is queued.
#include <new>

#include "diagnostics/run_log.h"
#include "platform/clock.h"
#include "engine/render/renderer.h"
#include "engine/render/renderer_state.h"

namespace wz {
namespace {

constexpr char kLogSourceFile[] = "..\\src\\videorender";
constexpr uint32_t kStopSoundLogLine = 504;

}  // namespace

int RendererState::StartSoundThread() {
    std::lock_guard<std::mutex> guard(sound_lock_);
    if (sound_thread_) return 0;
    const uint32_t run_id = NextRunId();
    sound_run_id_.store(run_id);
    try {
        auto thread = std::make_unique<platform::Thread>();
        if (thread->Start([state = shared_from_this(), run_id] { state->SoundLoop(run_id); })) {
            sound_thread_ = std::move(thread);
            return 0;
        }
    } catch (...) {
    }
    sound_run_id_.store(0);  // no thread: the next decoded block tries again
    return 0;
}

int RendererState::StopSoundThread() {
    std::lock_guard<std::mutex> guard(sound_lock_);
    if (!sound_thread_) return 0;
    sound_run_id_.store(0);
    if (sound_thread_->IsCurrent()) {
        // Stopped from its own callback: it ends after this block, holding its own reference.
        sound_thread_->Abandon();
    } else if (!sound_thread_->JoinFor(StopWaitMs())) {
        // Detached, it ends when its callback returns; its reference keeps this block and
        // the sound pool stays built until then.
        sound_thread_->Abandon();
        sound_reader_left_.store(true);
        RunLogWrite(kLogSourceFile, "WzVideoRender::StopSoundThread", kStopSoundLogLine,
                    kRunLogError, "WzVideoRender::StopSoundThread() TerminateThread");
        sound_queue_.ReaderDone();
    }
    sound_thread_.reset();
    return 0;
}

bool RendererState::HasSoundThread() {
    std::lock_guard<std::mutex> guard(sound_lock_);
    return sound_thread_ != nullptr;
}

void RendererState::SoundLoop(uint32_t run_id) {
    QueueEntry record{};  // this thread's own transfer record
    while (sound_run_id_.load() == run_id) {
        std::unique_lock<platform::Lock> delivering(sound_delivery_lock_, std::try_to_lock);
        if (delivering.owns_lock() && sound_queue_.Peek(record) == 1) {
            if (callback_ != nullptr) {
                CallSound(callback_, user_, record.buffer, record.payload[kSoundByteCountWord],
                          record.payload[kSoundBitsPerSampleWord],
                          record.payload[kSoundSampleRateWord]);
            }
            sound_queue_.Consume();
            continue;
        }
        if (delivering.owns_lock()) delivering.unlock();
        platform::SleepMs(Renderer::kSoundPollMs);
    }
}

}  // namespace wz
