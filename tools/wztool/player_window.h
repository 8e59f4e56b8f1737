// The player's window (SDL2): set up with its renderer, the delivered pictures drawn into it
// through a streaming texture, the overlay on top.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "player_delivery.h"
#include "player_overlay.h"

namespace wz::tool {

class PlayerWindow {
  public:
    PlayerWindow() = default;
    // Releases SDL's objects and ends SDL: whatever else used SDL (the audio device, the
    // overlay's font) goes first.
    ~PlayerWindow();
    PlayerWindow(const PlayerWindow&) = delete;
    PlayerWindow& operator=(const PlayerWindow&) = delete;

    // SDL's video, the window (centred, width x height, titled) and its renderer. false with
    // a message when there is no display, unless SDL_VIDEODRIVER asked for one that draws
    // nowhere.
    bool Open(const std::string& title, int width, int height, std::string* error);

    // Draws the picture, the window taking its size. false when it could not be taken into
    // the texture; *rendered says whether it reached the renderer.
    bool Show(const Picture& p, bool* rendered);
    // The picture shown with the overlay over it, on screen.
    void Present(PlayerOverlay& overlay, const OverlayState& state);
    // The share of the stream (0..1) at a click at (x, y) in window units, or nullopt off
    // the time bar.
    std::optional<double> BarFractionAt(int x, int y);

  private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    uint32_t texture_width_ = 0, texture_height_ = 0;
};

}  // namespace wz::tool
