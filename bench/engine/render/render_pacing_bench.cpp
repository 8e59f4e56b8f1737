// Pacing of a 25 fps picture queue played through the render object for about ten seconds
// (WZ_PACING_SECONDS overrides) at play rates 25 and 50, with the periodic timer and with the
// fallback thread: mean period, deviation of the callback intervals from the target period
// (p50, p99, max), pictures delivered against expected, and drift over the session.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/periodic_timer.h"
#include "engine/render/renderer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures how evenly the render object calls back while a producer thread keeps its picture queue
// filled. PlayQueue runs one session: it starts the timer, sleeps for the session length and stops
// it, while Recording stores the time of each callback. The statistics are worked out only after
// the timer has stopped and the producer has been joined. The four benchmarks differ only in play
// rate and in whether timer creation is made to fail.
constexpr uint32_t kFrameRate = 25;

uint32_t SessionSeconds() {
    const char* text = std::getenv("WZ_PACING_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 10;
    // atoi returns 0 for text that is not a number, so such a value falls back to ten seconds, as
    // do zero and negative ones.
    return seconds > 0 ? static_cast<uint32_t>(seconds) : 10;
}

// Timestamps of the picture callbacks, kept without allocating in the callback.
struct Recording {
    std::vector<Clock::time_point> times;
    std::atomic<size_t> count{0};

    // Stores the time first and raises the count afterwards with release order; the acquire load
    // in PlayQueue then sees every entry below the count. The separate load and store rely on
    // callbacks not overlapping. Once the vector is full, further callbacks are dropped.
    static void WZDEC_CALLBACK Callback(uintptr_t user, uint8_t*, uint32_t, uint32_t, uint32_t,
                                        uint32_t, uint32_t) {
        auto* self = reinterpret_cast<Recording*>(user);
        const size_t index = self->count.load(std::memory_order_relaxed);
        if (index < self->times.size()) {
            self->times[index] = Clock::now();
            self->count.store(index + 1, std::memory_order_release);
        }
    }
};

// Sorts its own copy, so the caller's list keeps its order. The index is rounded down and capped
// at the last element: for 249 values, 0.99 gives 246.51 and picks index 246, while 1.0 would give
// 249 and is capped at 248.
double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(
        values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

void PlayQueue(benchmark::State& state, bool fallback, uint32_t play_rate) {
    const uint32_t seconds = SessionSeconds();
    // Rounds up play_rate * kFrameRate / 25. Play rate 25 gives 624 / 25 + 1 = 25 and play rate 50
    // gives 1249 / 25 + 1 = 50.
    const uint32_t timer_rate = (play_rate * kFrameRate - 1) / 25 + 1;
    // The division is done in whole milliseconds before the cast: 40 ms at rate 25 and 20 ms at
    // rate 50.
    const double target_ms = static_cast<double>(1000 / timer_rate);  // the requested period
    for (auto _ : state) {
        Recording recording;
        // Room for a thousand callbacks per second, against the 25 or 50 expected.
        recording.times.resize(static_cast<size_t>(seconds) * 1000);
        wz::Renderer render;
        if (render.Setup(reinterpret_cast<uintptr_t>(&recording), 8, Recording::Callback) != 0) {
            state.SkipWithError("Setup failed");
            return;
        }
        render.SetFrameRate(timer_rate);

        // The decoding step's part: keep the queue full, as a file fed faster than real time.
        std::atomic<bool> feeding{true};
        std::thread producer([&] {
            wz::FrameQueue& pictures = render.PictureQueue();
            uint32_t id = 0;
            while (feeding.load()) {
                uint8_t* buffer = pictures.AcquireFree();
                // No free buffer means the queue is full. The short sleep avoids spinning, and the
                // flag is tested again on each round, so the producer can still end when playback
                // has stopped.
                if (buffer == nullptr) {
                    wz::platform::SleepMs(10);
                    continue;
                }
                ++id;
                std::memcpy(buffer, &id, sizeof id);
                wz::QueueEntry record{};
                record.payload[0] = 352;
                record.payload[1] = 288;
                pictures.Commit(record);
            }
        });
        while (render.PictureQueue().FilledCount() < 7) wz::platform::SleepMs(1);

        // The forced failure is in effect only until StartTimer has returned, so later timers are
        // created normally. With it set, StartTimer has to use the fallback thread.
        wz::platform::testing::SetTimerCreationFails(fallback);
        render.SetPause(0);
        const Clock::time_point started = Clock::now();
        render.StartTimer();
        wz::platform::testing::SetTimerCreationFails(false);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        render.StopTimer();
        const Clock::time_point stopped = Clock::now();
        // The producer works on a queue that belongs to the renderer, so it must be stopped and
        // joined before Teardown.
        feeding.store(false);
        producer.join();
        render.Teardown();

        const size_t delivered = recording.count.load(std::memory_order_acquire);
        std::vector<double> deviations;
        // Starts at 1 because an interval needs two callbacks; with none or one the list stays
        // empty and the figures below become 0. Early and late count alike: against a 40 ms
        // target, intervals of 37 and 43 ms both deviate by 3.
        for (size_t i = 1; i < delivered; ++i) {
            const double interval = std::chrono::duration<double, std::milli>(
                                        recording.times[i] - recording.times[i - 1])
                                        .count();
            deviations.push_back(std::fabs(interval - target_ms));
        }
        const double session_ms =
            std::chrono::duration<double, std::milli>(stopped - started).count();
        const double span_ms = delivered > 1
                                   ? std::chrono::duration<double, std::milli>(
                                         recording.times[delivered - 1] - recording.times[0])
                                         .count()
                                   : 0;
        // There is one interval fewer than there are pictures. For 250 pictures spanning 9970 ms
        // the mean is 9970 / 249, about 40.04 ms, and the drift below is 9970 - 9960 = 10 ms late;
        // a negative drift means early.
        const double mean_period = delivered > 1 ? span_ms / static_cast<double>(delivered - 1) : 0;
        // Drift: where the last picture came against where the target grid puts it.
        const double drift_ms =
            delivered > 1 ? span_ms - static_cast<double>(delivered - 1) * target_ms : 0;
        // Whole periods that fit in the session: 10010 ms at 40 ms gives 250.
        const double expected = std::floor(session_ms / target_ms);

        state.counters["target_ms"] = target_ms;
        state.counters["mean_period_ms"] = mean_period;
        state.counters["p50_dev_ms"] = Percentile(deviations, 0.50);
        state.counters["p99_dev_ms"] = Percentile(deviations, 0.99);
        state.counters["max_dev_ms"] =
            deviations.empty() ? 0 : *std::max_element(deviations.begin(), deviations.end());
        state.counters["delivered"] = static_cast<double>(delivered);
        state.counters["expected"] = expected;
        state.counters["drift_ms"] = drift_ms;
        // The stream's pace: pictures per second between the first and the last delivery.
        state.counters["pictures_per_s"] =
            span_ms > 0 ? static_cast<double>(delivered - 1) * 1000.0 / span_ms : 0;
        state.SetLabel(fallback ? "fallback thread" : "periodic timer");
    }
}

void BM_TimerRate25(benchmark::State& state) {
    PlayQueue(state, false, 25);
}
void BM_TimerRate50(benchmark::State& state) {
    PlayQueue(state, false, 50);
}
void BM_FallbackRate25(benchmark::State& state) {
    PlayQueue(state, true, 25);
}
void BM_FallbackRate50(benchmark::State& state) {
    PlayQueue(state, true, 50);
}

// A single iteration already lasts the whole session, and a further one would replace its
// counters.
BENCHMARK(BM_TimerRate25)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerRate50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FallbackRate25)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FallbackRate50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
