// Periodic timers: ticks in order and never overlapping, kill from outside and from inside
// a tick, restart with a new period from inside a tick, creation failure.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/periodic_timer.h"
#include "wait_until.h"

namespace wz::platform {
namespace {

using test::WaitUntil;

// What the callbacks see, shared by the test and the timer threads.
struct TickLog {
    std::mutex mutex;
    std::vector<int32_t> ids;  // guarded by mutex: the id of every tick, in order
    std::atomic<int> in_tick{0};
    std::atomic<int> overlaps{0};

    size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return ids.size();
    }
    std::vector<int32_t> Ids() {
        std::lock_guard<std::mutex> guard(mutex);
        return ids;
    }
    void Record(int32_t id) {
        if (in_tick.fetch_add(1) != 0) overlaps.fetch_add(1);
        {
            std::lock_guard<std::mutex> guard(mutex);
            ids.push_back(id);
        }
        in_tick.fetch_sub(1);
    }
};

void RecordTick(int32_t id, void* user) { static_cast<TickLog*>(user)->Record(id); }

class PeriodicTimerTest : public ::testing::Test {
protected:
    void TearDown() override {
        testing::SetTimerCreationFails(false);
        EXPECT_TRUE(JoinEndedTimerThreads(10000));
        EXPECT_EQ(testing::LiveTimerCount(), 0);
    }
};

TEST_F(PeriodicTimerTest, TicksComeWithTheirIdAndStopWhenKilled) {
    TickLog log;
    const int32_t id = CreatePeriodicTimer(2, RecordTick, &log);
    ASSERT_GT(id, 0);
    EXPECT_EQ(testing::LiveTimerCount(), 1);
    ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 5; }));
    ASSERT_TRUE(KillPeriodicTimer(id));
    const size_t at_kill = log.Count();
    SleepMs(20);  // ten more periods: a live timer would have ticked
    EXPECT_EQ(log.Count(), at_kill);
    for (int32_t seen : log.Ids()) EXPECT_EQ(seen, id);
    EXPECT_EQ(log.overlaps.load(), 0);
    EXPECT_FALSE(KillPeriodicTimer(id)) << "a dead id is stale";
}

TEST_F(PeriodicTimerTest, KillWakesATimerWithALongPeriod) {
    TickLog log;
    const int32_t id = CreatePeriodicTimer(kMaxTimerPeriodMs, RecordTick, &log);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(KillPeriodicTimer(id, 10000)) << "must not wait out the period";
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(PeriodicTimerTest, CreationFailsOnRequestAndOnBadArguments) {
    TickLog log;
    testing::SetTimerCreationFails(true);
    EXPECT_EQ(CreatePeriodicTimer(40, RecordTick, &log), 0);
    testing::SetTimerCreationFails(false);
    EXPECT_EQ(CreatePeriodicTimer(0, RecordTick, &log), 0);
    EXPECT_EQ(CreatePeriodicTimer(kMaxTimerPeriodMs + 1, RecordTick, &log), 0);
    EXPECT_EQ(CreatePeriodicTimer(40, nullptr, &log), 0);
    EXPECT_EQ(testing::LiveTimerCount(), 0);
    EXPECT_FALSE(KillPeriodicTimer(0));
}

TEST_F(PeriodicTimerTest, ConcurrentTimersHaveDistinctIds) {
    TickLog first_log;
    TickLog second_log;
    const int32_t first = CreatePeriodicTimer(2, RecordTick, &first_log);
    const int32_t second = CreatePeriodicTimer(3, RecordTick, &second_log);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    ASSERT_TRUE(WaitUntil([&] { return first_log.Count() >= 3 && second_log.Count() >= 3; }));
    EXPECT_TRUE(KillPeriodicTimer(first));
    EXPECT_TRUE(KillPeriodicTimer(second));
    for (int32_t seen : first_log.Ids()) EXPECT_EQ(seen, first);
    for (int32_t seen : second_log.Ids()) EXPECT_EQ(seen, second);
}

// A tick that stops its own timer, or stops it and starts a new one, as a period change
// does from inside the tick.
struct SelfRestartingTick {
    TickLog log;
    std::atomic<int32_t> current_id{0};
    std::atomic<int> restarts_left{0};
    std::atomic<int> stop_after{-1};  // kill own timer at this tick count (no restart)
    std::atomic<int> kill_results_true{0};
    std::atomic<int> ticks{0};
    std::vector<uint32_t> periods;  // period of each restart, read by the tick thread only
    std::atomic<int> failed_creations{0};
};

void SelfRestart(int32_t id, void* user) {
    auto* state = static_cast<SelfRestartingTick*>(user);
    state->log.Record(id);
    const int tick = state->ticks.fetch_add(1) + 1;
    if (tick == state->stop_after.load()) {
        if (KillPeriodicTimer(id)) state->kill_results_true.fetch_add(1);
        return;
    }
    const int left = state->restarts_left.load();
    if (left > 0 && tick % 3 == 0) {
        state->restarts_left.store(left - 1);
        if (KillPeriodicTimer(id)) state->kill_results_true.fetch_add(1);
        const uint32_t period = state->periods[static_cast<size_t>(left - 1)];
        const int32_t next = CreatePeriodicTimer(period, SelfRestart, user);
        if (next == 0) state->failed_creations.fetch_add(1);
        state->current_id.store(next);
    }
}

TEST_F(PeriodicTimerTest, ATickStopsItsOwnTimerWithoutJoiningItself) {
    SelfRestartingTick state;
    state.stop_after.store(4);
    const int32_t id = CreatePeriodicTimer(2, SelfRestart, &state);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitUntil([&] { return state.kill_results_true.load() == 1; }));
    ASSERT_TRUE(JoinEndedTimerThreads(10000));
    SleepMs(20);
    EXPECT_EQ(state.log.Count(), 4u) << "no tick after the kill from the fourth";
    EXPECT_EQ(testing::LiveTimerCount(), 0);
    EXPECT_FALSE(KillPeriodicTimer(id));
}

TEST_F(PeriodicTimerTest, ATickRestartsItsTimerWithNewPeriods) {
    SelfRestartingTick state;
    state.periods = {2, 5, 1, 3};  // used from the back
    state.restarts_left.store(static_cast<int>(state.periods.size()));
    const int32_t first = CreatePeriodicTimer(4, SelfRestart, &state);
    ASSERT_GT(first, 0);
    state.current_id.store(first);
    // Four restarts at ticks 3, 6, 9, 12; then the last timer keeps ticking.
    ASSERT_TRUE(WaitUntil([&] { return state.ticks.load() >= 16; }));
    const int32_t last = state.current_id.load();
    ASSERT_TRUE(KillPeriodicTimer(last));
    EXPECT_EQ(state.failed_creations.load(), 0);
    EXPECT_EQ(state.kill_results_true.load(), 4);
    EXPECT_EQ(state.log.overlaps.load(), 0);

    // Ticks by timer: three from each of the first four, the rest from the last; an id
    // never ticks again once its successor has.
    const std::vector<int32_t> ids = state.log.Ids();
    ASSERT_GE(ids.size(), 16u);
    std::vector<int32_t> distinct;
    for (int32_t id : ids) {
        if (distinct.empty() || distinct.back() != id) distinct.push_back(id);
    }
    ASSERT_EQ(distinct.size(), 5u);
    EXPECT_EQ(distinct.front(), first);
    EXPECT_EQ(distinct.back(), last);
    for (size_t i = 0; i + 1 < distinct.size(); ++i) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), distinct[i]), 3);
    }
}

// A tick held until the test releases it.
struct HeldTick {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
};

void HoldTick(int32_t, void* user) {
    auto* held = static_cast<HeldTick*>(user);
    if (held->entered.exchange(true)) return;  // only the first tick is held
    while (!held->release.load()) SleepMs(1);
    held->finished.store(true);
}

TEST_F(PeriodicTimerTest, KillFromAnotherThreadWaitsForTheTickInProgress) {
    HeldTick held;
    const int32_t id = CreatePeriodicTimer(1, HoldTick, &held);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitUntil([&] { return held.entered.load(); }));
    std::atomic<bool> killed{false};
    std::thread killer([&] {
        killed.store(KillPeriodicTimer(id, 10000));
    });
    SleepMs(10);
    held.release.store(true);
    killer.join();
    EXPECT_TRUE(killed.load());
    EXPECT_TRUE(held.finished.load()) << "the kill returned before the tick did";
}

TEST_F(PeriodicTimerTest, AKillThatTimesOutAbandonsTheTimerThread) {
    auto held = std::make_shared<HeldTick>();  // outlives the abandoned thread's tick
    const int32_t id = CreatePeriodicTimer(1, HoldTick, held.get());
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitUntil([&] { return held->entered.load(); }));
    EXPECT_FALSE(KillPeriodicTimer(id, 5));
    EXPECT_EQ(testing::LiveTimerCount(), 0) << "the id is dead even so";
    EXPECT_FALSE(KillPeriodicTimer(id));
    held->release.store(true);
    ASSERT_TRUE(WaitUntil([&] { return held->finished.load(); }));
    // The abandoned thread ends by itself; keep its state alive until then.
    static std::shared_ptr<HeldTick> keep_alive;
    keep_alive = held;
}

}  // namespace
}  // namespace wz::platform
