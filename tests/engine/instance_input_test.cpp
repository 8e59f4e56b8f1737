// Opening, the input operation's skip rules, its time, format and bit-rate steps, and the
// decoder choice, with stand-in decoders behind an instance in direct delivery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/h264_library.h"

#include "playback_fixture.h"

namespace wz::playback_test {
namespace {

using writer::StreamWriter;
using writer::VideoKind;

TEST(InstanceOpen, RejectsFewerThanTwoPictureBuffersAndOpensOnce) {
    StandIns decoders;
    Recorder recorder;
    for (int32_t buffers : {-1, 0, 1}) {
        PlaybackInstance instance;
        EXPECT_EQ(instance.Open(Params(recorder, buffers, true), decoders.overrides()), -1)
            << buffers;
        EXPECT_FALSE(instance.IsOpen());
    }
    PlaybackInstance instance;
    ASSERT_EQ(instance.Open(Params(recorder, 2, true), decoders.overrides()), 0);
    EXPECT_EQ(instance.Open(Params(recorder, 2, true), decoders.overrides()), -1);
    EXPECT_EQ(instance.Width(), 352u);
    EXPECT_EQ(instance.Height(), 288u);
    EXPECT_EQ(instance.FrameRate(), 25u);
    EXPECT_TRUE(instance.Render().IsPaused());
    instance.Close();
    EXPECT_FALSE(instance.IsOpen());
    // Opening again after a close builds everything afresh.
    ASSERT_EQ(instance.Open(Params(recorder, 3, true), decoders.overrides()), 0);
}

// Whatever the last open left behind (another size and rate, times, switches, a halted
// input), an instance opened again reads and plays a stream exactly as a fresh one does.
TEST(InstanceOpen, ReopenedInstanceIsAFreshOne) {
    StandIns used_decoders;
    StandIns fresh_decoders;
    Recorder used_recorder;
    Recorder fresh_recorder;
    PlaybackInstance used;
    ASSERT_EQ(used.Open(Params(used_recorder, 4, true), used_decoders.overrides()), 0);
    StreamWriter out(writer::Format::Standard);
    FakeVideo video{704, 576, 30, 4, DateTime(100)};
    uint32_t sequence = 0;
    AppendFakeFrame(out, video, VideoKind::Key, ++sequence);
    for (int i = 0; i < 40; ++i) AppendFakeFrame(out, video, VideoKind::P, ++sequence);
    std::vector<uint8_t> first = out.bytes();
    Feed(used, first);
    uint32_t word = 0;
    ASSERT_EQ(used.Control(DEC_CTRL_SET_DISPLAY, &word).result, 0);
    word = 1;
    ASSERT_EQ(used.Control(DEC_CTRL_SET_AUDIO, &word).result, 0);
    ASSERT_EQ(used.Control(DEC_CTRL_SET_TIMER_DELIVERY, &word).result, 0);
    word = 9000;
    ASSERT_EQ(used.Control(DEC_CTRL_SET_SEEK_TARGET, &word).result, 0);
    ASSERT_EQ(used.Control(DEC_CTRL_SET_BITRATE_HINT, &word).result, 0);
    uint32_t time_base[2] = {12345, 0};
    ASSERT_EQ(used.Control(DEC_CTRL_SET_TIME_BASE, time_base).result, 0);
    ASSERT_EQ(used.ChangeRate(50), 0);
    used.Reset(DEC_RESET_HALT);
    used.Close();
    ASSERT_EQ(used.Open(Params(used_recorder, 4, true), used_decoders.overrides()), 0);
    const size_t before_reopen = used_recorder.Snapshot().size();

    PlaybackInstance fresh;
    ASSERT_EQ(fresh.Open(Params(fresh_recorder, 4, true), fresh_decoders.overrides()), 0);
    for (PlaybackInstance* instance : {&used, &fresh}) {
        SCOPED_TRACE(instance == &used ? "reopened" : "fresh");
        EXPECT_EQ(instance->Width(), 352u);
        EXPECT_EQ(instance->Height(), 288u);
        EXPECT_EQ(instance->FrameRate(), 25u);
        EXPECT_EQ(instance->PlayRate(), 25u);
        EXPECT_EQ(instance->PlayTimeMs(), 0u);
        EXPECT_EQ(instance->ElapsedSeconds(), 0u);
        EXPECT_EQ(instance->TimeBase(), 0u);
        EXPECT_EQ(instance->SeekTarget(), 0u);
        EXPECT_EQ(instance->MeasuredBitRate(), 0u);
        EXPECT_FALSE(instance->KeyFrameSeen());
        EXPECT_EQ(instance->CurrentFrameRecord(), nullptr);
    }

    std::vector<uint8_t> second = FakeStream(30);
    std::vector<uint8_t> copy = second;
    {
        // A state the open left behind could hold the feed on a queue that never drains.
        Writer reopened_feed([&] { Feed(used, second); });
        ASSERT_TRUE(reopened_feed.JoinBounded());
    }
    Feed(fresh, copy);
    const std::vector<Delivery> reopened = used_recorder.Snapshot();
    const std::vector<Delivery> expected = fresh_recorder.Snapshot();
    ASSERT_EQ(reopened.size() - before_reopen, expected.size());
    ASSERT_FALSE(expected.empty());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Delivery& got = reopened[before_reopen + i];
        EXPECT_EQ(got.type, expected[i].type) << i;
        EXPECT_EQ(got.null_picture, expected[i].null_picture) << i;
        EXPECT_EQ(got.bytes, expected[i].bytes) << i;
        EXPECT_EQ(got.a, expected[i].a) << i;
        EXPECT_EQ(got.b, expected[i].b) << i;
    }
    EXPECT_EQ(used.PlayTimeMs(), fresh.PlayTimeMs());
    EXPECT_EQ(used.MeasuredBitRate(), fresh.MeasuredBitRate());
    const std::vector<int32_t>& used_hints = used_decoders.h264.hints;
    const std::vector<int32_t>& fresh_hints = fresh_decoders.h264.hints;
    ASSERT_GE(used_hints.size(), fresh_hints.size());
    EXPECT_EQ(
        std::vector<int32_t>(used_hints.end() - static_cast<std::ptrdiff_t>(fresh_hints.size()),
                             used_hints.end()),
        fresh_hints);
    used.Close();
    fresh.Close();
}

// Without the outside H.264 library the H.264 decoder cannot be opened: opening fails and
// releases what it had built (the sanitizer build checks for leaks); with that decoder
// stood in, the real MPEG-4 and audio decoders open.
TEST(InstanceOpen, FailureReleasesEverything) {
    std::string error;
    ASSERT_TRUE(LoadH264Library(&error)) << error;
    decoders::ProcessH264Library().Unload();
    Recorder recorder;
    PlaybackInstance instance;
    EXPECT_EQ(instance.Open(Params(recorder, 4, true)), -1);
    EXPECT_FALSE(instance.IsOpen());
    ScriptedDecoder h264;
    ASSERT_EQ(instance.Open(Params(recorder, 4, true), DecoderOverrides{&h264, nullptr, nullptr}),
              0);
    instance.Close();
    EXPECT_TRUE(LoadH264Library(&error)) << error;
}

TEST(InstanceInput, KeyAndPFramesSetTheTimes) {
    StandIns decoders;
    Recorder recorder;
    PlaybackInstance instance;
    ASSERT_EQ(instance.Open(Params(recorder, 4, true), decoders.overrides()), 0);
    std::vector<uint64_t> play_times;
    std::vector<uint64_t> elapsed;
    decoders.h264.on_decode = [&](int) {
        play_times.push_back(instance.PlayTimeMs());
        elapsed.push_back(instance.ElapsedSeconds());
    };

    StreamWriter out(writer::Format::Standard);
    FakeVideo video;
    uint32_t sequence = 0;
    video.datetime = DateTime(10);
    AppendFakeFrame(out, video, VideoKind::Key, ++sequence);
    for (int i = 0; i < 9; ++i) AppendFakeFrame(out, video, VideoKind::P, ++sequence);
    video.datetime = DateTime(13);
    AppendFakeFrame(out, video, VideoKind::Key, ++sequence);
    for (int i = 0; i < 10; ++i) AppendFakeFrame(out, video, VideoKind::P, ++sequence);
    AppendFakeFrame(out, video, VideoKind::Key, ++sequence);  // closes the last P frame
    std::vector<uint8_t> bytes = out.bytes();
    Feed(instance, bytes);

    ASSERT_GE(play_times.size(), 21u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(play_times[static_cast<size_t>(i)], uint64_t(40 * i)) << i;
    EXPECT_EQ(play_times[10], 3000u);
    EXPECT_EQ(play_times[20], 3400u);  // the tenth P frame after the key frame at second 3
    EXPECT_EQ(elapsed[20], 3u);
    EXPECT_NE(instance.TimeBase(), 0u);
    // Every fetched record has been taken: nothing is current after the input.
    EXPECT_EQ(instance.CurrentFrameRecord(), nullptr);
    EXPECT_EQ(decoders.h264.overlaps.load(), 0);
}

TEST(InstanceInput, BitRateIsMeasuredOverFrameRateFrames) {
    StandIns decoders;
    Recorder recorder;
    PlaybackInstance instance;
    ASSERT_EQ(instance.Open(Params(recorder, 4, true), decoders.overrides()), 0);
    std::vector<uint32_t> measured;
    decoders.h264.on_decode = [&](int) { measured.push_back(instance.MeasuredBitRate()); };

    StreamWriter out(writer::Format::Standard);
    FakeVideo video;
    uint32_t sequence = 0;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 26; ++i) {
        AppendFakeFrame(out, video, i == 0 || i == 25 ? VideoKind::Key : VideoKind::P, ++sequence,
                        10 + i);
        if (i < 25) sum += 10 + i;
    }
    std::vector<uint8_t> bytes = out.bytes();
    Feed(instance, bytes);
    ASSERT_GE(measured.size(), 25u);
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(measured[i], 0u) << i;
    EXPECT_EQ(measured[24], sum * 8);  // the 25th counted frame completes the window
    uint32_t reported = 0;
    ControlOutcome outcome = instance.Control(16, &reported);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(reported, sum * 8);
}

// A damaged record (here a P frame out of sequence) is skipped and stops decoding until
// the next key frame; each P frame in between brings a null-picture notice. The pictures the
// decoder held back come out at the damage, before any of the next group's, and the
// decoders start afresh (a decoder kept across the gap would take the next key frame for
// the continuation of what it holds: an open group's key frame bounds no reordering).
TEST(InstanceInput, DamagedRecordWaitsForNextKeyFrame) {
    StandIns decoders;
    decoders.h264.held_back = 2;
    Recorder recorder;
    PlaybackInstance instance;
    ASSERT_EQ(instance.Open(Params(recorder, 4, true), decoders.overrides()), 0);

    StreamWriter out(writer::Format::Standard);
    FakeVideo video;
    AppendFakeFrame(out, video, VideoKind::Key, 1);
    AppendFakeFrame(out, video, VideoKind::P, 2);
    AppendFakeFrame(out, video, VideoKind::P, 9);  // gap: damaged
    AppendFakeFrame(out, video, VideoKind::P, 10);
    AppendFakeFrame(out, video, VideoKind::P, 11);
    AppendFakeFrame(out, video, VideoKind::Key, 12);
    AppendFakeFrame(out, video, VideoKind::P, 13);
    AppendFakeFrame(out, video, VideoKind::Key, 14);
    out.AddText("end");
    std::vector<uint8_t> bytes = out.bytes();
    Feed(instance, bytes);

    EXPECT_EQ(decoders.h264.decodes.load(), 5);  // key, P2, key, P13, last key
    EXPECT_EQ(recorder.NullPictureCount(), 2u);  // P10, P11
    std::vector<int> order;
    for (const Delivery& d : recorder.Snapshot())
        if (d.type == DEC_CALLBACK_PICTURE) order.push_back(d.null_picture ? -1 : d.first_byte);
    // Decode calls write their index, drained pictures 0xD0 + the drain's.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 0xD0, 0xD1, -1, -1, 2, 3, 4}));
    EXPECT_EQ(decoders.h264.resets.load(), 1);
    EXPECT_EQ(decoders.mpeg4.resets.load(), 1);
}

// Records skipped before the damage test (an empty text record) do not stop decoding.
TEST(InstanceInput, SkippedDataRecordsKeepDecoding) {
    StandIns decoders;
    Recorder recorder;
    PlaybackInstance instance;
    ASSERT_EQ(instance.Open(Params(recorder, 4, true), decoders.overrides()), 0);
    StreamWriter out(writer::Format::Standard);
    FakeVideo video;
    AppendFakeFrame(out, video, VideoKind::Key, 1);
    out.AddText("");
    out.AddText("note");
    AppendFakeFrame(out, video, VideoKind::P, 2);
    out.AddText("end");
    std::vector<uint8_t> bytes = out.bytes();
    Feed(instance, bytes);
    EXPECT_EQ(decoders.h264.decodes.load(), 2);
    EXPECT_EQ(recorder.NullPictureCount(), 0u);
}

struct FailureCase {
    const char* name;
    std::vector<int32_t> script;  // results of key, P, P, key, P
    int decodes;
    int resets;
    size_t null_pictures;
    size_t pictures;
};

// Decoder results: a failure resets the decoder and waits for the next key frame (notices
// for the frames in between); no picture without failure gives one notice.
TEST(InstanceInput, DecoderResultsDriveResetsAndNotices) {
    const FailureCase cases[] = {
        {"all good", {1, 1, 1, 1, 1}, 5, 0, 0, 5},
        {"P fails", {1, -1, 1, 1, 1}, 4, 1, 2, 3},
        {"key gives nothing", {0, 1, 1, 1, 1}, 5, 0, 1, 4},
        {"key fails", {-1, 1, 1, 1, 1}, 3, 1, 3, 2},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        StandIns decoders;
        decoders.h264.script = c.script;
        Recorder recorder;
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 4, true), decoders.overrides()), 0);
        StreamWriter out(writer::Format::Standard);
        FakeVideo video;
        AppendFakeFrame(out, video, VideoKind::Key, 1);
        AppendFakeFrame(out, video, VideoKind::P, 2);
        AppendFakeFrame(out, video, VideoKind::P, 3);
        AppendFakeFrame(out, video, VideoKind::Key, 4);
        AppendFakeFrame(out, video, VideoKind::P, 5);
        out.AddText("end");  // closes the last video frame
        std::vector<uint8_t> bytes = out.bytes();
        Feed(instance, bytes);
        EXPECT_EQ(decoders.h264.decodes.load(), c.decodes);
        EXPECT_EQ(decoders.h264.resets.load(), c.resets);
        EXPECT_EQ(recorder.NullPictureCount(), c.null_pictures);
        EXPECT_EQ(recorder.PictureCount(), c.pictures);
    }
}

// Hidden decoding (display off) keeps the decoder's state: a failure resets it and waits
// for the next key frame, without any notice to the client.
TEST(InstanceInput, HiddenDecodingFailureWaitsForKeyFrame) {
    StandIns decoders;
    decoders.h264.script = {1, -1, 1, 1};
    Recorder recorder;
    PlaybackInstance instance;
    ASSERT_EQ(instance.Open(Params(recorder, 2, false), decoders.overrides()), 0);
    uint32_t off = 0;
    ASSERT_EQ(instance.Control(4, &off).result, 0);
    StreamWriter out(writer::Format::Standard);
    FakeVideo video;
    AppendFakeFrame(out, video, VideoKind::Key, 1);
    AppendFakeFrame(out, video, VideoKind::P, 2);
    AppendFakeFrame(out, video, VideoKind::P, 3);
    AppendFakeFrame(out, video, VideoKind::Key, 4);
    AppendFakeFrame(out, video, VideoKind::P, 5);
    out.AddText("end");
    std::vector<uint8_t> bytes = out.bytes();
    Feed(instance, bytes);
    EXPECT_EQ(decoders.h264.decodes.load(), 4);  // the P frame after the failure is not decoded
    EXPECT_EQ(decoders.h264.resets.load(), 1);
    EXPECT_TRUE(recorder.Snapshot().empty());
    EXPECT_EQ(instance.Render().PictureQueue().FilledCount(), 0u);
}

// The encoding of each record chooses the decoder; H.264 gets the stream's variant, MPEG-4
// the client's bit-rate hint; encoding 3 is not decoded, silently.
TEST(InstanceInput, EncodingChoosesDecoderAndHint) {
    StandIns decoders;
    Recorder recorder;
    PlaybackInstance instance;
    ASSERT_EQ(instance.Open(Params(recorder, 4, true), decoders.overrides()), 0);
    uint32_t hint = 777;
    ASSERT_EQ(instance.Control(15, &hint).result, 0);

    StreamWriter out(writer::Format::New);  // the format that carries encoding 3
    FakeVideo video;
    uint32_t sequence = 0;
    AppendFakeFrame(out, video, VideoKind::Key, ++sequence);
    AppendFakeFrame(out, video, VideoKind::P, ++sequence);
    video.encoding = 1;
    AppendFakeFrame(out, video, VideoKind::Key, ++sequence);
    AppendFakeFrame(out, video, VideoKind::P, ++sequence);
    video.encoding = 3;  // key frames only
    AppendFakeFrame(out, video, VideoKind::Key, ++sequence);
    video.encoding = 4;
    AppendFakeFrame(out, video, VideoKind::Key, ++sequence);
    out.AddText("end");
    std::vector<uint8_t> bytes = out.bytes();
    Feed(instance, bytes);

    EXPECT_EQ(decoders.h264.decodes.load(), 3);
    EXPECT_EQ(decoders.mpeg4.decodes.load(), 2);
    EXPECT_EQ(decoders.audio.decodes.load(), 0);
    EXPECT_EQ(recorder.NullPictureCount(), 0u);
    for (int32_t h : decoders.h264.hints) EXPECT_EQ(h, 1);  // the writer's default variant
    for (int32_t h : decoders.mpeg4.hints) EXPECT_EQ(h, 777);
}

}  // namespace
}  // namespace wz::playback_test
