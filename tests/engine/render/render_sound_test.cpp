// The sound thread: every committed block reaches the callback once, in order, as a sound
// call from the thread's own thread; stop and restart.
#include <gtest/gtest.h>

#include "render_fixture.h"

namespace wz::render_test {
namespace {

// Feeds numbered blocks into the sound queue and compares what the Recorder received with what was
// committed, across starting, stopping and restarting the thread. The fixture sets up a fresh
// Renderer for each test, and TearDown stops the thread before it releases the object. The
// Recorder is declared first so that it outlives the Renderer that calls it.
class RenderSound : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(render_.Setup(recorder_.User(), 2, Recorder::Callback), 0); }
    void TearDown() override {
        render_.StopSoundThread();
        render_.Teardown();
    }

    Recorder recorder_;
    Renderer render_;
};

TEST_F(RenderSound, DeliversBlocksInOrderExactlyOnceOnItsOwnThread) {
    RunBounded(60000, [&] {
        constexpr uint32_t kBlocks = 50;
        // The start call follows each commit, so block 1 is queued before a thread exists, and the
        // later calls find one running and must leave it alone.
        Producer producer(render_.SoundQueue(), 1, kBlocks, true,
                          [&](uint32_t) { render_.StartSoundThread(); });  // as after each decoded block
        ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() >= static_cast<int>(kBlocks); }));
        producer.Join();
        EXPECT_TRUE(render_.HasSoundThread());
        EXPECT_EQ(recorder_.Ids(), Sequence(1, kBlocks));
        const std::vector<Delivery> deliveries = recorder_.Deliveries();
        for (const Delivery& d : deliveries) {
            EXPECT_EQ(d.user, recorder_.User());
            EXPECT_EQ(d.type, 2u);
            // The producer stores 100 + id as the block's length, so block 7 must arrive with 107
            // bytes; a length taken from another entry would show.
            EXPECT_EQ(d.bytes, 100 + d.id);
            EXPECT_EQ(d.a, 16u);
            EXPECT_EQ(d.b, 8000u);
            EXPECT_EQ(d.zero, 0u);
            // The current thread here is the one RunBounded started, not the test's main thread.
            EXPECT_NE(d.thread, std::this_thread::get_id());
            EXPECT_EQ(d.thread, deliveries.front().thread);  // one thread, however often started
        }
        EXPECT_EQ(render_.SoundQueue().FilledCount(), 1u);  // the retained block
    });
}

TEST_F(RenderSound, StopWithoutAThreadDoesNothing) {
    EXPECT_EQ(render_.StopSoundThread(), 0);
    EXPECT_FALSE(render_.HasSoundThread());
}

TEST_F(RenderSound, RestartsAfterAStopAndDeliversWhatIsQueued) {
    RunBounded(60000, [&] {
        render_.StartSoundThread();
        {
            Producer producer(render_.SoundQueue(), 1, 10, true);
            ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() >= 10; }));
        }
        EXPECT_EQ(render_.StopSoundThread(), 0);
        EXPECT_FALSE(render_.HasSoundThread());
        EXPECT_TRUE(render_.SoundQueue().IsReaderIdle());

        // Blocks queued while no thread runs wait for the next one.
        ASSERT_TRUE(CommitId(render_.SoundQueue(), 11, 16, 8000, 111));
        // Gives a thread that wrongly survived the stop time to deliver block 11.
        platform::SleepMs(30);
        EXPECT_EQ(recorder_.Count(), 10);
        render_.StartSoundThread();
        EXPECT_TRUE(render_.HasSoundThread());
        {
            Producer producer(render_.SoundQueue(), 12, 20, true);
            ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() >= 20; }));
        }
        EXPECT_EQ(recorder_.Ids(), Sequence(1, 20));
    });
}

// Pictures and sound leave through two different threads.
TEST_F(RenderSound, SoundAndPicturesComeFromDifferentThreads) {
    RunBounded(60000, [&] {
        ASSERT_EQ(render_.SetPeriod(4), 0);
        render_.SetPause(0);
        render_.StartTimer();
        render_.StartSoundThread();
        ASSERT_TRUE(CommitPicture(render_.PictureQueue(), 1));
        // Id 2 and another queue than the picture's; the two deliveries may arrive in either
        // order, so the checks below compare them without assuming which came first.
        ASSERT_TRUE(CommitId(render_.SoundQueue(), 2, 8, 8000, 64));
        ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() >= 2; }));
        render_.StopTimer();
        const std::vector<Delivery> deliveries = recorder_.Deliveries();
        ASSERT_EQ(deliveries.size(), 2u);
        EXPECT_NE(deliveries[0].type, deliveries[1].type);
        EXPECT_NE(deliveries[0].thread, deliveries[1].thread);
    });
}

}  // namespace
}  // namespace wz::render_test
