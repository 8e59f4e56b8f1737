// Time of the comb filter per 704x576 picture, fastest kernel against the scalar reference.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/deinterlace/deinterlace.h"

namespace {

constexpr uint32_t kWidth = 704;
constexpr uint32_t kHeight = 576;

// A moving-picture stand-in: smooth background, noise, and a region whose two fields are
// offset (combed), so both outcomes of the test occur.
std::vector<uint8_t> MakePicture() {
    std::mt19937 rng(42);
    std::vector<uint8_t> picture(size_t{kWidth} * kHeight * 3 / 2, 128);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const bool moving = x > 200 && x < 500 && y > 150 && y < 420;
            const int field_offset = moving && (y % 2) ? 30 : 0;
            const int value =
                static_cast<int>((x + y) / 6) + field_offset + static_cast<int>(rng() % 5);
            picture[size_t{y} * kWidth + x] = static_cast<uint8_t>(value);
        }
    }
    return picture;
}

void FilterPicture(benchmark::State& state, bool reference_only) {
    wz::SetDeinterlaceReferenceOnly(reference_only);
    state.SetLabel(wz::ActiveDeinterlaceKernel());
    const std::vector<uint8_t> source = MakePicture();
    std::vector<uint8_t> picture = source;
    for (auto _ : state) {
        // Restore the combed input, untimed, so every iteration does the same work.
        state.PauseTiming();
        picture = source;
        state.ResumeTiming();
        wz::DeinterlacePicture(picture.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
    wz::SetDeinterlaceReferenceOnly(false);
    state.SetItemsProcessed(state.iterations());
}

void BM_Deinterlace704x576_Fastest(benchmark::State& state) {
    FilterPicture(state, false);
}
void BM_Deinterlace704x576_Scalar(benchmark::State& state) {
    FilterPicture(state, true);
}

BENCHMARK(BM_Deinterlace704x576_Fastest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Deinterlace704x576_Scalar)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
