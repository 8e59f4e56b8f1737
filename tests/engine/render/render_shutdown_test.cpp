// Stopping threads whose callback does not return: the wait gives up, the run log says so,
// the queue's reader is marked idle, and the object can be torn down and destroyed while the
// stuck callback goes on; its late return touches nothing freed (the sanitizer builds watch).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "diagnostics/run_log.h"
#include "platform/periodic_timer.h"
#include "render_fixture.h"

namespace wz::render_test {
namespace {

// Most of these tests close the Recorder's gate so that a delivery blocks, stop the thread inside
// it, and compare what remains: ids, idle flags, run log text and the number of live render
// states. The Recorder is built outside the block that holds the Renderer, because the blocked
// callback still uses it after the Renderer is gone. Bodies run under RunBounded, so a stop that
// never returned would end the program after 30 seconds. The last test uses a client of its own
// that calls the stop functions from inside its callback.
constexpr uint32_t kShortStopWaitMs = 100;

class RenderStuckCallback : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep the log apart from those of other tests and of test
        // processes running at the same time.
        folder_ = std::filesystem::temp_directory_path() /
                  ("wz_render_log_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        wz::testing::ResetRunLog();
        RunLogInit("DecodeLog", (folder_.string() + "/").c_str());
        testing::SetRenderStopWaitMs(kShortStopWaitMs);
        // Checks compare against this count instead of zero, because the periodic timer test below
        // leaves one state alive for good in the same process.
        states_before_ = testing::LiveRenderStates();
    }
    void TearDown() override {
        testing::SetRenderStopWaitMs(0);
        wz::testing::ResetRunLog();
        std::filesystem::remove_all(folder_);
    }
    // Reads the log in binary so that the \r\n in the expected texts is compared unchanged. A log
    // file that does not exist gives an empty string.
    std::string Log() const {
        std::ifstream file(folder_ / "DecodeLog0.log", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::filesystem::path folder_;
    int states_before_ = 0;
};

TEST_F(RenderStuckCallback, FallbackThreadIsLeftToEndAndLogged) {
    Recorder recorder;
    RunBounded(30000, [&] {
        {
            Renderer render;
            ASSERT_EQ(render.Setup(recorder.User(), 3, Recorder::Callback), 0);
            // Creation fails just around StartTimer, which pushes the renderer into fallback mode;
            // the switch is cleared at once so that later timers are not affected.
            platform::testing::SetTimerCreationFails(true);
            render.SetPause(0);
            render.StartTimer();
            platform::testing::SetTimerCreationFails(false);
            ASSERT_EQ(render.TimerMode(), Renderer::kModeFallbackThread);
            recorder.SetGateOpen(false);
            // The gate is already closed, so picture 1 blocks. Picture 2 stays queued as the
            // probe: it would show up in the ids if the thread went on delivering after its
            // release.
            for (uint32_t id = 1; id <= 2; ++id) ASSERT_TRUE(CommitPicture(render.PictureQueue(), id));
            // The recorder stores a delivery before it raises InCallback, so picture 1 is already
            // recorded when this wait ends.
            ASSERT_TRUE(WaitUntil([&] { return recorder.InCallback() == 1; }));

            render.StopTimer();
            EXPECT_EQ(render.TimerId(), 0);
            EXPECT_TRUE(render.PictureQueue().IsReaderIdle());
            // The search text starts in the middle of a log line, so whatever the line holds
            // before that point does not matter.
            EXPECT_NE(Log().find("][..\\src\\videorender-401][WzVideoRender::stopTimer][ERROR]--->"
                                 "WzVideoRender::stopTimer() TerminateThread! \r\n"),
                      std::string::npos)
                << Log();
            render.Teardown();
        }
        // The state block waits for the stuck thread.
        EXPECT_EQ(testing::LiveRenderStates(), states_before_ + 1);
        // Opened once the Renderer has been destroyed, so the callback returns into a thread whose
        // owner no longer exists.
        recorder.SetGateOpen(true);
        ASSERT_TRUE(WaitUntil([&] { return testing::LiveRenderStates() == states_before_; }));
        EXPECT_EQ(recorder.Ids(), Sequence(1, 1));  // the stuck one; the thread never resumed
    });
}

TEST_F(RenderStuckCallback, SoundThreadIsLeftToEndAndLogged) {
    Recorder recorder;
    RunBounded(30000, [&] {
        {
            Renderer render;
            ASSERT_EQ(render.Setup(recorder.User(), 2, Recorder::Callback), 0);
            recorder.SetGateOpen(false);
            render.StartSoundThread();
            // Block 1 gets stuck in the callback while 2 and 3 wait in the queue for the second
            // thread.
            for (uint32_t id = 1; id <= 3; ++id) ASSERT_TRUE(CommitId(render.SoundQueue(), id, 16, 8000, 10));
            ASSERT_TRUE(WaitUntil([&] { return recorder.InCallback() == 1; }));

            // The result is 0 even though the wait gave up, and HasSoundThread turns false while
            // the old thread is still inside the callback.
            EXPECT_EQ(render.StopSoundThread(), 0);
            EXPECT_FALSE(render.HasSoundThread());
            EXPECT_TRUE(render.SoundQueue().IsReaderIdle());
            EXPECT_NE(Log().find("][..\\src\\videorender-504][WzVideoRender::StopSoundThread][ERROR]--->"
                                 "WzVideoRender::StopSoundThread() TerminateThread \r\n"),
                      std::string::npos)
                << Log();

            // The queue stays usable: a new thread delivers, though only once the stuck one
            // has let go of the delivery.
            render.StartSoundThread();
            EXPECT_TRUE(render.HasSoundThread());
            recorder.SetGateOpen(true);
            // Three deliveries in total: the stuck one, already counted, plus blocks 2 and 3. The
            // id check below proves that block 1 was not delivered again by the new thread.
            ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 3; }));
            render.StopSoundThread();
            render.Teardown();
        }
        // The state is released only when the count is back at its starting value, which the
        // formerly stuck thread may delay beyond the Renderer's destruction.
        ASSERT_TRUE(WaitUntil([&] { return testing::LiveRenderStates() == states_before_; }));
        EXPECT_EQ(recorder.Ids(), Sequence(1, 3));
    });
}

// A tick of the periodic timer stuck in the callback: the kill gives up and the state block
// is kept for good (no run-log line belongs to this path).
TEST_F(RenderStuckCallback, PeriodicTimerTickIsLeftToEndAndItsStateKept) {
    Recorder recorder;
    RunBounded(30000, [&] {
        {
            Renderer render;
            ASSERT_EQ(render.Setup(recorder.User(), 3, Recorder::Callback), 0);
            ASSERT_EQ(render.SetPeriod(4), 0);
            render.SetPause(0);
            render.StartTimer();
            ASSERT_EQ(render.TimerMode(), Renderer::kModeTimer);
            recorder.SetGateOpen(false);
            // Committed after the gate is closed, so the tick that takes this picture is certain
            // to block.
            ASSERT_TRUE(CommitPicture(render.PictureQueue(), 1));
            ASSERT_TRUE(WaitUntil([&] { return recorder.InCallback() == 1; }));
            render.StopTimer();
            EXPECT_EQ(render.TimerId(), 0);
            EXPECT_TRUE(render.PictureQueue().IsReaderIdle());
            render.Teardown();
        }
        EXPECT_EQ(testing::LiveRenderStates(), states_before_ + 1);
        recorder.SetGateOpen(true);
        // InCallback drops just before the callback returns, not when the tick is over, hence the
        // extra sleep before the state is counted again.
        ASSERT_TRUE(WaitUntil([&] { return recorder.InCallback() == 0; }));
        platform::SleepMs(20);  // the tick's thread finishes its pass
        EXPECT_EQ(testing::LiveRenderStates(), states_before_ + 1);
        // Holds for an empty log file as well as for one that was never created.
        EXPECT_EQ(Log(), "");
    });
}

// A client that stops from inside its own callback: nothing waits for itself.
TEST(RenderSelfStop, StopsFromInsideTheirOwnCallbacksReturnAtOnce) {
    // The user value is the Client's address. Each counter rises after its stop call has returned,
    // so a counter of 1 proves that the stop did not wait for the very thread it was called on.
    struct Client {
        Renderer* render = nullptr;
        std::atomic<int> pictures{0};
        std::atomic<int> sounds{0};
        static void WZDEC_CALLBACK Callback(uintptr_t user, uint8_t*, uint32_t, uint32_t type, uint32_t,
                                            uint32_t, uint32_t) {
            auto* self = reinterpret_cast<Client*>(user);
            if (type == DEC_CALLBACK_PICTURE) {
                self->render->StopTimer();
                self->pictures.fetch_add(1);
            } else {
                self->render->StopSoundThread();
                self->sounds.fetch_add(1);
            }
        }
    };
    for (bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "fallback thread" : "periodic timer");
        RunBounded(30000, [&] {
            // Declared before the Renderer and therefore destroyed after it, so a callback never
            // finds its client gone.
            Client client;
            Renderer render;
            client.render = &render;
            ASSERT_EQ(render.Setup(reinterpret_cast<uintptr_t>(&client), 3, Client::Callback), 0);
            ASSERT_EQ(render.SetPeriod(4), 0);
            render.SetPause(0);
            platform::testing::SetTimerCreationFails(fallback);
            render.StartTimer();
            platform::testing::SetTimerCreationFails(false);
            render.StartSoundThread();
            // The second picture is there to be left over: if the stop in the first callback had
            // not held, a later tick would deliver it and raise the count to 2.
            for (uint32_t id = 1; id <= 2; ++id) ASSERT_TRUE(CommitPicture(render.PictureQueue(), id));
            ASSERT_TRUE(CommitId(render.SoundQueue(), 1, 16, 8000, 10));
            ASSERT_TRUE(WaitUntil([&] { return client.pictures.load() == 1 && client.sounds.load() == 1; }));
            EXPECT_TRUE(WaitUntil([&] { return render.TimerId() == 0 && !render.HasSoundThread(); }));
            // About seven periods at the requested 4 ms, enough for a surviving timer to give
            // itself away.
            platform::SleepMs(30);
            EXPECT_EQ(client.pictures.load(), 1);  // the timer stayed stopped
            render.Teardown();
        });
    }
}

}  // namespace
}  // namespace wz::render_test
