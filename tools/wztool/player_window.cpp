// Setting up the player's window and drawing into it.
#include "player_window.h"

#include <cstring>

namespace wz::tool {
namespace {
bool HasValue(const char* variable) { return variable && *variable; }
}  // namespace

// Owns SDL's window, renderer and one streaming texture, and ends SDL as a whole when destroyed,
// releasing them in the reverse order of their making. Open must succeed before anything is drawn.
// Show loads a picture into the texture, and Present then rebuilds the whole window from that
// texture with the overlay on top, so it can be repeated without a new picture. BarFractionAt
// turns a mouse position into the renderer's pixels and leaves the hit test to the overlay.
PlayerWindow::~PlayerWindow() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
}

bool PlayerWindow::Open(const std::string& title, int width, int height, std::string* error) {
    SDL_SetMainReady();
    // With neither an X nor a Wayland display named, SDL's probe of the Wayland driver makes
    // libwayland print its own complaint about XDG_RUNTIME_DIR: say "no display" before it.
    // SDL_VIDEODRIVER still picks any driver (kmsdrm on a console, dummy).
    if (!HasValue(SDL_getenv("SDL_VIDEODRIVER")) && !HasValue(SDL_getenv("DISPLAY")) &&
        !HasValue(SDL_getenv("WAYLAND_DISPLAY"))) {
        *error = "no display; SDL_VIDEODRIVER=dummy plays without one";
        return false;
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        *error = std::string("no display (") + SDL_GetError() +
                 "); SDL_VIDEODRIVER=dummy plays without one";
        return false;
    }
    // Without a display SDL falls back to a driver that draws nowhere: that counts as no
    // display unless SDL_VIDEODRIVER asked for it.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool drawless =
        driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (drawless && !(asked && SDL_strcasecmp(asked, driver) == 0)) {
        *error = "no display; SDL_VIDEODRIVER=dummy plays without one";
        return false;
    }
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                               height, SDL_WINDOW_RESIZABLE);
    if (!window_) {
        *error = std::string("no display: cannot open a window (") + SDL_GetError() + ")";
        return false;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) {
        *error = std::string("cannot draw in the window (") + SDL_GetError() + ")";
        return false;
    }
    return true;
}

bool PlayerWindow::Show(const Picture& p, bool* rendered) {
    *rendered = false;
    // The texture is remade only for the first picture, after a change of size or when an earlier
    // creation failed. The window takes the new size only then, so a size chosen by the user lasts
    // while the pictures keep theirs.
    if (!texture_ || texture_width_ != p.width || texture_height_ != p.height) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                     static_cast<int>(p.width), static_cast<int>(p.height));
        texture_width_ = p.width;
        texture_height_ = p.height;
        if (texture_) {
            SDL_SetWindowSize(window_, static_cast<int>(p.width), static_cast<int>(p.height));
            SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
    }
    // The pitch is that of the Y plane, one byte per pixel; for IYUV, SDL expects the U and V
    // planes to follow directly at half the pitch.
    if (!texture_ ||
        SDL_UpdateTexture(texture_, nullptr, p.i420.data(), static_cast<int>(p.width)) != 0)
        return false;
    SDL_RenderClear(renderer_);
    *rendered = SDL_RenderCopy(renderer_, texture_, nullptr, nullptr) == 0;
    return true;
}

void PlayerWindow::Present(PlayerOverlay& overlay, const OverlayState& state) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    // The back buffer's content is not kept after a present, so everything is drawn anew, even
    // when only the overlay changed.
    SDL_RenderClear(renderer_);
    if (texture_) SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    overlay.Draw(renderer_, w, h, state);
    SDL_RenderPresent(renderer_);
}

std::optional<double> PlayerWindow::BarFractionAt(int x, int y) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    // On a high-density display a window 640 wide may have 1280 output pixels, so a click at x 100
    // becomes 200. A window size of zero leaves the position unscaled and avoids a division by
    // zero.
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    // Mouse positions are in window units; the renderer's may be finer.
    return PlayerOverlay::BarFraction(ww > 0 ? x * w / ww : x, wh > 0 ? y * h / wh : y, w, h);
}

}  // namespace wz::tool
