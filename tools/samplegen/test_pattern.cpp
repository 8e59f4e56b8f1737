// The synthetic picture: colour bars, a box that bounces across them and a strip of cells
// that spells the frame number in binary, so a decoded picture tells which frame it is.
#include "samplegen/test_pattern.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace wz::samplegen {
namespace {

struct Yuv {
    uint8_t y, u, v;
};

// 100 % bars in BT.601 studio range: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Yuv kBars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                          {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
constexpr Yuv kBox = {150, 44, 200};  // orange, distinct from every bar
constexpr Yuv kBitOn = {235, 128, 128};
constexpr Yuv kBitOff = {16, 128, 128};
constexpr int kCounterBits = 16;

// Position on a path that runs 0..span and back, one unit per step.
int Bounce(int step, int span) {
    if (span <= 0) return 0;
    const int period = 2 * span;
    const int phase = step % period;
    return phase <= span ? phase : period - phase;
}

class Canvas {
  public:
    Canvas(std::vector<uint8_t>& picture, int width, int height)
        : picture_(picture), width_(width), height_(height) {}

    // Fills the rectangle [x0, x1) x [y0, y1), in luma pixels with even corners.
    void Fill(int x0, int y0, int x1, int y1, Yuv colour) {
        x0 = std::clamp(x0, 0, width_);
        x1 = std::clamp(x1, 0, width_);
        y0 = std::clamp(y0, 0, height_);
        y1 = std::clamp(y1, 0, height_);
        uint8_t* luma = picture_.data();
        uint8_t* cb = luma + static_cast<size_t>(width_) * height_;
        uint8_t* cr = cb + static_cast<size_t>(width_ / 2) * (height_ / 2);
        for (int y = y0; y < y1; ++y)
            std::fill(luma + static_cast<size_t>(y) * width_ + x0,
                      luma + static_cast<size_t>(y) * width_ + x1, colour.y);
        for (int y = y0 / 2; y < y1 / 2; ++y) {
            const size_t row = static_cast<size_t>(y) * (width_ / 2);
            std::fill(cb + row + x0 / 2, cb + row + x1 / 2, colour.u);
            std::fill(cr + row + x0 / 2, cr + row + x1 / 2, colour.v);
        }
    }

  private:
    std::vector<uint8_t>& picture_;
    int width_;
    int height_;
};

int Even(int value) {
    return value & ~1;
}

}  // namespace

std::vector<uint8_t> TestPatternPicture(int width, int height, int n) {
    if (width < 2 || height < 2) return {};
    width = Even(width);
    height = Even(height);
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3 / 2);
    Canvas canvas(picture, width, height);
    for (int bar = 0; bar < 8; ++bar)
        canvas.Fill(Even(width * bar / 8), 0, Even(width * (bar + 1) / 8), height, kBars[bar]);
    if (width % 8 != 0) canvas.Fill(Even(width * 7 / 8), 0, width, height, kBars[7]);

    const int strip = std::max(2, Even(height / 12));
    const int box = std::max(2, Even(height / 5));
    const int x = Even(Bounce(4 * n, width - box));
    const int y = Even(Bounce(2 * n, height - strip - box));
    canvas.Fill(x, y, x + box, y + box, kBox);

    for (int bit = 0; bit < kCounterBits; ++bit) {
        const int x0 = Even(width * bit / kCounterBits);
        const int x1 = Even(width * (bit + 1) / kCounterBits);
        const bool on = (static_cast<unsigned>(n) >> (kCounterBits - 1 - bit)) & 1u;
        canvas.Fill(x0, height - strip, x1, height, on ? kBitOn : kBitOff);
    }
    return picture;
}

std::vector<int16_t> GenerateTone(int sample_rate, double seconds, double frequency_hz) {
    if (sample_rate <= 0 || !(seconds > 0)) return {};
    const auto count = static_cast<size_t>(std::llround(sample_rate * seconds));
    std::vector<int16_t> samples(count);
    constexpr double kAmplitude = 0.5 * 32767;  // -6 dBFS
    for (size_t i = 0; i < count; ++i) {
        const double phase =
            2 * std::numbers::pi * frequency_hz * static_cast<double>(i) / sample_rate;
        samples[i] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(phase)));
    }
    return samples;
}

}  // namespace wz::samplegen
