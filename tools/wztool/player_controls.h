// What the player's keys do to a playback instance, through a table of the playback API's
// functions (the library's own, or a recording double in the tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wz::tool {

struct PlaybackApi {
    int (*start)(void* port);
    int (*pause)(void* port);
    int (*step_go)(void* port);
    int (*change_rate)(void* port, uint32_t rate);
    int (*reset)(void* port, uint32_t mode);
};

enum class PlayerKey { Space, Right, Plus, Minus, Zero, S, R, Q, Escape, Other };

// Key names of the --keys option and the tests: "space", "right", "+", "-", "0", "s",
// "r", "q", "esc"; Other for anything else.
PlayerKey PlayerKeyNamed(const std::string& name);

enum class PlayerAction {
    kNone,
    kQuit,
    kSnapshot,  // the caller takes the picture shown and writes it
    kRestart,   // the instance was reset: the caller feeds the stream again from its start
};

class PlayerControls {
  public:
    // The play rates the + and - keys step through, in 25ths of normal speed.
    static constexpr uint32_t kRates[] = {1, 3, 6, 12, 25, 50, 100, 200};
    static constexpr uint32_t kNormalRate = 25;

    PlayerControls(const PlaybackApi& api, void* port) : api_(api), port_(port) {}

    // Space: dec_pause, or dec_start when paused. Right: dec_step_go (the picture comes
    // from this call; playback stays paused). + / -: dec_change_rate to the next rate up or
    // down (kept when the library refuses it). 0: dec_change_rate(25). s: snapshot. r:
    // dec_reset(DEC_RESET_ALL) and a restart from the stream's start, rate and pause
    // state kept. q, Esc: quit.
    PlayerAction OnKey(PlayerKey key);

    uint32_t rate() const { return rate_; }
    bool paused() const { return paused_; }

  private:
    bool SetRate(uint32_t rate);

    PlaybackApi api_;
    void* port_;
    uint32_t rate_ = kNormalRate;
    bool paused_ = false;  // the player starts playing
};

}  // namespace wz::tool
