// Pacing of the periodic timer: runs it for about ten seconds at the frame periods of 25 and
// 50 frames per second and reports how far the tick intervals stray from the period and
// whether the ticks drift from their grid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/clock.h"
#include "platform/periodic_timer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TickTimes {
    std::vector<Clock::time_point> times;  // sized before the timer starts
    std::atomic<size_t> count{0};
};

void RecordTick(int32_t, void* user) {
    auto* ticks = static_cast<TickTimes*>(user);
    const size_t index = ticks->count.load(std::memory_order_relaxed);
    if (index < ticks->times.size()) {
        ticks->times[index] = Clock::now();
        ticks->count.store(index + 1, std::memory_order_release);
    }
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void TimerPacing(benchmark::State& state) {
    const auto period_ms = static_cast<uint32_t>(state.range(0));
    constexpr uint32_t kRunMs = 10000;
    const size_t ticks_wanted = kRunMs / period_ms;
    for (auto _ : state) {
        TickTimes ticks;
        ticks.times.resize(ticks_wanted);
        const Clock::time_point created = Clock::now();
        const int32_t id = wz::platform::CreatePeriodicTimer(period_ms, RecordTick, &ticks);
        if (id == 0) {
            state.SkipWithError("no timer");
            return;
        }
        while (ticks.count.load(std::memory_order_acquire) < ticks_wanted)
            wz::platform::SleepMs(50);
        wz::platform::KillPeriodicTimer(id);

        const std::vector<Clock::time_point>& t = ticks.times;
        std::vector<double> deviation;
        deviation.reserve(t.size());
        for (size_t i = 1; i < t.size(); ++i)
            deviation.push_back(std::fabs(Ms(t[i] - t[i - 1]) - period_ms));
        std::sort(deviation.begin(), deviation.end());
        const auto percentile = [&](double p) {
            return deviation[std::min(deviation.size() - 1,
                                      static_cast<size_t>(p * deviation.size()))];
        };
        const double span_ms = Ms(t.back() - t.front());
        const double mean_period = span_ms / static_cast<double>(t.size() - 1);
        // Drift: lateness of the last tick against its grid point (creation + n x period),
        // compared with the lateness of the first; a drifting timer grows it tick by tick.
        const double first_late = Ms(t.front() - created) - period_ms;
        const double last_late = Ms(t.back() - created) - static_cast<double>(t.size()) * period_ms;

        state.counters["ticks"] = static_cast<double>(t.size());
        state.counters["mean_period_ms"] = mean_period;
        state.counters["p50_dev_ms"] = percentile(0.50);
        state.counters["p99_dev_ms"] = percentile(0.99);
        state.counters["max_dev_ms"] = deviation.back();
        state.counters["first_late_ms"] = first_late;
        state.counters["last_late_ms"] = last_late;
        state.counters["drift_ms"] = last_late - first_late;
    }
}

BENCHMARK(TimerPacing)->Arg(40)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
