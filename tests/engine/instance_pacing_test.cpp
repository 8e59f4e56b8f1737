// Period adjustment of the paced and live play modes, the sound path's waits and limits,
// and a picture size whose queue cannot be built, with stand-in decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/deinterlace/deinterlace.h"
#include "playback_fixture.h"

namespace wz::playback_test {
namespace {

using writer::StreamWriter;
using writer::VideoKind;

// Stand-ins whose sound blocks are 100 bytes.
struct SoundStandIns : StandIns {
    SoundStandIns() { audio.output_bytes = 100; }
};

void AppendSound(StreamWriter& out, int blocks, size_t bytes = 160, uint32_t codec = 22) {
    std::vector<uint8_t> payload(bytes, 0x55);
    for (int i = 0; i < blocks; ++i) {
        writer::AudioFrame a;
        a.codec = codec;
        a.payload = payload;
        out.AddAudio(a);
    }
}

std::vector<uint8_t> SoundStream(int blocks, size_t bytes = 160) {
    StreamWriter out(writer::Format::Standard);
    AppendSound(out, blocks, bytes);
    out.AddText("end");
    return out.bytes();
}

struct PeriodCase {
    uint32_t frame_rate;
    uint32_t audio;
    uint32_t play_rate;
    int32_t with_eight_queued;
    int32_t after_draining;
};

// Paced modes: with sound on and 8 pictures queued the period shortens to 0.8 (0.6 at 12
// fps or less) of the frame period; with 2 or fewer it returns to the frame period; at a
// play rate other than 25 nothing is adjusted.
TEST(InstancePacing, PeriodAdjustmentOfPacedModes) {
    const PeriodCase cases[] = {
        {25, 1, 25, 32, 40},
        {10, 1, 25, 60, 100},
        {25, 0, 25, 40, 40},
        {25, 1, 50, 20, 20},
    };
    for (const PeriodCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame_rate) + " fps, audio " + std::to_string(c.audio) +
                     ", rate " + std::to_string(c.play_rate));
        SoundStandIns decoders;
        Recorder recorder;
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 10), decoders.overrides()), 0);
        uint32_t audio = c.audio;
        ASSERT_EQ(instance.Control(6, &audio).result, 0);
        ASSERT_EQ(instance.ChangeRate(c.play_rate), 0);
        std::vector<uint8_t> bytes = FakeStream(10, c.frame_rate);
        Feed(instance, bytes);  // the first picture at once, nine queued
        ASSERT_EQ(instance.Render().PictureQueue().FilledCount(), 9u);
        EXPECT_EQ(instance.Render().GetPeriod(), c.with_eight_queued);
        while (instance.Step() == 0) {
        }
        std::vector<uint8_t> more = FakeStream(1, c.frame_rate, 20);
        Feed(instance, more);
        EXPECT_EQ(instance.Render().GetPeriod(), c.after_draining);
    }
}

// Live mode: at every two seconds of stream (here the second key frame) the period is set
// so that the pictures queued beyond four are shown in the next two seconds as well.
TEST(InstancePacing, LiveModePeriodFollowsTheQueue) {
    SoundStandIns decoders;
    Recorder recorder;
    PlaybackInstance instance;
    ASSERT_EQ(instance.Open(Params(recorder, 10, false, 2), decoders.overrides()), 0);
    std::vector<uint8_t> bytes = FakeStream(7, 25);  // first at once, six queued
    Feed(instance, bytes);
    std::vector<uint8_t> key = FakeStream(1, 25, 20);
    Feed(instance, key);
    EXPECT_EQ(instance.Render().GetPeriod(), 2000 / (2 + 48 + 2));
    EXPECT_EQ(instance.Render().PictureQueue().FilledCount(), 7u);
}

// While paused, sound holds the writer back; a single step lets it through.
TEST(InstancePacing, PausedSoundWaitsUntilAStep) {
    SoundStandIns decoders;
    Recorder recorder;
    PlaybackInstance instance;
    ASSERT_EQ(instance.Open(Params(recorder, 4), decoders.overrides()), 0);
    uint32_t on = 1;
    ASSERT_EQ(instance.Control(6, &on).result, 0);
    std::vector<uint8_t> bytes = SoundStream(3);
    Writer writer([&] { Feed(instance, bytes); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Nothing can release the writer yet: the instance was never started.
    EXPECT_FALSE(writer.Done());
    EXPECT_EQ(decoders.audio.decodes.load(), 0);
    EXPECT_EQ(instance.Step(), -1);  // no picture, but the step lets sound through
    ASSERT_TRUE(writer.JoinBounded());
    ASSERT_TRUE(WaitUntil([&] { return recorder.SoundCount() == 3; }));
    for (const Delivery& d : recorder.Snapshot()) {
        EXPECT_EQ(d.type, 2u);
        EXPECT_EQ(d.bytes, 100u);
        EXPECT_NE(d.thread, std::this_thread::get_id());
    }
    instance.Close();
}

struct LeadCase {
    const char* name;
    uint32_t key_frame_rate;
    bool video_waits;
};

// Sound ahead of pictures: after more than 1.1 s of sound in a row (here four blocks of
// 512 ms, the first one starting the audio clock) the next picture waits until the sound
// queue has drained; after a key frame that changed the rate the allowance is 3 s.
TEST(InstancePacing, SoundAheadOfPicturesLetsTheSoundQueueDrain) {
    const LeadCase cases[] = {{"same rate", 25, true}, {"rate changed", 30, false}};
    for (const LeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        SoundStandIns decoders;
        decoders.audio.output_bytes = 4096;  // 8-bit, 8000 Hz: 512 ms
        Recorder recorder;
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 4), decoders.overrides()), 0);
        uint32_t on = 1;
        ASSERT_EQ(instance.Control(6, &on).result, 0);
        ASSERT_EQ(instance.Start(), 0);
        StreamWriter out(writer::Format::Standard);
        FakeVideo video;
        video.frame_rate = c.key_frame_rate;
        AppendFakeFrame(out, video, VideoKind::Key,
                        1);  // sets the rate; its picture goes out at once
        AppendSound(out, 4, 100, 30);
        AppendFakeFrame(out, video, VideoKind::P, 2);
        out.AddText("end");
        std::vector<uint8_t> bytes = out.bytes();
        recorder.HoldSound();
        Writer writer([&] { Feed(instance, bytes); });
        ASSERT_TRUE(WaitUntil([&] {
            return instance.Render().SoundQueue().FilledCount() == 4 ||
                   decoders.h264.decodes.load() == 2;
        }));
        if (c.video_waits) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Held while the client keeps the first sound block.
            EXPECT_EQ(decoders.h264.decodes.load(), 1);
            EXPECT_FALSE(writer.Done());
        } else {
            EXPECT_TRUE(WaitUntil([&] { return decoders.h264.decodes.load() == 2; }));
        }
        recorder.ReleaseSound();
        ASSERT_TRUE(writer.JoinBounded());
        EXPECT_EQ(decoders.h264.decodes.load(), 2);
        instance.Close();
    }
}

// No sound block is larger than a sound buffer: 4096 bytes are decoded, 4097 ignored.
TEST(InstancePacing, OversizedSoundIsIgnored) {
    SoundStandIns decoders;
    Recorder recorder;
    PlaybackInstance instance;
    ASSERT_EQ(instance.Open(Params(recorder, 4, true), decoders.overrides()), 0);
    uint32_t on = 1;
    ASSERT_EQ(instance.Control(6, &on).result, 0);
    std::vector<uint8_t> fits = SoundStream(1, 4096);
    Feed(instance, fits);
    std::vector<uint8_t> too_big = SoundStream(1, 4097);
    Feed(instance, too_big);
    EXPECT_EQ(decoders.audio.decodes.load(), 1);
    ASSERT_EQ(decoders.audio.lengths.size(), 1u);
    EXPECT_EQ(decoders.audio.lengths[0], 4096);
    EXPECT_EQ(recorder.SoundCount(), 1u);
}

// A picture size no buffer can hold, or an empty one, leaves the picture queue without
// buffers: its pictures are dropped undecoded, the writer is never held, and the next size
// change builds the queue again.
TEST(InstancePacing, UnbuildablePictureQueueDropsPicturesUntilTheNextSize) {
    struct Case {
        uint32_t width, height;
    };
    for (const Case c : {Case{40000, 40000}, Case{0, 0}, Case{352, 0}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        SoundStandIns decoders;
        Recorder recorder;
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 4), decoders.overrides()), 0);
        StreamWriter out(writer::Format::Standard);
        std::vector<uint8_t> payload(16, 1);
        writer::VideoFrame v;
        v.width = c.width;  // 40000 x 40000 x 3/2 bytes do not fit a buffer size
        v.height = c.height;
        v.extension = writer::KeyExtension::Block82Then81;
        v.payload = payload;
        for (uint32_t sequence = 1; sequence <= 3; ++sequence) {
            v.kind = sequence == 1 ? VideoKind::Key : VideoKind::P;
            v.sequence = sequence;
            out.AddVideo(v);
        }
        FakeVideo normal;
        AppendFakeFrame(out, normal, VideoKind::Key, 4);
        AppendFakeFrame(out, normal, VideoKind::P, 5);
        out.AddText("end");
        std::vector<uint8_t> bytes = out.bytes();

        Writer writer([&] { Feed(instance, bytes); });
        ASSERT_TRUE(writer.JoinBounded());
        FrameQueue& pictures = instance.Render().PictureQueue();
        EXPECT_TRUE(pictures.IsInitialised());
        EXPECT_EQ(pictures.BufferSize(), 352 * 288 * 3 / 2);
        EXPECT_EQ(decoders.h264.decodes.load(), 2);  // the frames of the normal size only
        EXPECT_EQ(recorder.PictureCount(), 1u);     // the first picture; the second is queued
    }
}

// The decoding step runs the comb filter on decoded pictures as the key frame's interlace
// mode and the picture size select it: a combed 704x576 picture comes out filtered in
// mode 1 and as decoded in mode 2.
TEST(InstancePacing, DecodedPicturesGoThroughTheCombFilterWhereSelected) {
    auto combed = [](uint8_t* out, int32_t w, int32_t h) {
        const size_t width = static_cast<size_t>(w);
        for (size_t y = 0; y < static_cast<size_t>(h); ++y)
            std::memset(out + y * width, y % 2 ? 230 : 20, width);
        std::memset(out + width * static_cast<size_t>(h), 128, width * static_cast<size_t>(h) / 2);
    };
    std::vector<uint8_t> decoded(704 * 576 * 3 / 2);
    combed(decoded.data(), 704, 576);
    std::vector<uint8_t> filtered = decoded;
    DeinterlacePicture(filtered.data(), 704, 576);
    ASSERT_NE(filtered, decoded);

    for (uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE("interlace mode " + std::to_string(mode));
        SoundStandIns decoders;
        decoders.h264.fill = combed;
        Recorder recorder;
        recorder.KeepPictures();
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 2, true), decoders.overrides()), 0);
        StreamWriter out(writer::Format::Standard);
        writer::VideoFrame v;
        std::vector<uint8_t> payload(16, 1);
        v.width = 704;
        v.height = 576;
        v.interlace_mode = mode;
        v.sequence = 1;
        v.payload = payload;
        out.AddVideo(v);
        out.AddText("end");
        std::vector<uint8_t> bytes = out.bytes();
        Feed(instance, bytes);
        const std::vector<Delivery> delivered = recorder.Pictures();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_TRUE(delivered[0].picture == (mode == 1 ? filtered : decoded));
    }
}

}  // namespace
}  // namespace wz::playback_test
