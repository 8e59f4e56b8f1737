// The decoding step with real H.264 streams from our sample encoder and muxer, decoded by
// the real decoders and the outside H.264 library: delivery order, back-pressure, hidden
// decoding, seek target, size and rate changes, direct delivery, live mode.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "playback_fixture.h"

namespace wz::playback_test {
namespace {

using writer::StreamWriter;

std::vector<int> Range(int first, int count) {
    std::vector<int> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), first);
    return v;
}

class RealStream : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadH264Library(&error)) << error;
    }
    Recorder recorder_;
    PlaybackInstance instance_;
};

// The first picture leaves from the writer's thread before any start; the rest wait in the
// picture queue, which holds the writer back once it is full; after the start the timer
// delivers every picture, in order, exactly once.
TEST_F(RealStream, FirstPictureAtOnceThenBackPressureThenAllInOrder) {
    SampleStream sample;
    sample.frames = 30;
    sample.gop = 10;
    std::vector<uint8_t> bytes = BuildStream(sample);
    ASSERT_EQ(instance_.Open(Params(recorder_, 4)), 0);

    std::thread::id writer_thread;
    Writer writer([&] {
        writer_thread = std::this_thread::get_id();
        Feed(instance_, bytes);
    });
    FrameQueue& pictures = instance_.Render().PictureQueue();
    ASSERT_TRUE(WaitUntil([&] { return pictures.FilledCount() == 4; }));
    // No consumer yet: the writer cannot get past a full queue.
    EXPECT_FALSE(writer.Done());
    ASSERT_EQ(recorder_.PictureCount(), 1u);
    EXPECT_EQ(recorder_.Pictures()[0].counter, 0);

    ASSERT_EQ(instance_.Start(), 0);
    ASSERT_TRUE(writer.JoinBounded());
    ASSERT_TRUE(WaitUntil([&] { return recorder_.PictureCount() >= 30; }));
    EXPECT_EQ(recorder_.Counters(), Range(0, 30));
    const std::vector<Delivery> delivered = recorder_.Pictures();
    EXPECT_EQ(delivered[0].thread, writer_thread);
    for (size_t i = 1; i < delivered.size(); ++i) {
        EXPECT_NE(delivered[i].thread, writer_thread) << i;
        EXPECT_EQ(delivered[i].a, 352u);
        EXPECT_EQ(delivered[i].b, 288u);
    }
    EXPECT_EQ(recorder_.NullPictureCount(), 0u);
    instance_.Close();
}

// Display off: frames are decoded (the current picture follows the stream) but nothing is
// queued or delivered, and the writer is never held back.
TEST_F(RealStream, DisplayOffDecodesWithoutDelivering) {
    SampleStream sample;
    sample.frames = 20;
    sample.gop = 10;
    std::vector<uint8_t> bytes = BuildStream(sample);
    ASSERT_EQ(instance_.Open(Params(recorder_, 2)), 0);
    uint32_t off = 0;
    ASSERT_EQ(instance_.Control(4, &off).result, 0);
    Feed(instance_, bytes);
    EXPECT_TRUE(recorder_.Snapshot().empty());
    EXPECT_EQ(instance_.Render().PictureQueue().FilledCount(), 0u);
    const uint8_t* current = PlaybackInstanceProbe::CurrentPicture(instance_);
    ASSERT_NE(current, PlaybackInstanceProbe::SnapshotBlock(instance_));
    EXPECT_EQ(ReadCounter(current, 352, 288), 19);
}

// A seek target hides the pictures before it; the first frame that reaches it clears the
// target and is shown (here at once, as the first picture).
TEST_F(RealStream, SeekTargetHidesEarlierPictures) {
    SampleStream sample;
    sample.frames = 50;
    sample.gop = 25;  // key frames at seconds 0 and 1
    std::vector<uint8_t> bytes = BuildStream(sample);
    ASSERT_EQ(instance_.Open(Params(recorder_, 4, true)), 0);
    uint32_t target = 1000;
    ASSERT_EQ(instance_.Control(12, &target).result, 0);
    Feed(instance_, bytes);
    EXPECT_EQ(instance_.SeekTarget(), 0u);
    EXPECT_EQ(recorder_.Counters(), Range(25, 25));
}

struct RoundTripCase {
    const char* name;
    writer::Format format;
    samplegen::Codec codec;
    int width;
    int height;
    uint32_t interlace_mode;
};

// Written by our muxer in each format, read back through an instance in direct delivery:
// every picture equals what the bare decoder makes of the same frame (deinterlaced where
// the size and interlace mode select the filter), in order, each once.
TEST_F(RealStream, RoundTripIsByteExactWithTheBareDecoder) {
    const RoundTripCase cases[] = {
        {"standard h264", writer::Format::Standard, samplegen::Codec::H264, 352, 288, 0},
        {"avs h264", writer::Format::Avs, samplegen::Codec::H264, 352, 288, 0},
        {"new h264", writer::Format::New, samplegen::Codec::H264, 352, 288, 0},
        {"standard mpeg4", writer::Format::Standard, samplegen::Codec::Mpeg4, 352, 288, 0},
        {"new mpeg4", writer::Format::New, samplegen::Codec::Mpeg4, 352, 288, 0},
        {"avs mpeg4 d1", writer::Format::Avs, samplegen::Codec::Mpeg4, 704, 576, 0},
        {"d1, interlace mode 1", writer::Format::Standard, samplegen::Codec::H264, 704, 576, 1},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        SampleStream sample;
        sample.format = c.format;
        sample.codec = c.codec;
        sample.width = c.width;
        sample.height = c.height;
        sample.interlace_mode = c.interlace_mode;
        sample.frames = 12;
        sample.gop = 6;
        const std::vector<std::vector<uint8_t>> reference = ReferencePictures(sample);
        ASSERT_EQ(reference.size(), 12u);
        std::vector<uint8_t> bytes = BuildStream(sample);

        Recorder recorder;
        recorder.KeepPictures();
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 3, true)), 0);
        Feed(instance, bytes, 777);
        const std::vector<Delivery> delivered = recorder.Pictures();
        ASSERT_EQ(delivered.size(), reference.size());
        for (size_t i = 0; i < delivered.size(); ++i) {
            EXPECT_EQ(delivered[i].counter, static_cast<int>(i));
            EXPECT_TRUE(delivered[i].picture == reference[i]) << "picture " << i;
        }
        EXPECT_EQ(recorder.NullPictureCount(), 0u);
    }
}

// Direct delivery: every picture and sound block comes from the writer's thread at once,
// in stream order; nothing is queued and no start is needed.
TEST_F(RealStream, DirectDeliveryFromTheWriter) {
    SampleStream sample;
    sample.frames = 20;
    sample.gop = 10;
    StreamWriter out(writer::Format::Standard);
    uint32_t sequence = 0;
    AppendVideo(out, sample, &sequence);
    std::vector<uint8_t> tone(160);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 3; ++i) {
        writer::AudioFrame a;
        a.codec = 22;  // mu-law: two PCM bytes per payload byte
        a.payload = tone;
        out.AddAudio(a);
    }
    out.AddText("end");
    std::vector<uint8_t> bytes = out.bytes();

    ASSERT_EQ(instance_.Open(Params(recorder_, 2, true)), 0);
    uint32_t on = 1;
    ASSERT_EQ(instance_.Control(6, &on).result, 0);
    Feed(instance_, bytes, 1000);
    EXPECT_EQ(recorder_.Counters(), Range(0, 20));
    EXPECT_EQ(recorder_.SoundCount(), 3u);
    for (const Delivery& d : recorder_.Snapshot()) {
        EXPECT_EQ(d.thread, std::this_thread::get_id());
        if (d.type == 2) {
            EXPECT_EQ(d.bytes, 320u);
            EXPECT_EQ(d.b, 8000u);
        }
    }
    EXPECT_EQ(instance_.Render().PictureQueue().FilledCount(), 0u);
    EXPECT_FALSE(instance_.Render().HasSoundThread());
}

// The sound callback reports the sample size of the PCM it delivers: 16 bits for the
// expanding codes and 16-bit PCM, 8 for the codes that come out as 8-bit PCM (among them
// 1 to 6, which select no audio decoder of their own), queued or delivered directly.
TEST_F(RealStream, SoundReportsTheBitsTheDecoderProduced) {
    struct BitsCase {
        uint32_t code;
        uint32_t bits;
    };
    const BitsCase cases[] = {{1, 8},   {2, 8},   {3, 8},   {4, 8},   {5, 8},  {6, 8},
                              {7, 8},   {12, 16}, {14, 16}, {22, 16}, {30, 8}};
    for (const bool direct : {true, false}) {
        Recorder recorder;
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 2, direct)), 0);
        uint32_t on = 1;
        ASSERT_EQ(instance.Control(6, &on).result, 0);
        ASSERT_EQ(instance.Start(), 0);
        std::vector<uint8_t> payload(160, 0x40);
        for (const BitsCase& c : cases) {
            SCOPED_TRACE("code " + std::to_string(c.code) + (direct ? ", direct" : ", queued"));
            StreamWriter out(writer::Format::Standard);
            writer::AudioFrame a;
            a.codec = c.code;
            a.payload = payload;
            out.AddAudio(a);
            out.AddText("end");
            std::vector<uint8_t> bytes = out.bytes();
            const size_t before = recorder.SoundCount();
            Feed(instance, bytes);
            ASSERT_TRUE(WaitUntil([&] { return recorder.SoundCount() == before + 1; }));
            EXPECT_EQ(recorder.Snapshot().back().a, c.bits);
        }
        instance.Close();
    }
}

// A key frame of another size and rate in the middle of a played stream: the picture queue
// is rebuilt for the new size once it has drained, the timer follows the new rate, and
// every picture of both parts arrives in order at its own size.
TEST_F(RealStream, SizeAndFrameRateChangeMidStream) {
    SampleStream first;
    first.frames = 10;
    first.gop = 10;
    SampleStream second;
    second.width = 176;
    second.height = 144;
    second.frame_rate = 10;
    second.frames = 10;
    second.gop = 10;
    second.first_second = 1;
    StreamWriter out(writer::Format::Standard);
    uint32_t sequence = 0;
    AppendVideo(out, first, &sequence);
    AppendVideo(out, second, &sequence);
    out.AddText("end");
    std::vector<uint8_t> bytes = out.bytes();

    ASSERT_EQ(instance_.Open(Params(recorder_, 4)), 0);
    ASSERT_EQ(instance_.Start(), 0);
    Writer writer([&] { Feed(instance_, bytes); });
    ASSERT_TRUE(writer.JoinBounded());
    ASSERT_TRUE(WaitUntil([&] { return recorder_.PictureCount() >= 20; }));
    std::vector<int> expected = Range(0, 10);
    for (int i = 0; i < 10; ++i) expected.push_back(i);
    EXPECT_EQ(recorder_.Counters(), expected);
    const std::vector<Delivery> delivered = recorder_.Pictures();
    for (size_t i = 0; i < delivered.size(); ++i)
        EXPECT_EQ(delivered[i].a, i < 10 ? 352u : 176u) << i;
    EXPECT_EQ(instance_.Width(), 176u);
    EXPECT_EQ(instance_.Height(), 144u);
    EXPECT_EQ(instance_.FrameRate(), 10u);
    EXPECT_EQ(instance_.Render().GetPeriod(), 100);
    EXPECT_EQ(instance_.Render().PictureQueue().BufferSize(), 176 * 144 * 3 / 2);
}

// A key frame announcing a picture above the largest one (16384 x 16384 in the wide size
// block) builds no picture pool for it: nothing is allocated for that size, its pictures
// are dropped undecoded, and the next group of a usable size plays.
TEST_F(RealStream, PicturesAboveTheLargestGetNoPoolAndTheNextSizePlays) {
    SampleStream sample;
    sample.codec = samplegen::Codec::Mpeg4;
    sample.width = 176;
    sample.height = 144;
    sample.frames = 10;
    sample.gop = 10;
    std::vector<samplegen::EncodedFrame> frames;
    std::string error;
    ASSERT_TRUE(samplegen::EncodeTestPattern({.codec = sample.codec, .width = 176, .height = 144,
                                              .frames = 10, .gop = 10},
                                             &frames, &error))
        << error;
    StreamWriter out(writer::Format::Standard);
    uint32_t sequence = 0;
    for (const samplegen::EncodedFrame& f : frames) {
        writer::VideoFrame v;
        v.kind = f.key ? writer::VideoKind::Key : writer::VideoKind::P;
        v.encoding = WZ_VIDEO_MPEG4;
        v.width = 16384;
        v.height = 16384;
        v.extension = writer::KeyExtension::Block82Then81;
        v.sequence = ++sequence;
        v.payload = f.data;
        out.AddVideo(v);
    }
    std::vector<uint8_t> oversized = out.bytes();
    ASSERT_EQ(instance_.Open(Params(recorder_, 4, /*direct=*/true)), 0);
    Feed(instance_, oversized);
    EXPECT_EQ(recorder_.PictureCount(), 0u);
    EXPECT_NE(instance_.Render().PictureQueue().BufferSize(), 16384 * 16384 * 3 / 2);

    StreamWriter usable(writer::Format::Standard);
    AppendVideo(usable, sample, &sequence);
    usable.AddText("end");
    std::vector<uint8_t> bytes = usable.bytes();
    Feed(instance_, bytes);
    EXPECT_EQ(recorder_.PictureCount(), 10u);
    EXPECT_EQ(instance_.Render().PictureQueue().BufferSize(), 176 * 144 * 3 / 2);
}

// Live mode: once the timer has found the picture queue empty, the next decoded picture is
// delivered at once from the writer's thread.
TEST_F(RealStream, LiveModeDeliversAtOnceWhenTheTimerRanDry) {
    SampleStream sample;
    sample.frames = 3;
    sample.gop = 10;
    StreamWriter out(writer::Format::Standard);
    uint32_t sequence = 0;
    AppendVideo(out, sample, &sequence);
    out.AddText("end");
    std::vector<uint8_t> bytes = out.bytes();

    ASSERT_EQ(instance_.Open(Params(recorder_, 4, false, 2)), 0);
    Renderer& render = instance_.Render();
    // Starve the queue before anything is decoded: the first picture goes out at once
    // anyway, and every later one finds the starved flag set again by the step below.
    EXPECT_EQ(render.ShowNext(), -1);
    EXPECT_TRUE(render.PictureQueue().IsStarved());
    Feed(instance_, bytes);
    // Frame 0 as the first picture, frame 1 by the catch-up (which clears the flag),
    // frame 2 queued for the timer.
    EXPECT_EQ(recorder_.Counters(), Range(0, 2));
    for (const Delivery& d : recorder_.Pictures()) EXPECT_EQ(d.thread, std::this_thread::get_id());
    EXPECT_FALSE(render.PictureQueue().IsStarved());
    EXPECT_EQ(render.PictureQueue().FilledCount(), 1u);
    EXPECT_EQ(render.GetPeriod(), 40);
    EXPECT_EQ(render.ShowNext(), 0);
    EXPECT_EQ(recorder_.Counters(), Range(0, 3));
}

std::vector<uint8_t> SoundStream(int blocks) {
    StreamWriter out(writer::Format::Standard);
    std::vector<uint8_t> tone(160, 0x55);
    for (int i = 0; i < blocks; ++i) {
        writer::AudioFrame a;
        a.codec = 22;
        a.payload = tone;
        out.AddAudio(a);
    }
    out.AddText("end");
    return out.bytes();
}

// Live mode with a sound queue the client does not drain: sound frames are dropped instead
// of holding the writer back. The sound callback is held on the first block, so exactly
// the four blocks the queue can take are queued and delivered.
TEST_F(RealStream, LiveModeDropsSoundWhenItsQueueIsFull) {
    std::vector<uint8_t> bytes = SoundStream(12);
    ASSERT_EQ(instance_.Open(Params(recorder_, 4, false, 2)), 0);
    uint32_t on = 1;
    ASSERT_EQ(instance_.Control(6, &on).result, 0);
    ASSERT_EQ(instance_.Start(), 0);
    recorder_.HoldSound();
    Writer writer([&] { Feed(instance_, bytes); });
    EXPECT_TRUE(writer.JoinBounded());
    recorder_.ReleaseSound();
    ASSERT_TRUE(WaitUntil([&] { return recorder_.SoundCount() >= 4; }));
    ASSERT_TRUE(WaitUntil([&] { return instance_.Render().SoundQueue().FilledCount() <= 1; }));
    EXPECT_EQ(recorder_.SoundCount(), 4u);
    instance_.Close();
}

// Paced mode with the same client: the writer waits for room instead, and every block is
// delivered once the client lets go.
TEST_F(RealStream, PacedModeHoldsTheWriterOnAFullSoundQueue) {
    std::vector<uint8_t> bytes = SoundStream(12);
    ASSERT_EQ(instance_.Open(Params(recorder_, 4, false, 0)), 0);
    uint32_t on = 1;
    ASSERT_EQ(instance_.Control(6, &on).result, 0);
    ASSERT_EQ(instance_.Start(), 0);
    recorder_.HoldSound();
    Writer writer([&] { Feed(instance_, bytes); });
    ASSERT_TRUE(WaitUntil([&] {
        return recorder_.SoundCallsEntered() >= 1 &&
               instance_.Render().SoundQueue().FilledCount() == 4;
    }));
    EXPECT_FALSE(writer.Done());
    recorder_.ReleaseSound();
    EXPECT_TRUE(writer.JoinBounded());
    ASSERT_TRUE(WaitUntil([&] { return recorder_.SoundCount() >= 12; }));
    EXPECT_EQ(recorder_.SoundCount(), 12u);
    instance_.Close();
}

}  // namespace
}  // namespace wz::playback_test
