// Handle lifetime under concurrent callers: a close while other threads are inside calls on
// the same handle lets those calls finish on a live instance and frees it afterwards; calls
// that begin after the close get -1; a close from inside the instance's own callback, on
// whichever thread the callback runs, neither deadlocks nor frees under its caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "dll_monitor.h"
#include "loaded_monitor.h"
#include "text_heavy_stream.h"
#include "writer/stream_writer.h"
#include "wzdecode/wzdec.h"

namespace wz::api_test {
namespace {

constexpr auto kWatchdog = std::chrono::seconds(60);

WzdecodeMonitor g_monitor;

bool FindMonitor() {
    return g_monitor.Find(WZ_TEST_MONITOR);
}

// Whether the port still holds an instance, through the monitor's debug request.
bool PortHoldsInstance(uint8_t port) {
    std::vector<uint8_t> request;
    return g_monitor.CopyPort(port, 16, request) != 0;
}

// Waits (bounded, as a watchdog) until port 0 has been freed.
bool FirstPortFreed() {
    const auto give_up = std::chrono::steady_clock::now() + kWatchdog;
    while (PortHoldsInstance(0)) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Two seconds of G.711 sound alone: a paced instance hands it to its sound thread.
std::vector<uint8_t> SoundOnlyStream() {
    writer::StreamWriter w(writer::Format::Avs);
    const std::vector<uint8_t> block(320, 0xD5);
    for (int i = 0; i < 50; ++i) w.AddAudio(writer::AudioFrame{.payload = block});
    return w.bytes();
}

void WZDEC_CALLBACK IgnoreOutput(uintptr_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

void* OpenPort(DecCallback callback, uintptr_t user, bool direct, int32_t buffers = 2) {
    DecOpenParam param{};
    param.user = user;
    param.callback = callback;
    param.picture_buffers = buffers;
    param.play_mode = DEC_PLAY_PACED;
    param.direct_delivery = direct ? 1 : 0;
    void* port = nullptr;
    return dec_open(&param, &port) == 0 ? port : nullptr;
}

// Feeds the stream in small chunks until the handle is refused; the results it got.
struct WriteResults {
    int taken = 0;
    int refused = 0;
};
WriteResults WriteUntilRefused(void* port, std::vector<uint8_t>& stream) {
    WriteResults results;
    for (int pass = 0; pass < 50 && results.refused == 0; ++pass) {
        for (size_t at = 0; at < stream.size() && results.refused == 0; at += 500) {
            const uint32_t length = static_cast<uint32_t>(std::min<size_t>(500, stream.size() - at));
            (dec_write(port, stream.data() + at, length) == 0 ? results.taken : results.refused)++;
        }
    }
    return results;
}

// Calls of every kind run on several threads while the main thread closes the handle: the
// paced instance is not started, so the writer waits for queue room and the step waits for
// a picture when the close comes.
TEST(HandleLifetime, CloseWhileOtherCallsRunLetsThemEndThenRefusesThem) {
    ASSERT_TRUE(FindMonitor());
    std::vector<uint8_t> stream = TextHeavyAvsStream();
    ASSERT_FALSE(stream.empty());
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        void* port = OpenPort(&IgnoreOutput, 0, false);
        ASSERT_NE(port, nullptr);
        std::atomic<bool> inside{false};
        auto writer = std::async(std::launch::async, [&] {
            inside.store(true);
            return WriteUntilRefused(port, stream);
        });
        auto controls = std::async(std::launch::async, [&] {
            int refused = 0;
            while (refused == 0) {
                uint32_t queued = 0;
                WZ_FRAME_INFO* frame = nullptr;
                DEC_DATE date{};
                refused += dec_ctrl(port, DEC_CTRL_GET_PICTURE_QUEUED, &queued) == -1;
                refused += dec_ctrl(port, DEC_CTRL_GET_DATE, &date) == -1;
                refused += dec_step_go(port) == -1 && dec_status(port) == -1;
                refused += dec_change_rate(port, 25 + round) == -1;
                dec_GetFrameInfo(port, &frame);
                dec_pause(port);
            }
            return refused;
        });
        while (!inside.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        EXPECT_EQ(dec_close(port), 0);
        // Everything that begins now is refused.
        EXPECT_EQ(dec_status(port), -1);
        EXPECT_EQ(dec_write(port, stream.data(), 100), -1);
        EXPECT_EQ(dec_start(port), -1);
        ASSERT_EQ(writer.wait_for(kWatchdog), std::future_status::ready) << "the write did not end";
        ASSERT_EQ(controls.wait_for(kWatchdog), std::future_status::ready) << "a control did not end";
        EXPECT_GE(writer.get().refused, 1);
        EXPECT_GE(controls.get(), 1);
        EXPECT_FALSE(PortHoldsInstance(0)) << "freed by the close, before it returned";
        EXPECT_EQ(dec_close(port), 0) << "a second close is harmless";
    }
}

// Where the callback that closes runs.
enum class CloseIn { PictureOnTheWritingThread, PictureOnTheTimerThread, SoundOnTheSoundThread };

struct Closer {
    CloseIn where;
    std::thread::id writing_thread;
    void* port = nullptr;
    std::atomic<int> closes{0};
    std::atomic<int> close_result{1};
    std::atomic<int> status_after{1};
    std::atomic<int> callbacks_after_close{0};
    std::atomic<bool> close_returned{false};
};

void WZDEC_CALLBACK CloseFromCallback(uintptr_t user, uint8_t*, uint32_t, uint32_t type, uint32_t, uint32_t,
                                      uint32_t) {
    Closer& closer = *reinterpret_cast<Closer*>(user);
    if (closer.closes.load() != 0) {
        closer.callbacks_after_close.fetch_add(1);
        return;
    }
    const bool on_writer = std::this_thread::get_id() == closer.writing_thread;
    bool here = false;
    switch (closer.where) {
        case CloseIn::PictureOnTheWritingThread:
            here = type == 1 && on_writer;
            break;
        case CloseIn::PictureOnTheTimerThread:
            here = type == 1 && !on_writer;
            break;
        case CloseIn::SoundOnTheSoundThread:
            here = type == 2 && !on_writer;
            break;
    }
    if (!here) return;
    closer.closes.fetch_add(1);
    closer.close_result.store(dec_close(closer.port));
    // The handle is closed for every call from now on, this callback's thread included.
    closer.status_after.store(dec_status(closer.port));
    closer.close_returned.store(true);
}

TEST(HandleLifetime, CloseFromInsideItsOwnCallbackNeitherDeadlocksNorFreesUnderTheCaller) {
    ASSERT_TRUE(FindMonitor());
    std::vector<uint8_t> pictures = TextHeavyAvsStream();
    ASSERT_FALSE(pictures.empty());
    std::vector<uint8_t> sound = SoundOnlyStream();
    for (CloseIn where : {CloseIn::PictureOnTheWritingThread, CloseIn::PictureOnTheTimerThread,
                          CloseIn::SoundOnTheSoundThread}) {
        SCOPED_TRACE(static_cast<int>(where));
        Closer closer;
        closer.where = where;
        const bool direct = where == CloseIn::PictureOnTheWritingThread;
        std::vector<uint8_t>& stream = where == CloseIn::SoundOnTheSoundThread ? sound : pictures;
        auto writer = std::async(std::launch::async, [&] {
            closer.writing_thread = std::this_thread::get_id();
            closer.port = OpenPort(&CloseFromCallback, reinterpret_cast<uintptr_t>(&closer), direct, 4);
            if (closer.port == nullptr) return WriteResults{};
            uint32_t sound_on = 1;
            dec_ctrl(closer.port, DEC_CTRL_SET_AUDIO, &sound_on);
            dec_start(closer.port);
            return WriteUntilRefused(closer.port, stream);
        });
        ASSERT_EQ(writer.wait_for(kWatchdog), std::future_status::ready) << "deadlock";
        const WriteResults results = writer.get();
        ASSERT_NE(closer.port, nullptr);
        // The writer is refused once the close has begun; the callback may still be inside it.
        const auto give_up = std::chrono::steady_clock::now() + kWatchdog;
        while (closer.closes.load() != 0 && !closer.close_returned.load() &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
        }
        EXPECT_EQ(closer.closes.load(), 1);
        EXPECT_EQ(closer.close_result.load(), 0);
        EXPECT_EQ(closer.status_after.load(), -1);
        EXPECT_EQ(results.refused, 1);
        EXPECT_EQ(dec_write(closer.port, stream.data(), 100), -1);
        EXPECT_TRUE(FirstPortFreed()) << "the instance was never freed";
        // The port shows no instance once its free has begun; the close of the instance
        // (stopping its threads) may still be under way then. Once the count of late
        // callbacks has settled, none comes any more.
        const auto settle_limit = std::chrono::steady_clock::now() + kWatchdog;
        int after = closer.callbacks_after_close.load();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int now = closer.callbacks_after_close.load();
            if (now == after || std::chrono::steady_clock::now() > settle_limit) break;
            after = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(closer.callbacks_after_close.load(), after) << "no callback once it is freed";
    }
}

}  // namespace
}  // namespace wz::api_test
