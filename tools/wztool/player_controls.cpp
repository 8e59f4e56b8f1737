// The player's key commands as playback API calls.
#include "player_controls.h"

#include <iterator>

#include <wzdecode/wzdec.h>

namespace wz::tool {

PlayerKey PlayerKeyNamed(const std::string& name) {
    if (name == "space") return PlayerKey::Space;
    if (name == "right") return PlayerKey::Right;
    if (name == "+") return PlayerKey::Plus;
    if (name == "-") return PlayerKey::Minus;
    if (name == "0") return PlayerKey::Zero;
    if (name == "s") return PlayerKey::S;
    if (name == "r") return PlayerKey::R;
    if (name == "q") return PlayerKey::Q;
    if (name == "esc") return PlayerKey::Escape;
    return PlayerKey::Other;
}

bool PlayerControls::SetRate(uint32_t rate) {
    if (api_.change_rate(port_, rate) != 0) return false;
    rate_ = rate;
    return true;
}

PlayerAction PlayerControls::OnKey(PlayerKey key) {
    switch (key) {
        case PlayerKey::Space:
            if (paused_) {
                if (api_.start(port_) == 0) paused_ = false;
            } else if (api_.pause(port_) == 0) {
                paused_ = true;
            }
            return PlayerAction::kNone;
        case PlayerKey::Right:
            api_.step_go(port_);
            paused_ = true;  // a single step pauses playback
            return PlayerAction::kNone;
        case PlayerKey::Plus:
            for (uint32_t r : kRates) {
                if (r > rate_) {
                    SetRate(r);
                    break;
                }
            }
            return PlayerAction::kNone;
        case PlayerKey::Minus:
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
