// Playback controls: rate, step, stop against a feeding thread, resets (mode 2 releasing a
// blocked writer), the control commands with their null-argument rules and the monitor
// states reported for them, snapshots and the date command.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/monitor_mapping.h"
#include "platform/local_time.h"
#include "../guarded_bytes.h"
#include "playback_fixture.h"

namespace wz::playback_test {
namespace {

using writer::StreamWriter;
using writer::VideoKind;

class Controls : public ::testing::Test {
  protected:
    void Open(int32_t buffers = 4, bool direct = false, uint32_t play_mode = 0) {
        ASSERT_EQ(
            instance_.Open(Params(recorder_, buffers, direct, play_mode), decoders_.overrides()),
            0);
    }
    StandIns decoders_;
    Recorder recorder_;
    PlaybackInstance instance_;
};

struct RateCase {
    uint32_t frame_rate;
    uint32_t rate;
    int result;
    int32_t period;  // requested period afterwards
};

TEST_F(Controls, ChangeRateTable) {
    const RateCase cases[] = {
        {25, 0, -1, 40}, {25, 250, 0, 4}, {25, 251, -1, 40}, {25, 50, 0, 20},
        {25, 12, 0, 83}, {30, 25, 0, 33}, {30, 0, -1, 33},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame_rate) + " fps, rate " + std::to_string(c.rate));
        StandIns decoders;
        Recorder recorder;
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 4, true), decoders.overrides()), 0);
        if (c.frame_rate != 25) {
            std::vector<uint8_t> bytes = FakeStream(1, c.frame_rate);
            Feed(instance, bytes);
            ASSERT_EQ(instance.FrameRate(), c.frame_rate);
        }
        EXPECT_EQ(instance.ChangeRate(c.rate), c.result);
        EXPECT_EQ(instance.PlayRate(), c.result == 0 ? c.rate : 25u);
        EXPECT_EQ(instance.Render().GetPeriod(), c.period);
    }
}

// A key frame announcing 30 fps while playing at rate 50 sets the timer to 60 ticks a
// second; one announcing 0 or more than 100 plays at 25.
TEST_F(Controls, KeyFrameRateFollowsPlayRate) {
    Open(4, true);
    ASSERT_EQ(instance_.ChangeRate(50), 0);
    std::vector<uint8_t> bytes = FakeStream(1, 30);
    Feed(instance_, bytes);
    EXPECT_EQ(instance_.FrameRate(), 30u);
    EXPECT_EQ(instance_.Render().GetPeriod(), 1000 / 60);
    bytes = FakeStream(1, 0, 2);
    Feed(instance_, bytes);
    EXPECT_EQ(instance_.FrameRate(), 25u);
    bytes = FakeStream(1, 101, 3);
    Feed(instance_, bytes);
    EXPECT_EQ(instance_.FrameRate(), 25u);
    EXPECT_EQ(instance_.Render().GetPeriod(), 20);
}

// Step: with nothing queued it gives up (-1) and leaves the instance paused; with a
// picture queued it delivers that picture from the calling thread.
TEST_F(Controls, StepDeliversFromTheCallingThread) {
    Open(4);
    EXPECT_EQ(instance_.Step(), -1);
    EXPECT_TRUE(instance_.Render().IsPaused());
    std::vector<uint8_t> bytes = FakeStream(3);
    Feed(instance_, bytes);  // first picture at once, two queued
    ASSERT_EQ(recorder_.PictureCount(), 1u);
    EXPECT_EQ(instance_.Step(), 0);
    EXPECT_EQ(instance_.Step(), 0);
    EXPECT_EQ(instance_.Step(), -1);
    const std::vector<Delivery> delivered = recorder_.Pictures();
    ASSERT_EQ(delivered.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(delivered[i].first_byte, i);  // stand-in decode index: stream order
        EXPECT_EQ(delivered[i].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(instance_.StepMode(7), 0);
}

// Stop resets both video decoders from the controlling thread while another thread feeds:
// a decoder's Reset never runs during its Decode.
TEST_F(Controls, StopIsSerialisedWithDecoding) {
    decoders_.h264.decode_time = std::chrono::microseconds(300);
    decoders_.mpeg4.decode_time = std::chrono::microseconds(300);
    Open(4, true);
    std::vector<uint8_t> bytes = FakeStream(400);
    Writer writer([&] { Feed(instance_, bytes, 512); });
    int stops = 0;
    while (!writer.Done() && stops < 200) {
        EXPECT_EQ(instance_.Stop(), 0);
        ++stops;
    }
    ASSERT_TRUE(writer.JoinBounded());
    EXPECT_EQ(decoders_.h264.overlaps.load(), 0);
    EXPECT_GE(decoders_.h264.resets.load(), stops);
    EXPECT_EQ(decoders_.mpeg4.resets.load(), stops);
    EXPECT_GT(decoders_.h264.decodes.load(), 0);
}

// A writer blocked on a full picture queue returns after a reset to mode 2 from another
// thread; input is then ignored until a reset to mode 0, after which decoding waits for
// the next key frame.
TEST_F(Controls, ResetModeTwoReleasesABlockedWriter) {
    Open(4);
    std::vector<uint8_t> bytes = FakeStream(40);
    Writer writer([&] { Feed(instance_, bytes); });
    FrameQueue& pictures = instance_.Render().PictureQueue();
    ASSERT_TRUE(WaitUntil([&] { return pictures.FilledCount() == 4; }));
    EXPECT_FALSE(writer.Done());
    instance_.Reset(2);
    ASSERT_TRUE(writer.JoinBounded());
    EXPECT_FALSE(pictures.IsRunning());
    // The writer may have taken one buffer freed by the reset before it saw the halt.
    EXPECT_LE(pictures.FilledCount(), 1u);

    const int decodes = decoders_.h264.decodes.load();
    std::vector<uint8_t> more = FakeStream(5, 25, 100);
    Feed(instance_, more);
    EXPECT_EQ(decoders_.h264.decodes.load(), decodes);  // halted: no frame is taken

    instance_.Reset(0);
    EXPECT_TRUE(pictures.IsRunning());
    EXPECT_FALSE(instance_.KeyFrameSeen());
    std::vector<uint8_t> again = FakeStream(3, 25, 200);
    Feed(instance_, again);
    EXPECT_EQ(decoders_.h264.decodes.load(), decodes + 3);
    EXPECT_EQ(pictures.FilledCount(), 3u);
    EXPECT_EQ(recorder_.PictureCount(), 1u);
}

// A reset to mode 0 drops the bytes the parser holds: the rest of a frame cut by the reset
// yields nothing, and decoding resumes with the next whole key frame.
TEST_F(Controls, ResetDropsHeldBytes) {
    Open(4, true);
    std::vector<uint8_t> first = FakeStream(1);
    Feed(instance_, first);
    ASSERT_EQ(decoders_.h264.decodes.load(), 1);
    StreamWriter out(writer::Format::Standard);
    FakeVideo video;
    AppendFakeFrame(out, video, VideoKind::Key, 2, 400);
    std::vector<uint8_t> bytes = out.bytes();
    const size_t half = bytes.size() / 2;
    instance_.Input(bytes.data(), static_cast<uint32_t>(half));
    instance_.Reset(0);
    std::vector<uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end());
    instance_.Input(rest.data(), static_cast<uint32_t>(rest.size()));
    std::vector<uint8_t> next = FakeStream(1, 25, 3);
    Feed(instance_, next);
    EXPECT_EQ(decoders_.h264.decodes.load(), 2);  // the cut frame never decoded
}

struct ResetCase {
    uint32_t mode;
    uint32_t pictures_after;
    bool running_after;
};

// What each reset mode empties (three pictures queued before).
TEST_F(Controls, ResetModesTable) {
    const ResetCase cases[] = {{0, 0, true}, {1, 0, true}, {2, 0, false},
                               {3, 3, true}, {4, 0, true}, {9, 3, true}};
    for (const ResetCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        StandIns decoders;
        Recorder recorder;
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 4), decoders.overrides()), 0);
        std::vector<uint8_t> bytes = FakeStream(4);
        Feed(instance, bytes);
        FrameQueue& pictures = instance.Render().PictureQueue();
        ASSERT_EQ(pictures.FilledCount(), 3u);
        instance.Reset(c.mode);
        EXPECT_EQ(pictures.FilledCount(), c.pictures_after);
        EXPECT_EQ(pictures.IsRunning(), c.running_after);
        // The oldest queued picture (decode index 1) is kept for the snapshots.
        std::vector<uint8_t> snapshot(8 + 352 * 288 * 3 / 2);
        EXPECT_EQ(instance.Control(9, snapshot.data()).result, 1);
        EXPECT_EQ(snapshot[8], 1);
    }
}

struct NullCase {
    int command;
    int32_t result;
    MonitorState state;
    bool before;
};

TEST_F(Controls, NullArgumentRules) {
    Open(4);
    const NullCase cases[] = {
        {1, -1, MonitorState::BadArgument, false},  {2, 0, MonitorState::Succeeded, true},
        {3, 0, MonitorState::Succeeded, false},     {4, -1, MonitorState::BadArgument, false},
        {5, -1, MonitorState::BadArgument, false},  {6, -1, MonitorState::BadArgument, false},
        {7, 0, MonitorState::Succeeded, true},      {8, 0, MonitorState::Succeeded, true},
        {9, 0, MonitorState::Succeeded, true},      {10, 0, MonitorState::Succeeded, true},
        {11, -1, MonitorState::BadArgument, false}, {12, -1, MonitorState::BadArgument, false},
        {13, -1, MonitorState::BadArgument, false}, {14, 0, MonitorState::Succeeded, false},
        {15, -1, MonitorState::BadArgument, false}, {16, -1, MonitorState::BadArgument, false},
        {0, -1, MonitorState::BadArgument, false},  {17, -1, MonitorState::BadArgument, false},
    };
    for (const NullCase& c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.command));
        const ControlOutcome outcome = instance_.Control(c.command, nullptr);
        const api::ControlReport report = api::ReportOf(c.command, outcome);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(report.state, c.state);
        EXPECT_EQ(report.before_work, c.before);
    }
}

TEST_F(Controls, CommandsReadAndWriteTheirWords) {
    Open(4);
    uint32_t value = 0;
    EXPECT_EQ(instance_.Control(1, &value).result, 0);
    EXPECT_EQ(value, 25u);
    value = 99;
    EXPECT_EQ(instance_.Control(3, &value).result, 0);
    EXPECT_EQ(value, 0u);  // nothing queued yet
    std::vector<uint8_t> bytes = FakeStream(3);
    Feed(instance_, bytes);
    EXPECT_EQ(instance_.Control(3, &value).result, 0);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(instance_.Control(14, &value).result, 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(instance_.Control(8, nullptr).result, 80);  // third frame at 25 fps
    EXPECT_EQ(instance_.Control(7, nullptr).result, 0);

    // Command 13: 0 switches to direct delivery, anything else back to the timer.
    uint32_t zero = 0;
    ASSERT_EQ(instance_.Control(13, &zero).result, 0);
    instance_.Reset(1);  // direct delivery waits for the queue to drain
    std::vector<uint8_t> direct = FakeStream(2, 25, 10);
    Feed(instance_, direct);
    EXPECT_EQ(recorder_.PictureCount(), 3u);
    uint32_t one = 1;
    ASSERT_EQ(instance_.Control(13, &one).result, 0);
    std::vector<uint8_t> queued = FakeStream(2, 25, 20);
    Feed(instance_, queued);
    EXPECT_EQ(recorder_.PictureCount(), 3u);
    EXPECT_EQ(instance_.Render().PictureQueue().FilledCount(), 2u);

    // Video off: frames go by undecoded.
    const int decodes = decoders_.h264.decodes.load();
    ASSERT_EQ(instance_.Control(5, &zero).result, 0);
    std::vector<uint8_t> skipped = FakeStream(2, 25, 30);
    Feed(instance_, skipped);
    EXPECT_EQ(decoders_.h264.decodes.load(), decodes);
}

// Snapshots: 0 with an empty record before the first picture; while pictures wait in the
// queue, command 2 copies the newest and command 9 the oldest; once everything has been
// delivered both fall back to the current picture.
TEST_F(Controls, SnapshotsTwoAndNine) {
    Open(4);
    std::vector<uint8_t> snapshot(8 + 352 * 288 * 3 / 2, 0xEE);
    EXPECT_EQ(instance_.Control(2, snapshot.data()).result, 0);
    uint32_t width = 1;
    std::memcpy(&width, snapshot.data(), 4);
    EXPECT_EQ(width, 0u);

    std::vector<uint8_t> bytes = FakeStream(4);
    Feed(instance_, bytes);  // index 0 delivered, 1 to 3 queued
    EXPECT_EQ(instance_.Control(2, snapshot.data()).result, 1);
    std::memcpy(&width, snapshot.data(), 4);
    EXPECT_EQ(width, 352u);
    EXPECT_EQ(snapshot[8], 3);
    EXPECT_EQ(instance_.Control(9, snapshot.data()).result, 1);
    EXPECT_EQ(snapshot[8], 1);

    while (instance_.Step() == 0) {
    }
    ASSERT_EQ(recorder_.PictureCount(), 4u);
    EXPECT_EQ(instance_.Control(9, snapshot.data()).result, 1);
    EXPECT_EQ(snapshot[8], 3);
    EXPECT_EQ(instance_.Control(2, snapshot.data()).result, 1);
    EXPECT_EQ(snapshot[8], 3);
}

// In direct delivery the snapshots copy the current picture: the last one decoded.
TEST_F(Controls, SnapshotsInDirectDeliveryCopyTheCurrentPicture) {
    Open(4, true);
    std::vector<uint8_t> bytes = FakeStream(3);
    Feed(instance_, bytes);
    std::vector<uint8_t> snapshot(8 + 352 * 288 * 3 / 2);
    for (int command : {2, 9}) {
        EXPECT_EQ(instance_.Control(command, snapshot.data()).result, 1);
        uint32_t size[2];
        std::memcpy(size, snapshot.data(), 8);
        EXPECT_EQ(size[0], 352u);
        EXPECT_EQ(size[1], 288u);
        EXPECT_EQ(snapshot[8], 2);
    }
    // A reset keeps it for the snapshots.
    instance_.Reset(0);
    EXPECT_EQ(instance_.Control(2, snapshot.data()).result, 1);
    EXPECT_EQ(snapshot[8], 2);
}

// A client record of DEC_SNAPSHOT_MAX_BYTES ending at an inaccessible page: a snapshot
// that writes one byte too many crashes the test.
class GuardedRecord {
  public:
    uint8_t* record() { return guarded_.data(); }
    uint32_t Word(size_t at) const {
        uint32_t value;
        std::memcpy(&value, guarded_.data() + at, 4);
        return value;
    }

  private:
    test::GuardedBytes guarded_{DEC_SNAPSHOT_MAX_BYTES};
};

// Pictures larger than a snapshot record (2576 x 1920 is 7,418,888 bytes with the header) are
// never copied: both commands give 0 with width and height 0, whether the stream was to be
// queued, delivered directly, or a reset was to keep the last picture. (Such pictures are
// above the largest picture and so are never decoded at all.)
TEST_F(Controls, SnapshotsOfPicturesLargerThanTheRecordWriteNothing) {
    struct Case {
        bool direct;
        bool reset;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.direct ? "direct" : "queued") + (c.reset ? ", reset" : ""));
        StandIns decoders;
        Recorder recorder;
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 4, c.direct), decoders.overrides()), 0);
        StreamWriter out(writer::Format::Standard);
        std::vector<uint8_t> payload(16, 1);
        for (uint32_t i = 0; i < 4; ++i) {
            writer::VideoFrame v;
            v.kind = i == 0 ? VideoKind::Key : VideoKind::P;
            v.width = 2576;
            v.height = 1920;
            v.extension = writer::KeyExtension::Block82Then81;
            v.sequence = i + 1;
            v.payload = payload;
            out.AddVideo(v);
        }
        out.AddText("end");
        std::vector<uint8_t> bytes = out.bytes();
        Feed(instance, bytes);
        ASSERT_EQ(instance.Width(), 2576u);
        // A picture above the largest gets no pool: nothing is decoded at that size, and the
        // snapshots, which could not hold it, have nothing of it either.
        ASSERT_EQ(instance.Render().PictureQueue().FilledCount(), 0u);
        EXPECT_EQ(recorder.PictureCount(), 0u);
        if (c.reset) instance.Reset(1);
        GuardedRecord guarded;
        ASSERT_NE(guarded.record(), nullptr);
        for (int command : {2, 9}) {
            std::memset(guarded.record(), 0xEE, 8);
            EXPECT_EQ(instance.Control(command, guarded.record()).result, 0) << command;
            EXPECT_EQ(guarded.Word(0), 0u);
            EXPECT_EQ(guarded.Word(4), 0u);
        }
        instance.Close();
    }
}

// The first sound block starts the sound thread; stop ends it, and the next block after a
// stop starts a new one.
TEST_F(Controls, StopEndsTheSoundThreadAndSoundRestartsIt) {
    decoders_.audio.output_bytes = 64;
    Open(4);
    uint32_t on = 1;
    ASSERT_EQ(instance_.Control(6, &on).result, 0);
    ASSERT_EQ(instance_.Start(), 0);
    auto sound = [] {
        StreamWriter out(writer::Format::Standard);
        std::vector<uint8_t> payload(100, 1);
        writer::AudioFrame a;
        a.payload = payload;
        out.AddAudio(a);
        out.AddText("end");
        return out.bytes();
    };
    std::vector<uint8_t> bytes = sound();
    Feed(instance_, bytes);
    EXPECT_TRUE(instance_.Render().HasSoundThread());
    ASSERT_TRUE(WaitUntil([&] { return recorder_.SoundCount() == 1; }));
    ASSERT_EQ(instance_.Stop(), 0);
    EXPECT_FALSE(instance_.Render().HasSoundThread());
    bytes = sound();
    Feed(instance_, bytes);
    EXPECT_TRUE(instance_.Render().HasSoundThread());
    ASSERT_TRUE(WaitUntil([&] { return recorder_.SoundCount() == 2; }));
    instance_.Close();
}

// Snapshots taken while the writer decodes in direct delivery (each picture decoded into
// the buffer that holds the current one) are whole pictures, never half old, half new.
TEST_F(Controls, SnapshotsDuringDirectDecodingAreWhole) {
    constexpr size_t kLuma = 352 * 288;
    std::atomic<int> calls{0};
    decoders_.h264.fill = [&](uint8_t* out, int32_t, int32_t) {
        const uint8_t value = static_cast<uint8_t>(1 + calls.fetch_add(1) % 250);
        std::memset(out, value, kLuma / 2);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::memset(out + kLuma / 2, value, kLuma - kLuma / 2);
    };
    Open(2, true);
    std::vector<uint8_t> bytes = FakeStream(150);
    std::atomic<int> whole{0};
    // The stream is fed again until a snapshot has come in between two decodes (at most 20
    // rounds): on a loaded two-core machine the writer can retake the instance lock for
    // every picture of one round and finish before the snapshot loop gets it once.
    Writer writer([&] {
        for (int round = 0; round < 20 && whole.load() == 0; ++round) Feed(instance_, bytes, 256);
    });
    std::vector<uint8_t> snapshot(8 + kLuma * 3 / 2);
    int torn = 0;
    while (!writer.Done()) {
        if (instance_.Control(2, snapshot.data()).result != 1) continue;
        const uint8_t* luma = snapshot.data() + 8;
        if (luma[0] == luma[kLuma - 1]) {
            whole.fetch_add(1);
        } else {
            ++torn;
        }
    }
    ASSERT_TRUE(writer.JoinBounded());
    EXPECT_EQ(torn, 0);
    EXPECT_GT(whole.load(), 0);
}

// Snapshots taken while the timer plays and the writer decodes into the buffers the timer
// frees: a snapshot of the current picture never copies a buffer the writer is decoding into
// (under ThreadSanitizer such a copy shows as a race even when the timing spares it).
TEST_F(Controls, SnapshotsDuringPlaybackAreWhole) {
    constexpr size_t kLuma = 352 * 288;
    std::atomic<int> calls{0};
    decoders_.h264.fill = [&](uint8_t* out, int32_t, int32_t) {
        const uint8_t value = static_cast<uint8_t>(1 + calls.fetch_add(1) % 250);
        std::memset(out, value, kLuma / 2);
        // Slower than the timer: the queue runs down to the retained picture, and the
        // snapshots fall back to the current picture.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::memset(out + kLuma / 2, value, kLuma - kLuma / 2);
    };
    Open(2);
    ASSERT_EQ(instance_.Start(), 0);
    ASSERT_EQ(instance_.ChangeRate(250), 0);  // a 4 ms timer frees buffers quickly
    std::vector<uint8_t> bytes = FakeStream(100);
    Writer writer([&] { Feed(instance_, bytes, 256); });
    std::vector<uint8_t> snapshot(8 + kLuma * 3 / 2);
    int whole = 0;
    int torn = 0;
    for (int i = 0; !writer.Done(); ++i) {
        // Pauses between snapshots let the writer reuse the buffer a snapshot copied
        // before this thread touches the queue again.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (instance_.Control(i % 2 ? 2 : 9, snapshot.data()).result != 1) continue;
        const uint8_t* luma = snapshot.data() + 8;
        (luma[0] == luma[kLuma - 1] ? whole : torn) += 1;
    }
    ASSERT_TRUE(writer.JoinBounded());
    EXPECT_EQ(torn, 0);
    EXPECT_GT(whole, 0);
    instance_.Close();
}

// A null-picture notice from the writer's thread waits for the timer's picture callback in
// progress: picture callbacks of one instance never overlap.
TEST_F(Controls, WriterDeliveriesWaitForTheTimersPicture) {
    struct HeldTick {
        std::atomic<bool> hold{false};
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> null_pictures{0};
        static void WZDEC_CALLBACK Callback(uintptr_t user, uint8_t* data, uint32_t, uint32_t type, uint32_t,
                             uint32_t, uint32_t) {
            auto* self = reinterpret_cast<HeldTick*>(user);
            if (type != 1) return;
            if (self->inside.fetch_add(1) != 0) self->overlaps.fetch_add(1);
            if (data == nullptr) self->null_pictures.fetch_add(1);
            if (data != nullptr && self->hold.load()) {
                self->entered.store(true);
                WaitUntil([&] { return self->release.load(); });
            }
            self->inside.fetch_sub(1);
        }
    } held;
    decoders_.h264.script = {1, 1, 0};  // first picture at once, one queued, then no picture
    PlaybackOpenParams params;
    params.user = reinterpret_cast<uintptr_t>(&held);
    params.callback = &HeldTick::Callback;
    params.picture_buffer_count = 4;
    ASSERT_EQ(instance_.Open(params, decoders_.overrides()), 0);
    std::vector<uint8_t> bytes = FakeStream(2);
    Feed(instance_, bytes);
    ASSERT_EQ(instance_.Render().PictureQueue().FilledCount(), 1u);
    held.hold.store(true);
    ASSERT_EQ(instance_.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return held.entered.load(); }));
    std::vector<uint8_t> more = FakeStream(1, 25, 3);
    Writer writer([&] { Feed(instance_, more); });
    // Time for a notice that does not wait to arrive during the held callback.
    WaitUntil([&] { return held.null_pictures.load() > 0; }, std::chrono::milliseconds(300));
    held.release.store(true);
    ASSERT_TRUE(writer.JoinBounded());
    EXPECT_EQ(held.null_pictures.load(), 1);
    EXPECT_EQ(held.overlaps.load(), 0);
    instance_.Close();
}

// A picture a single step is delivering stays untouched until the callback returns, even
// when another thread stops the instance meanwhile: the stop may not recycle the buffer
// under the callback and let the blocked writer decode into it.
TEST_F(Controls, StopDuringAStepLeavesTheShownPictureAlone) {
    constexpr size_t kPictureBytes = 352 * 288 * 3 / 2;
    struct HeldStep {
        std::atomic<bool> hold{false};
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<int> changed{0};
        static void WZDEC_CALLBACK Callback(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                             uint32_t, uint32_t, uint32_t) {
            auto* self = reinterpret_cast<HeldStep*>(user);
            if (type != 1 || data == nullptr || !self->hold.load()) return;
            std::vector<uint8_t> before(data, data + bytes);
            self->entered.store(true);
            WaitUntil([&] { return self->release.load(); });
            if (std::memcmp(before.data(), data, bytes) != 0) self->changed.fetch_add(1);
        }
    } held;
    std::atomic<int> calls{0};
    decoders_.h264.fill = [&](uint8_t* out, int32_t, int32_t) {
        std::memset(out, 1 + calls.fetch_add(1), kPictureBytes);
    };
    PlaybackOpenParams params;
    params.user = reinterpret_cast<uintptr_t>(&held);
    params.callback = &HeldStep::Callback;
    params.picture_buffer_count = 2;
    ASSERT_EQ(instance_.Open(params, decoders_.overrides()), 0);
    ASSERT_EQ(instance_.Start(), 0);  // a timer runs, so stop has one to kill
    ASSERT_EQ(instance_.Pause(), 0);
    std::vector<uint8_t> bytes = FakeStream(12);
    Writer writer([&] { Feed(instance_, bytes); });  // first picture at once, then blocked
    FrameQueue& pictures = instance_.Render().PictureQueue();
    ASSERT_TRUE(WaitUntil([&] { return pictures.FilledCount() == 2; }));
    const int decoded = decoders_.h264.decodes.load();

    held.hold.store(true);
    Writer step([&] { EXPECT_EQ(instance_.Step(), 0); });
    ASSERT_TRUE(WaitUntil([&] { return held.entered.load(); }));
    ASSERT_EQ(instance_.Stop(), 0);
    // Give a writer freed by a wrongly recycled queue the time to decode into the buffer.
    WaitUntil([&] { return decoders_.h264.decodes.load() > decoded; },
              std::chrono::milliseconds(300));
    held.release.store(true);
    ASSERT_TRUE(step.JoinBounded());
    EXPECT_EQ(held.changed.load(), 0);

    held.hold.store(false);
    instance_.Reset(2);
    ASSERT_TRUE(writer.JoinBounded());
    instance_.Close();
}

TEST_F(Controls, DateOfTimeBase) {
    Open(4);
    const uint64_t t = 1798761600 + 3600 * 5 + 61;  // 2027-01-01 05:01:01 UTC
    uint32_t words[2] = {static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
    ASSERT_EQ(instance_.Control(11, words).result, 0);
    EXPECT_EQ(instance_.TimeBase(), t);
    uint8_t date[7] = {};
    const ControlOutcome outcome = instance_.Control(10, date);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(api::ReportOf(10, outcome).before_work);
    platform::CivilTime local;
    ASSERT_TRUE(platform::LocalTimeOf(static_cast<int64_t>(t), local));
    EXPECT_EQ(date[0] | date[1] << 8, local.year);
    EXPECT_EQ(date[2], local.month);
    EXPECT_EQ(date[3], local.day);
    EXPECT_EQ(date[4], local.hour);
    EXPECT_EQ(date[5], local.minute);
    EXPECT_EQ(date[6], local.second);
}

// Start unpauses and lets the timer deliver; pause holds the queued pictures back.
TEST_F(Controls, StartPauseStart) {
    Open(4);
    std::vector<uint8_t> bytes = FakeStream(4);
    Feed(instance_, bytes);
    ASSERT_EQ(instance_.Pause(), 0);
    ASSERT_EQ(instance_.Start(), 0);
    EXPECT_FALSE(instance_.Render().IsPaused());
    ASSERT_TRUE(WaitUntil([&] { return recorder_.PictureCount() == 4; }));
    ASSERT_EQ(instance_.Pause(), 0);
    EXPECT_TRUE(instance_.Render().IsPaused());
    std::vector<uint8_t> more = FakeStream(3, 25, 10);
    Feed(instance_, more);
    EXPECT_EQ(recorder_.PictureCount(), 4u);
    ASSERT_EQ(instance_.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return recorder_.PictureCount() == 7; }));
    std::vector<int> order;
    for (const Delivery& d : recorder_.Pictures()) order.push_back(d.first_byte);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(instance_.Stop(), 0);
    EXPECT_EQ(decoders_.h264.resets.load(), 1);
    EXPECT_EQ(instance_.Render().TimerId(), 0);
    instance_.Close();
}

}  // namespace
}  // namespace wz::playback_test
