// The player's event loop: the window's events and the scripted keys go through the key map
// and the controls to their actions (seeks through the feeder, snapshots, the information
// line, quitting); the delivered pictures are drawn, the overlay redrawn, the audio device
// opened with the first sound, and a played-out stream ends the loop under --autoexit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player_controls.h"
#include "player_delivery.h"
#include "player_feeder.h"
#include "player_overlay.h"
#include "player_sound.h"
#include "player_window.h"

namespace wz::tool {

// What the loop works with; all outlive it.
struct PlayerParts {
    PlayerWindow& window;
    PlayerOverlay& overlay;
    SoundDevice& sound;
    Delivery& delivery;
    PlayerControls& controls;
    PlayerFeeder& feeder;
    const PlayTimeline& timeline;
    std::string input_name;  // for the messages
    void* port;              // the playback instance
};

struct PlayerSettings {
    std::vector<PlayerKey> script;  // pressed by themselves once pictures arrive (--keys)
    bool autoexit = false;
    bool sound = false;  // open the audio device with the first sound
    std::string snapshot_dir = ".";
};

class PlayerLoop {
  public:
    PlayerLoop(PlayerParts parts, PlayerSettings settings);

    // Until q, Esc, the window's close or (--autoexit) the end of the stream.
    void Run();
    // The counts of pictures and sound, and the last picture shown, on stdout.
    void PrintTotals() const;

  private:
    void Act(PlayerKey key);
    void SeekTo(int64_t time_us);
    void Seek(const SeekRequest& request);
    void TakeSnapshot();
    void HandleEvents();
    void DrawDelivered();
    bool PlayedOut(uint64_t now);

    PlayerParts parts_;
    PlayerSettings settings_;
    // The picture on screen, on the timeline.
    OverlayState shown_;
    uint32_t shown_slot_ = 0, shown_n_ = 0;
    // A seek waiting for its picture: when it was asked for.
    bool seek_pending_ = false;
    uint64_t seek_asked_ms_ = 0;
    int64_t seek_asked_us_ = 0;      // the time asked for
    uint64_t seeks_done_before_ = 0;  // the feeder's count when it was asked for
    std::vector<uint8_t> snapshot_record_;
    uint64_t snapshots_ = 0;
    size_t next_key_ = 0;
    uint64_t next_key_ms_ = 0;
    uint64_t overlay_ms_ = 0;  // when the overlay is redrawn next
    bool dirty_ = false;       // the window needs drawing
    bool quit_ = false;
};

}  // namespace wz::tool
