// The player's key map: the keys of the keyboard (SDL2) and the names of --keys as the
// player's keys, which PlayerControls turns into playback calls and actions.
#pragma once

#include <string>
#include <vector>

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "player_controls.h"

namespace wz::tool {

// Other for a key the player has no use for.
PlayerKey TranslateKey(SDL_Keycode key);
// "space,left,s": the keys named, separated by commas (names of PlayerKeyNamed). false with
// the first unknown name in *unknown.
bool ParseKeyList(const std::string& list, std::vector<PlayerKey>* keys, std::string* unknown);

}  // namespace wz::tool
