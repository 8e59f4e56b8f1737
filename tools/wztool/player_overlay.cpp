// The player's time bar and information line.
#include "player_overlay.h"

#include <algorithm>
#include <cstdio>

#include "time_argument.h"

namespace wz::tool {
namespace {
// Draws a time bar along the bottom and, when switched on, a line of text at the top left, both
// blended over the picture already in the renderer. Open loads the font and must succeed for the
// text to appear; the bar needs no font. Draw takes its position and times from the OverlayState
// it is handed and keeps only the rendered text between calls. BarFraction maps a click back to a
// share of the stream using the same bar height.
constexpr int kMargin = 6;
constexpr int kMarkWidth = 4;
constexpr uint32_t kNormalRate = 25;
}  // namespace

PlayerOverlay::~PlayerOverlay() {
    // The texture belongs to the window's renderer and the font to SDL_ttf, so each is released
    // while its owner still exists. The overlay must therefore be destroyed before the window.
    if (text_) SDL_DestroyTexture(text_);
    if (font_) TTF_CloseFont(font_);
    if (ttf_) TTF_Quit();
}

bool PlayerOverlay::Open(std::string* note) {
    if (TTF_Init() != 0) {
        *note = std::string("no information line: ") + TTF_GetError();
        info_ = false;
        return false;
    }
    // Remembered apart from the font, so that the destructor ends SDL_ttf even when the font could
    // not be opened.
    ttf_ = true;
    font_ = TTF_OpenFont(kFontPath, kFontPoints);
    if (!font_) {
        *note = std::string("no information line: ") + TTF_GetError() +
                " (scripts/setup installs fonts-dejavu-core)";
        info_ = false;
        return false;
    }
    return true;
}

std::string PlayerOverlay::InfoText(const OverlayState& s) {
    if (!s.have_picture) return "no picture yet";
    char rate[32];
    // The rate counts in 25ths: 25 prints as "1x", 50 as "2x", 5 as "0.2x".
    std::snprintf(rate, sizeof rate, "%gx", static_cast<double>(s.rate) / kNormalRate);
    // Times are clamped at zero before the cast, because a negative value would become a huge
    // unsigned one.
    std::string text = FormatDateMs(s.date_us / 1000) + "   " +
                       FormatTimeMs(static_cast<uint64_t>(std::max<int64_t>(s.time_us, 0) / 1000)) +
                       " / " +
                       FormatTimeMs(static_cast<uint64_t>(std::max<int64_t>(s.duration_us, 0) / 1000)) +
                       "   " + rate;
    if (s.paused) text += "   paused";
    if (!s.seekable) text += "   live (no seeking)";
    return text;
}

void PlayerOverlay::Draw(SDL_Renderer* renderer, int width, int height, const OverlayState& s) {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    // The bar: the whole stream, the part up to the shown picture filled.
    const SDL_Rect bar{0, height - kBarHeight, width, kBarHeight};
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 160);
    SDL_RenderFillRect(renderer, &bar);
    if (s.duration_us > 0 && s.have_picture) {
        // At 15 s of 60 s in a window 640 wide the share is 0.25, the filled part is 160 pixels
        // and the 4-pixel mark starts at 158. The clamp keeps the fill inside the bar when the
        // time lies outside the duration, and the test above avoids dividing by zero.
        const double share = std::clamp(static_cast<double>(s.time_us) / s.duration_us, 0.0, 1.0);
        const SDL_Rect done{0, height - kBarHeight + 3, static_cast<int>(width * share),
                            kBarHeight - 6};
        SDL_SetRenderDrawColor(renderer, 230, 230, 230, 220);
        SDL_RenderFillRect(renderer, &done);
        // The shown picture's place, visible also near the ends of a long stream.
        const SDL_Rect mark{std::max(0, done.w - kMarkWidth / 2), height - kBarHeight, kMarkWidth,
                            kBarHeight};
        SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
        SDL_RenderFillRect(renderer, &mark);
    }
    if (!info_ || !font_) return;
    const std::string line = InfoText(s);
    // Rendering text is costly, so the texture is kept until the line changes. A missing texture
    // also leads here, which retries after a failure.
    if (line != text_shown_ || !text_) {
        if (text_) SDL_DestroyTexture(text_);
        text_ = nullptr;
        SDL_Surface* surface = TTF_RenderUTF8_Blended(font_, line.c_str(), SDL_Color{255, 255, 255, 255});
        if (!surface) return;
        text_ = SDL_CreateTextureFromSurface(renderer, surface);
        // The size is copied before the surface is freed, as later calls draw from the cached
        // texture alone.
        text_w_ = surface->w;
        text_h_ = surface->h;
        SDL_FreeSurface(surface);
        text_shown_ = line;
        if (!text_) return;
    }
    const SDL_Rect back{0, 0, std::min(width, text_w_ + 2 * kMargin), text_h_ + 2 * kMargin};
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 140);
    SDL_RenderFillRect(renderer, &back);
    const SDL_Rect at{kMargin, kMargin, text_w_, text_h_};
    SDL_RenderCopy(renderer, text_, nullptr, &at);
}

std::optional<double> PlayerOverlay::BarFraction(int x, int y, int width, int height) {
    // In a window 480 high the bar covers y 468 to 479. x stops at width - 1, so the share stays
    // below 1.
    if (width <= 0 || y < height - kBarHeight || y >= height || x < 0 || x >= width)
        return std::nullopt;
    return static_cast<double>(x) / width;
}

}  // namespace wz::tool
