// The player's key commands as playback API calls.
#include "player_controls.h"

#include <iterator>

#include <wzdecode/wzdec.h>

namespace wz::tool {

// Turns keys into calls on the playback instance through a table of functions, and into an action
// for the caller where more is needed, such as a seek or a snapshot. The rate and pause state kept
// here follow the instance, and later keys build on them: plus looks for the next rate above the
// current one, and space chooses between start and pause. Key names are matched exactly, so
// "Space" with a capital gives Other.
PlayerKey PlayerKeyNamed(const std::string& name) {
    static const struct {
        const char* name;
        PlayerKey key;
    } kNames[] = {
        {"space", PlayerKey::Space}, {"left", PlayerKey::Left},     {"right", PlayerKey::Right},
        {"down", PlayerKey::Down},   {"up", PlayerKey::Up},         {"pgdn", PlayerKey::PageDown},
        {"pgup", PlayerKey::PageUp}, {"home", PlayerKey::Home},     {"end", PlayerKey::End},
        {".", PlayerKey::Period},    {",", PlayerKey::Comma},       {"+", PlayerKey::Plus},
        {"-", PlayerKey::Minus},     {"0", PlayerKey::Zero},        {"s", PlayerKey::S},
        {"r", PlayerKey::R},         {"i", PlayerKey::I},           {"q", PlayerKey::Q},
        {"esc", PlayerKey::Escape},  {"period", PlayerKey::Period}, {"comma", PlayerKey::Comma},
    };
    for (const auto& n : kNames)
        if (name == n.name) return n.key;
    return PlayerKey::Other;
}

PlayerAction PlayerControls::Seek(SeekRequest::Kind kind, int64_t by_us) {
    // There is room for one request: the next seek key overwrites it, so the caller reads seek()
    // before passing on another key.
    seek_ = SeekRequest{kind, by_us};
    return PlayerAction::kSeek;
}

bool PlayerControls::SetRate(uint32_t rate) {
    // The rate is remembered only once the library has taken it. After a refusal, plus and minus
    // still count from the rate really in force.
    if (api_.change_rate(port_, rate) != 0) return false;
    rate_ = rate;
    return true;
}

PlayerAction PlayerControls::OnKey(PlayerKey key) {
    switch (key) {
        case PlayerKey::Space:
            // The state changes only when the call returns 0, so after a failure the next press
            // tries the same call again.
            if (paused_) {
                if (api_.start(port_) == 0) paused_ = false;
            } else if (api_.pause(port_) == 0) {
                paused_ = true;
            }
            return PlayerAction::kNone;
        case PlayerKey::Left:
            return Seek(SeekRequest::Kind::kBy, -kShortSeekUs);
        case PlayerKey::Right:
            return Seek(SeekRequest::Kind::kBy, kShortSeekUs);
        case PlayerKey::Down:
            return Seek(SeekRequest::Kind::kBy, -kMediumSeekUs);
        case PlayerKey::Up:
            return Seek(SeekRequest::Kind::kBy, kMediumSeekUs);
        case PlayerKey::PageDown:
            return Seek(SeekRequest::Kind::kBy, -kLongSeekUs);
        case PlayerKey::PageUp:
            return Seek(SeekRequest::Kind::kBy, kLongSeekUs);
        case PlayerKey::Home:
            return Seek(SeekRequest::Kind::kStart, 0);
        case PlayerKey::End:
            return Seek(SeekRequest::Kind::kEnd, 0);
        case PlayerKey::Period:
            api_.step_go(port_);
            paused_ = true;  // a single step pauses playback
            return PlayerAction::kNone;
        case PlayerKey::Comma:
            // When playback is already paused no second call is made. The seek is requested in
            // either case.
            if (!paused_ && api_.pause(port_) == 0) paused_ = true;
            return Seek(SeekRequest::Kind::kPreviousPicture, 0);
        case PlayerKey::I:
            return PlayerAction::kToggleInfo;
        case PlayerKey::Plus:
            // The table ascends, so the first larger entry is the next step: 25 goes to 50. At 200
            // nothing is larger and the key does nothing.
            for (uint32_t r : kRates) {
                if (r > rate_) {
                    SetRate(r);
                    break;
                }
            }
            return PlayerAction::kNone;
        case PlayerKey::Minus:
            // Walks down from the fastest rate, so the first smaller entry is the nearest one
            // below: from 25 it passes 200, 100, 50 and 25 and takes 12. At 1 nothing changes.
            for (auto it = std::rbegin(kRates); it != std::rend(kRates); ++it) {
                if (*it < rate_) {
                    SetRate(*it);
                    break;
                }
            }
            return PlayerAction::kNone;
        case PlayerKey::Zero:
            SetRate(kNormalRate);
            return PlayerAction::kNone;
        case PlayerKey::S:
            return PlayerAction::kSnapshot;
        case PlayerKey::R:
            // The instance is emptied before the caller hears of the restart, the order
            // PlayerFeeder::Restart relies on.
            api_.reset(port_, DEC_RESET_ALL);
            return PlayerAction::kRestart;
        case PlayerKey::Q:
        case PlayerKey::Escape:
            return PlayerAction::kQuit;
        case PlayerKey::Other:
            break;
    }
    return PlayerAction::kNone;
}

}  // namespace wz::tool
