// What the player draws over the picture: a time bar along the bottom (click to seek) and an
// information line (toggled by i) drawn with SDL2_ttf in a font of fonts-dejavu-core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <SDL_ttf.h>

namespace wz::tool {

struct OverlayState {
    int64_t time_us = 0;      // shown picture's presentation time
    int64_t duration_us = 0;  // the stream's (so far, for a stream being read)
    int64_t date_us = 0;      // shown picture's date
    bool have_picture = false;
    uint32_t rate = 25;  // 25ths of normal speed
    bool paused = false;
    bool seekable = true;
};

class PlayerOverlay {
  public:
    static constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    static constexpr int kFontPoints = 15;
    static constexpr int kBarHeight = 12;  // pixels, at the bottom of the window

    PlayerOverlay() = default;
    ~PlayerOverlay();
    PlayerOverlay(const PlayerOverlay&) = delete;
    PlayerOverlay& operator=(const PlayerOverlay&) = delete;

    // Loads the font; false with a note when it cannot (the line then stays off).
    bool Open(std::string* note);
    void ToggleInfo() { info_ = !info_ && font_ != nullptr; }
    bool info() const { return info_; }

    // The line's text, for the tests and the window.
    static std::string InfoText(const OverlayState& s);
    void Draw(SDL_Renderer* renderer, int width, int height, const OverlayState& s);
    // The share of the stream (0..1) at a click on the bar, or nullopt off the bar.
    static std::optional<double> BarFraction(int x, int y, int width, int height);

  private:
    TTF_Font* font_ = nullptr;
    bool ttf_ = false;
    bool info_ = true;
    SDL_Texture* text_ = nullptr;
    std::string text_shown_;
    int text_w_ = 0, text_h_ = 0;
};

}  // namespace wz::tool
