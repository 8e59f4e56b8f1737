// The frame timer of the render object: period arithmetic, single steps, and paced delivery
// through the periodic timer and the fallback thread, checked by order and counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/periodic_timer.h"
#include "render_fixture.h"

namespace wz::render_test {
namespace {

// Exercises the Renderer in three ways: a table of rates and periods, ShowNext called directly on
// the test's thread, and running timers fed by a Producer. The RenderPacing tests run once per
// Mode, so the periodic timer and the fallback thread must meet the same expectations. Fallback
// mode is reached by making timer creation fail during StartTimer, after which the mode stays. The
// switches for timer creation and the tick counter act outside the Renderer, so each test puts
// them back before it ends. Results are judged by ids and counts, not by measured times.
constexpr int32_t kKeep = -1;  // the row expects no change

// The value is 64 bits wide so that one field can hold both negative periods and rates that need
// all 32 unsigned bits.
struct PeriodCase {
    const char* what;
    bool by_rate;          // SetFrameRate(value), else SetPeriod(value)
    int64_t value;
    int result;
    int32_t requested;     // GetPeriod afterwards; kKeep: unchanged
    int32_t fallback_run;  // running period afterwards in fallback mode (the requested one)
};

// A rate becomes 1000 / rate in whole milliseconds: 30 gives 33, 12 gives 83, and 250 gives 4, the
// shortest period accepted. Rate 251 would give 3 and is refused. In the unsigned row the rate is
// 171798692; times 25 that is 4294967300, which wraps to 4 in 32 bits, so a range check made on
// the product alone would let it through.
const PeriodCase kPeriodCases[] = {
    {"25 fps at rate 25", true, 25, 0, 40, 40},
    {"30 fps at rate 25", true, 30, 0, 33, 33},
    {"25 fps at rate 50", true, 50, 0, 20, 20},
    {"25 fps at rate 12", true, 12, 0, 83, 83},
    {"fastest rate", true, 250, 0, 4, 4},
    {"slowest rate", true, 1, 0, 1000, 1000},
    {"rate 0", true, 0, -1, kKeep, kKeep},
    {"rate 251", true, 251, -1, kKeep, kKeep},
    {"rate 0 through the unsigned rate formula", true, 0xFFFFFFFFu / 25 + 1, -1, kKeep, kKeep},
    {"shortest period", false, 4, 0, 4, 4},
    {"period 3", false, 3, -1, kKeep, kKeep},
    {"longest period", false, 160000, 0, 160000, 160000},
    {"period 160001", false, 160001, -1, kKeep, kKeep},
    {"negative period", false, -40, -1, kKeep, kKeep},
    {"catch-up period of 25 fps", false, 32, 0, 32, 32},
};

int Apply(Renderer& render, const PeriodCase& c) {
    return c.by_rate ? render.SetFrameRate(static_cast<uint32_t>(c.value))
                     : render.SetPeriod(static_cast<int32_t>(c.value));
}

// Leaves render in fallback mode with its thread stopped.
void EnterFallbackMode(Renderer& render) {
    platform::testing::SetTimerCreationFails(true);
    render.StartTimer();
    // Cleared before the assertions, because a failing ASSERT leaves this function at once and
    // would otherwise keep timer creation broken for later tests. Such a failure ends only this
    // helper; the caller carries on.
    platform::testing::SetTimerCreationFails(false);
    ASSERT_EQ(render.TimerMode(), Renderer::kModeFallbackThread);
    ASSERT_EQ(render.TimerId(), 1);
    render.StopTimer();
}

TEST(RenderPeriod, RatesAndPeriodsInTimerAndFallbackMode) {
    Recorder recorder;
    for (const PeriodCase& c : kPeriodCases) {
        SCOPED_TRACE(c.what);
        {
            // Each row gets new objects, so a refused value can be checked against the 40 ms that
            // Setup leaves and not against the result of the row before.
            Renderer render;
            ASSERT_EQ(render.Setup(recorder.User(), 2, Recorder::Callback), 0);
            EXPECT_EQ(Apply(render, c), c.result);
            EXPECT_EQ(render.GetPeriod(), c.requested == kKeep ? 40 : c.requested);
            // With the periodic timer the running period follows only at the next tick.
            EXPECT_EQ(render.RunningPeriod(), 40);
            render.Teardown();
        }
        {
            Renderer render;
            ASSERT_EQ(render.Setup(recorder.User(), 2, Recorder::Callback), 0);
            EnterFallbackMode(render);
            EXPECT_EQ(render.RunningPeriod(), 40);  // the 40 ms of Setup
            // No thread runs at this point, so the running period can only have been changed by
            // the setter itself, unlike in timer mode where a tick has to take it over.
            EXPECT_EQ(Apply(render, c), c.result);
            EXPECT_EQ(render.GetPeriod(), c.requested == kKeep ? 40 : c.requested);
            EXPECT_EQ(render.RunningPeriod(), c.fallback_run == kKeep ? 40 : c.fallback_run);
            render.Teardown();
        }
    }
    EXPECT_EQ(recorder.Count(), 0);
}

TEST(RenderPeriod, FallbackModeStaysAndKeepsItsPeriodAcrossStopAndStart) {
    RunBounded(30000, [] {
        Recorder recorder;
        Renderer render;
        ASSERT_EQ(render.Setup(recorder.User(), 2, Recorder::Callback), 0);
        EnterFallbackMode(render);
        // 1000 / 25 is 40 again, so the running period must read the same before and after the
        // restart below.
        ASSERT_EQ(render.SetFrameRate(25), 0);
        EXPECT_EQ(render.RunningPeriod(), 40);
        render.StartTimer();  // creation would succeed now: the mode stays
        EXPECT_EQ(render.TimerMode(), Renderer::kModeFallbackThread);
        EXPECT_EQ(render.TimerId(), 1);
        EXPECT_EQ(render.RunningPeriod(), 40);
        render.StopTimer();
        EXPECT_EQ(render.TimerId(), 0);
        render.Teardown();
    });
}

TEST(RenderShowNext, DeliversInCommitOrderEachOnceAndKeepsTheLastOne) {
    Recorder recorder;
    Renderer render;
    ASSERT_EQ(render.Setup(recorder.User(), 4, Recorder::Callback), 0);
    FrameQueue& pictures = render.PictureQueue();
    for (uint32_t id = 1; id <= 3; ++id) ASSERT_TRUE(CommitPicture(pictures, id));

    // Each call delivers one picture on the calling thread before it returns, so no waiting is
    // needed.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(render.ShowNext(), 0);
    // The queue still holds picture 3, but as an already delivered entry; it must not be shown
    // again, and the call reports -1.
    EXPECT_EQ(render.ShowNext(), -1);
    EXPECT_TRUE(pictures.IsStarved());
    EXPECT_EQ(pictures.FilledCount(), 1u);  // the last delivered picture is retained
    EXPECT_TRUE(pictures.IsReaderIdle());

    ASSERT_TRUE(CommitPicture(pictures, 4));
    EXPECT_EQ(render.ShowNext(), 0);
    EXPECT_FALSE(pictures.IsStarved());

    EXPECT_EQ(recorder.Ids(), Sequence(1, 4));
    for (const Delivery& d : recorder.Deliveries()) {
        EXPECT_EQ(d.user, recorder.User());
        EXPECT_EQ(d.type, 1u);
        // 352 x 288 x 3 / 2 is 152064. CommitPicture leaves the length word at 0, so the size must
        // have been worked out from width and height.
        EXPECT_EQ(d.bytes, 352u * 288u * 3u / 2u);
        EXPECT_EQ(d.a, 352u);
        EXPECT_EQ(d.b, 288u);
        EXPECT_EQ(d.zero, 0u);
        EXPECT_EQ(d.thread, std::this_thread::get_id());
    }
    render.Teardown();
}

TEST(RenderShowNext, PendingPeriodIsTakenOverWithoutAPicture) {
    Recorder recorder;
    Renderer render;
    ASSERT_EQ(render.Setup(recorder.User(), 2, Recorder::Callback), 0);
    // 1000 / 50 gives a requested period of 20 ms, which stays pending until a tick or a step
    // takes it over.
    ASSERT_EQ(render.SetFrameRate(50), 0);
    // The result is -1 because the queue is empty, yet the period change is carried out all the
    // same.
    EXPECT_EQ(render.ShowNext(), -1);
    EXPECT_EQ(render.RunningPeriod(), 20);
    EXPECT_GT(render.TimerId(), 0);  // the change restarts the timer, here by starting it
    EXPECT_EQ(recorder.Count(), 0);
    render.StopTimer();
    render.Teardown();
}

enum class Mode { kTimer, kFallback };

class RenderPacing : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        ASSERT_EQ(render_.Setup(recorder_.User(), 4, Recorder::Callback), 0);
        // The mode is entered before the period is set: in fallback mode the 4 ms then apply at
        // once, while the periodic timer picks them up at its first tick.
        if (GetParam() == Mode::kFallback) EnterFallbackMode(render_);
        ASSERT_EQ(render_.SetPeriod(4), 0);
    }
    // Stopping here also covers the tests that end with their timer still running.
    void TearDown() override {
        render_.StopTimer();
        render_.Teardown();
    }
    uint32_t ExpectedMode() const {
        return GetParam() == Mode::kTimer ? Renderer::kModeTimer : Renderer::kModeFallbackThread;
    }

    Recorder recorder_;
    Renderer render_;
};

TEST_P(RenderPacing, PlaysAProducedStreamInOrderExactlyOnceOffTheCallersThread) {
    RunBounded(60000, [&] {
        // Setup leaves the object paused, so without this call the ticks would deliver nothing.
        render_.SetPause(0);
        render_.StartTimer();
        EXPECT_EQ(render_.TimerMode(), ExpectedMode());
        // Sixty pictures pass through four buffers, so the producer has to wait for free ones and
        // the order is checked across many reuses of each buffer.
        Producer producer(render_.PictureQueue(), 1, 60);
        ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() >= 60; }));
        producer.Join();
        render_.StopTimer();
        EXPECT_EQ(render_.TimerId(), 0);
        EXPECT_EQ(recorder_.Ids(), Sequence(1, 60));
        for (const Delivery& d : recorder_.Deliveries()) EXPECT_NE(d.thread, std::this_thread::get_id());
    });
}

TEST_P(RenderPacing, PausedTicksDeliverNothingAndResumingDeliversEverything) {
    RunBounded(60000, [&] {
        FrameQueue& pictures = render_.PictureQueue();
        for (uint32_t id = 1; id <= 3; ++id) ASSERT_TRUE(CommitPicture(pictures, id));
        render_.StartTimer();  // paused since Setup
        // 100 ms at 4 ms per tick is about 25 ticks, far more than the three queued pictures would
        // need.
        platform::SleepMs(100);  // tens of ticks at 4 ms
        EXPECT_EQ(recorder_.Count(), 0);
        // Paused ticks must leave the entries in the queue, not take them out and drop them.
        EXPECT_EQ(pictures.FilledCount(), 3u);
        render_.SetPause(0);
        ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() >= 3; }));
        render_.SetPause(1);
        EXPECT_EQ(recorder_.Ids(), Sequence(1, 3));
    });
}

TEST_P(RenderPacing, StopLeavesTheReaderIdleAndAStartDeliversAgain) {
    RunBounded(60000, [&] {
        FrameQueue& pictures = render_.PictureQueue();
        render_.SetPause(0);
        render_.StartTimer();
        const int32_t id = render_.TimerId();
        render_.StartTimer();  // a timer runs: nothing happens
        EXPECT_EQ(render_.TimerId(), id);
        {
            Producer producer(pictures, 1, 10);
            ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() >= 10; }));
        }
        render_.StopTimer();
        EXPECT_EQ(render_.TimerId(), 0);
        EXPECT_TRUE(pictures.IsReaderIdle());
        // With the reader idle, recycling also takes back the last delivered picture, which the
        // queue otherwise retains, so the count falls to 0 and not to 1.
        pictures.RecycleAll();
        EXPECT_EQ(pictures.FilledCount(), 0u);
        const int delivered = recorder_.Count();
        ASSERT_TRUE(CommitPicture(pictures, 11));
        platform::SleepMs(50);
        EXPECT_EQ(recorder_.Count(), delivered);  // no timer, no delivery
        render_.StartTimer();
        EXPECT_EQ(render_.TimerMode(), ExpectedMode());
        ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() >= 11; }));
        // Picture 11 was committed while no timer ran and comes exactly once; none of the recycled
        // pictures returns.
        EXPECT_EQ(recorder_.Ids(), Sequence(1, 11));
    });
}

// Single steps from another thread beside running ticks, pausing and resuming as the
// controls do: deliveries never overlap, so no picture is lost or shown twice.
TEST_P(RenderPacing, StepsBesideRunningTicksNeverLoseOrRepeatAPicture) {
    RunBounded(60000, [&] {
        recorder_.SetDelayMs(1);
        render_.SetPause(0);
        render_.StartTimer();
        constexpr uint32_t kPictures = 150;
        Producer producer(render_.PictureQueue(), 1, kPictures);
        std::atomic<bool> stepping{true};
        std::thread stepper([&] {
            // ShowNext delivers even while paused; the pause holds back the ticks only. A tick
            // already under way when the pause is set can still meet the step, and that is the
            // overlap this loop provokes.
            while (stepping.load()) {
                render_.SetPause(1);
                render_.ShowNext();
                render_.SetPause(0);
                platform::SleepMs(3);
            }
        });
        // The result is kept and asserted after the join. An ASSERT failing here would leave the
        // lambda with the stepper still joinable, and destroying such a std::thread ends the
        // program.
        const bool all = WaitUntil([&] { return recorder_.Count() >= static_cast<int>(kPictures); });
        stepping.store(false);
        stepper.join();
        ASSERT_TRUE(all);
        EXPECT_EQ(recorder_.Ids(), Sequence(1, kPictures));
    });
}

// The generator makes the test names end in Timer or Fallback instead of an index.
INSTANTIATE_TEST_SUITE_P(TimerAndFallback, RenderPacing, ::testing::Values(Mode::kTimer, Mode::kFallback),
                         [](const auto& info) { return info.param == Mode::kTimer ? "Timer" : "Fallback"; });

// The fallback thread's deadlines are tick counter values: across the counter's wrap it
// keeps delivering, in order, each picture once.
TEST(RenderTimer, FallbackThreadKeepsDeliveringAcrossTheTickCounterWrap) {
    RunBounded(60000, [] {
        Recorder recorder;
        Renderer render;
        ASSERT_EQ(render.Setup(recorder.User(), 4, Recorder::Callback), 0);
        EnterFallbackMode(render);
        ASSERT_EQ(render.SetPeriod(10), 0);
        // Moves the counter to 100 below its wrap. If it reads 5000, the offset is 2^32 - 5100 and
        // the counter continues from 4294967196.
        platform::testing::SetTickCountOffset(0u - platform::TickCount32() - 100u);
        render.SetPause(0);
        render.StartTimer();
        constexpr uint32_t kPictures = 40;  // about 400 ms: the wrap comes after 100
        {
            Producer producer(render.PictureQueue(), 1, kPictures);
            // EXPECT and not ASSERT, so that a timeout still reaches the lines that stop the
            // thread and set the offset back. The wait itself survives the wrap because it
            // compares an unsigned difference.
            EXPECT_TRUE(WaitUntil([&] { return recorder.Count() >= static_cast<int>(kPictures); }));
        }
        // The thread is stopped before the offset is removed, so it never sees the counter jump
        // back under its deadlines.
        render.StopTimer();
        platform::testing::SetTickCountOffset(0);
        EXPECT_EQ(recorder.Ids(), Sequence(1, kPictures));
        render.Teardown();
    });
}

// A period change takes effect at the next tick, which kills its own timer and starts the
// next one: no timer is left behind and no picture is lost.
TEST(RenderTimer, PeriodChangesRestartTheTimerFromItsOwnTick) {
    RunBounded(60000, [] {
        Recorder recorder;
        Renderer render;
        ASSERT_EQ(render.Setup(recorder.User(), 4, Recorder::Callback), 0);
        // Counted before the first start, so the checks below can tell exactly one live timer from
        // a leftover one.
        const int timers_before = platform::testing::LiveTimerCount();
        render.SetPause(0);
        render.StartTimer();
        const int32_t first_id = render.TimerId();
        ASSERT_GT(first_id, 0);
        EXPECT_EQ(render.RunningPeriod(), 40);

        ASSERT_EQ(render.SetFrameRate(50), 0);
        EXPECT_EQ(render.RunningPeriod(), 40);  // until the next tick
        // The restart kills the timer, takes the period over, then starts the next timer.
        ASSERT_TRUE(WaitUntil([&] { return render.RunningPeriod() == 20 && render.TimerId() > 0; }));
        EXPECT_NE(render.TimerId(), first_id);
        EXPECT_EQ(platform::testing::LiveTimerCount(), timers_before + 1);

        // A new period after every picture: every tick restarts the timer.
        constexpr uint32_t kPictures = 80;
        // Odd ids ask for 5 ms and even ids for 4, so each request differs from the one before and
        // is a real change.
        Producer producer(render.PictureQueue(), 1, kPictures, false,
                          [&](uint32_t id) { render.SetPeriod(id % 2 == 0 ? 4 : 5); });
        ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= static_cast<int>(kPictures); }));
        producer.Join();
        EXPECT_EQ(recorder.Ids(), Sequence(1, kPictures));
        EXPECT_EQ(render.TimerMode(), Renderer::kModeTimer);
        EXPECT_EQ(platform::testing::LiveTimerCount(), timers_before + 1);
        render.StopTimer();
        // Back to the starting count: had one of the many restarts left its old timer alive, it
        // would still be counted here.
        EXPECT_EQ(platform::testing::LiveTimerCount(), timers_before);
        render.Teardown();
    });
}

TEST(RenderTimer, RestartFallsBackToTheThreadWhenNoTimerCanBeCreated) {
    RunBounded(60000, [] {
        Recorder recorder;
        Renderer render;
        ASSERT_EQ(render.Setup(recorder.User(), 4, Recorder::Callback), 0);
        ASSERT_EQ(render.SetPeriod(4), 0);
        render.SetPause(0);
        render.StartTimer();
        // Waits until the first tick has taken over the 4 ms, so the later change to 20 ms is the
        // only one pending.
        ASSERT_TRUE(WaitUntil([&] { return render.RunningPeriod() == 4; }));
        Producer producer(render.PictureQueue(), 1, 40);
        ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 5; }));

        // Must be set before the new rate is requested, because the restart happens on the timer's
        // own tick and may follow at once.
        platform::testing::SetTimerCreationFails(true);
        ASSERT_EQ(render.SetFrameRate(50), 0);
        // Waits for the mode and the id together, as the id reads 1 only once the fallback thread
        // has been started. The result is stored so that timer creation is restored before an
        // ASSERT can leave the lambda.
        const bool fell_back = WaitUntil(
            [&] { return render.TimerMode() == Renderer::kModeFallbackThread && render.TimerId() == 1; });
        platform::testing::SetTimerCreationFails(false);
        ASSERT_TRUE(fell_back);
        EXPECT_EQ(render.TimerId(), 1);
        EXPECT_EQ(render.RunningPeriod(), 20);

        ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 40; }));
        producer.Join();
        // The pictures delivered before and after the switch form one unbroken sequence, so the
        // change of mode neither lost nor repeated one.
        EXPECT_EQ(recorder.Ids(), Sequence(1, 40));
        render.StopTimer();
        EXPECT_EQ(render.TimerId(), 0);
        render.Teardown();
    });
}

// Ticks after Teardown has begun do nothing, and the object goes without a timer left.
TEST(RenderTimer, TeardownAfterStopReleasesEverything) {
    RunBounded(30000, [] {
        const int states_before = testing::LiveRenderStates();
        // Both baselines are taken before the Renderer exists and compared after its block has
        // ended, so the destructor's share of the release is included.
        const int timers_before = platform::testing::LiveTimerCount();
        {
            Recorder recorder;
            Renderer render;
            ASSERT_EQ(render.Setup(recorder.User(), 3, Recorder::Callback), 0);
            EXPECT_EQ(testing::LiveRenderStates(), states_before + 1);
            ASSERT_EQ(render.SetPeriod(4), 0);
            render.SetPause(0);
            render.StartTimer();
            for (uint32_t id = 1; id <= 2; ++id) ASSERT_TRUE(CommitPicture(render.PictureQueue(), id));
            ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 2; }));
            render.StopTimer();
            render.Teardown();
            EXPECT_FALSE(render.PictureQueue().IsInitialised());
            EXPECT_FALSE(render.SoundQueue().IsInitialised());
        }
        EXPECT_EQ(testing::LiveRenderStates(), states_before);
        EXPECT_EQ(platform::testing::LiveTimerCount(), timers_before);
    });
}

TEST(RenderSetup, FailsWithoutPicturesAndLeavesNothingBuilt) {
    Recorder recorder;
    Renderer render;
    EXPECT_EQ(render.Setup(recorder.User(), 0, Recorder::Callback), -1);
    EXPECT_FALSE(render.PictureQueue().IsInitialised());
    EXPECT_FALSE(render.SoundQueue().IsInitialised());
    // Without a successful Setup a step has no queue to read and reports -1 instead of calling the
    // client.
    EXPECT_EQ(render.ShowNext(), -1);
    // The same object is used again on purpose: a failed Setup must not prevent a later one from
    // succeeding.
    EXPECT_EQ(render.Setup(recorder.User(), 2, Recorder::Callback), 0);
    // The picture count given to Setup does not size the sound queue, which has 4 buffers of 4096
    // bytes here beside 2 picture buffers.
    EXPECT_EQ(render.SoundQueue().Count(), 4);
    EXPECT_EQ(render.SoundQueue().BufferSize(), 4096);
    EXPECT_EQ(render.PictureQueue().Count(), 2);
    EXPECT_EQ(render.IsPaused(), 1u);
    EXPECT_EQ(render.TimerId(), 0);
    EXPECT_EQ(render.TimerMode(), Renderer::kModeTimer);
    render.Teardown();
}

}  // namespace
}  // namespace wz::render_test
