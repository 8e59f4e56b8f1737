// The queues between the library's threads and the player's window and audio device.
#include "player_delivery.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace wz::tool {

namespace {
// Between the timer thread and the window: room for a window that falls behind for a while
// (a busy machine) without dropping pictures.
constexpr size_t kMaxQueuedPictures = 64;
constexpr size_t kMaxQueuedSoundBytes = 1 << 20;  // between the sound thread and the device
constexpr uint8_t kSilence8Bit = 0x80;            // unsigned 8-bit PCM's zero
}  // namespace

PlaybackSession::Callbacks Delivery::MakeCallbacks(DeliveryCounter& counter) {
    PlaybackSession::Callbacks callbacks;
    callbacks.picture = [this, &counter](const uint8_t* i420, uint32_t width, uint32_t height) {
        const uint32_t n = counter.delivered.fetch_add(1);
        // A seek decodes the pictures before its target without showing them.
        if (counter.catching_up.load() && n < counter.first_shown.load()) return;
        Picture p;
        p.i420.assign(i420, i420 + size_t{width} * height * 3 / 2);
        p.width = width;
        p.height = height;
        p.slot = counter.slot.load();
        p.n = n;
        std::lock_guard<std::mutex> guard(lock_);
        if (pictures_.size() >= kMaxQueuedPictures) {
            pictures_.pop_front();
            dropped.fetch_add(1);
        }
        pictures_.push_back(std::move(p));
        delivered.fetch_add(1);
        last_picture_ms.store(ReadSteadyClockMs());
    };
    callbacks.sound = [this, &counter](const uint8_t* pcm, uint32_t bytes, uint32_t bits,
                                       uint32_t rate) {
        if (counter.catching_up.load()) return;
        std::lock_guard<std::mutex> guard(lock_);
        sound_bits_ = bits;
        sound_rate_ = rate;
        sound_.insert(sound_.end(), pcm, pcm + bytes);
        while (sound_.size() > kMaxQueuedSoundBytes) sound_.pop_front();
        sound_delivered.fetch_add(bytes);
    };
    return callbacks;
}

std::deque<Picture> Delivery::TakePictures() {
    std::deque<Picture> pictures;
    std::lock_guard<std::mutex> guard(lock_);
    pictures.swap(pictures_);
    return pictures;
}

void Delivery::ReadSoundFormat(uint32_t* bits, uint32_t* rate) {
    std::lock_guard<std::mutex> guard(lock_);
    *bits = sound_bits_;
    *rate = sound_rate_;
}

void Delivery::PullSound(uint8_t* out, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    const size_t n = std::min(length, sound_.size());
    std::copy(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(n), out);
    sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(n));
    std::memset(out + n, sound_bits_ == 8 ? kSilence8Bit : 0, length - n);
    sound_played.fetch_add(n);
}

bool Delivery::HasQueuedSound() {
    std::lock_guard<std::mutex> guard(lock_);
    return !sound_.empty();
}

void Delivery::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    pictures_.clear();
    sound_.clear();
}

}  // namespace wz::tool
