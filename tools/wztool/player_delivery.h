// What the library's threads hand to the player's window and audio device: the pictures and
// the sound delivered and not yet shown or played, and the counts printed on quitting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "playback_session.h"
#include "player_feeder.h"

namespace wz::tool {

// Milliseconds on the steady clock.
inline uint64_t ReadSteadyClockMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

struct Picture {
    std::vector<uint8_t> i420;
    uint32_t width = 0, height = 0;
    uint32_t slot = 0, n = 0;  // its place on the timeline
};

class Delivery {
  public:
    // The instance's picture and sound callbacks, which queue into this delivery. A seek's
    // catching up (counter) drops the pictures before its target and all sound.
    PlaybackSession::Callbacks MakeCallbacks(DeliveryCounter& counter);

    // The pictures delivered since the last call, oldest first.
    std::deque<Picture> TakePictures();
    // The format of the last sound block (0, 0 before the first).
    void ReadSoundFormat(uint32_t* bits, uint32_t* rate);
    // Up to `length` bytes of queued sound into `out`, the rest silence; the audio device's
    // thread.
    void PullSound(uint8_t* out, size_t length);
    bool HasQueuedSound();
    // A seek: what was queued belongs to the old place.
    void Clear();

    std::atomic<uint64_t> delivered{0}, rendered{0}, dropped{0}, sound_delivered{0},
        sound_played{0};
    std::atomic<uint64_t> last_picture_ms{0};  // ReadSteadyClockMs of the last picture queued

  private:
    std::mutex lock_;               // guards the four below
    std::deque<Picture> pictures_;  // delivered, not yet rendered
    std::deque<uint8_t> sound_;     // delivered PCM, not yet played
    uint32_t sound_bits_ = 0, sound_rate_ = 0;
};

}  // namespace wz::tool
