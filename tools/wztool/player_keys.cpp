// The player's key map.
#include "player_keys.h"

namespace wz::tool {

// Names the player's keys in two ways and yields the same PlayerKey values from both: an SDL key
// code goes through a switch, and a comma-separated list is cut into names that PlayerKeyNamed
// looks up. Neither way keeps state or performs an action. Several codes may share one result, so
// the keypad's plus and minus work like the main ones, and a code without a case becomes Other.
PlayerKey TranslateKey(SDL_Keycode key) {
    switch (key) {
        case SDLK_SPACE:
            return PlayerKey::Space;
        case SDLK_LEFT:
            return PlayerKey::Left;
        case SDLK_RIGHT:
            return PlayerKey::Right;
        case SDLK_DOWN:
            return PlayerKey::Down;
        case SDLK_UP:
            return PlayerKey::Up;
        case SDLK_PAGEDOWN:
            return PlayerKey::PageDown;
        case SDLK_PAGEUP:
            return PlayerKey::PageUp;
        case SDLK_HOME:
            return PlayerKey::Home;
        case SDLK_END:
            return PlayerKey::End;
        case SDLK_PERIOD:
            return PlayerKey::Period;
        case SDLK_COMMA:
            return PlayerKey::Comma;
        case SDLK_PLUS:
        case SDLK_KP_PLUS:
        case SDLK_EQUALS:
            return PlayerKey::Plus;  // '+' is shift-'=' on many layouts
        case SDLK_MINUS:
        case SDLK_KP_MINUS:
            return PlayerKey::Minus;
        case SDLK_0:
        case SDLK_KP_0:
            return PlayerKey::Zero;
        case SDLK_i:
            return PlayerKey::I;
        case SDLK_s:
            return PlayerKey::S;
        case SDLK_r:
            return PlayerKey::R;
        case SDLK_q:
            return PlayerKey::Q;
        case SDLK_ESCAPE:
            return PlayerKey::Escape;
        default:
            return PlayerKey::Other;
    }
}

// Appends to *keys without clearing it, so the names read before an unknown one stay there when
// this returns false. An empty stretch between commas is looked up as an empty name, not skipped.
bool ParseKeyList(const std::string& list, std::vector<PlayerKey>* keys, std::string* unknown) {
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        // For "space,left" the first comma is at 5, giving "space"; the search resumes at 6, finds
        // no comma, and the rest, "left", is the last name.
        const std::string name =
            list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const PlayerKey key = PlayerKeyNamed(name);
        if (key == PlayerKey::Other) {
            *unknown = name;
            return false;
        }
        keys->push_back(key);
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

}  // namespace wz::tool
