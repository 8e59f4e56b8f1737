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

enum class PlayerKey {
    Space,
    Left,
    Right,
    Down,
    Up,
    PageDown,
    PageUp,
    Home,
    End,
    Period,
    Comma,
    Plus,
    Minus,
    Zero,
    S,
    R,
    I,
    Q,
    Escape,
    Other
};

// Key names of the --keys option and the tests: "space", "left", "right", "down", "up",
// "pgdn", "pgup", "home", "end", "." or "period", "," or "comma", "+", "-", "0", "s", "r",
// "i", "q", "esc"; Other for anything else.
PlayerKey PlayerKeyNamed(const std::string& name);

enum class PlayerAction {
    kNone,
    kQuit,
    kSnapshot,    // the caller takes the picture shown and writes it
    kRestart,     // the instance was reset: the caller feeds the stream again from its start
    kSeek,        // the caller seeks as seek() says
    kToggleInfo,  // the caller shows or hides the information line
};

// Where a seek key goes: by a signed distance from the picture shown, to the first or last
// picture, or to the picture before the one shown.
struct SeekRequest {
    enum class Kind { kBy, kStart, kEnd, kPreviousPicture };
    Kind kind = Kind::kBy;
    int64_t by_us = 0;
};

class PlayerControls {
  public:
    // The play rates the + and - keys step through, in 25ths of normal speed.
    static constexpr uint32_t kRates[] = {1, 3, 6, 12, 25, 50, 100, 200};
    static constexpr uint32_t kNormalRate = 25;

    PlayerControls(const PlaybackApi& api, void* port) : api_(api), port_(port) {}

    // Seek distances of the arrow and page keys, as in the common players.
    static constexpr int64_t kShortSeekUs = 10'000'000;
    static constexpr int64_t kMediumSeekUs = 60'000'000;
    static constexpr int64_t kLongSeekUs = 600'000'000;

    // Space: dec_pause, or dec_start when paused. Left / right: seek 10 s back / on; down /
    // up: 60 s; page down / page up: 10 min; Home / End: the first / last picture. '.':
    // dec_step_go (one picture on, from this call; playback stays paused). ',': dec_pause
    // and a seek to the picture before the one shown. + / -: dec_change_rate to the next
    // rate up or down (kept when the library refuses it). 0: dec_change_rate(25).
    // s: snapshot. i: the information line on or off. r: dec_reset(DEC_RESET_ALL) and a
    // restart from the stream's start, rate and pause state kept. q, Esc: quit.
    PlayerAction OnKey(PlayerKey key);
    // The seek of the last kSeek.
    const SeekRequest& seek() const { return seek_; }

    uint32_t rate() const { return rate_; }
    bool paused() const { return paused_; }

  private:
    bool SetRate(uint32_t rate);

    PlaybackApi api_;
    void* port_;
    uint32_t rate_ = kNormalRate;
    bool paused_ = false;  // the player starts playing
    SeekRequest seek_;
    PlayerAction Seek(SeekRequest::Kind kind, int64_t by_us);
};

}  // namespace wz::tool
