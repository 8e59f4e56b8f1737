// The end of input: B-frame streams of both codecs lose no picture at their end (the
// decoder's delayed pictures are drained, also when sound comes after the last picture),
// every picture comes in display order, and the caller can wait until everything queued
// has been delivered, and learns when it was thrown away instead.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <wzdecode/wzdec.h>

#include "playback_fixture.h"

namespace wz::playback_test {
namespace {

using writer::StreamWriter;
using writer::VideoKind;

std::vector<int> Range(int count) {
    std::vector<int> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

struct DrainCase {
    samplegen::Codec codec;
    int b_frames;
    bool direct;
    writer::Format format;
    bool sound = false;  // a sound block after every picture, the last record sound
};

// The kind of the last record the parser finds in a whole stream.
uint32_t LastRecordType(std::vector<uint8_t> bytes) {
    void* parser = WZSP_Init(nullptr, 0);
    WZSP_InputData(parser, bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint32_t type = 0;
    while (const WZ_FRAME_INFO* frame = WZSP_GetNextFrame(parser)) type = frame->frame_type;
    WZSP_Free(parser);
    return type;
}

class EndOfInput : public ::testing::TestWithParam<DrainCase> {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadH264Library(&error)) << error;
    }
    Recorder recorder_;
    PlaybackInstance instance_;
};

TEST_P(EndOfInput, EveryPictureDeliveredInDisplayOrder) {
    const DrainCase& c = GetParam();
    SampleStream sample;
    sample.codec = c.codec;
    sample.width = 176;
    sample.height = 144;
    sample.frames = 40;
    sample.gop = 12;
    sample.b_frames = c.b_frames;
    sample.format = c.format;
    sample.sound = c.sound;
    std::vector<uint8_t> bytes = BuildStream(sample);
    if (c.sound) {
        ASSERT_EQ(LastRecordType(bytes), uint32_t{WZ_FRAME_AUDIO});
    }
    ASSERT_EQ(instance_.Open(Params(recorder_, 4, c.direct)), 0);
    uint32_t on = 1;
    if (c.sound) {
        ASSERT_EQ(instance_.Control(DEC_CTRL_SET_AUDIO, &on).result, 0);
    }
    ASSERT_EQ(instance_.Start(), 0);
    Writer writer([&] {
        Feed(instance_, bytes);
        const ControlOutcome drained = instance_.Control(DEC_CTRL_END_OF_INPUT, nullptr);
        // Pictures held back for reordering: none without B frames.
        if (c.b_frames > 0) {
            EXPECT_GE(drained.result, 1);
        } else {
            EXPECT_EQ(drained.result, 0);
        }
        uint32_t timeout_ms = 20000;
        EXPECT_EQ(instance_.Control(DEC_CTRL_WAIT_DELIVERED, &timeout_ms).result, 1);
    });
    ASSERT_TRUE(writer.JoinBounded());
    EXPECT_EQ(recorder_.Counters(), Range(sample.frames));
    EXPECT_EQ(recorder_.SoundCount(), c.sound ? static_cast<size_t>(sample.frames) : 0u);
    uint32_t undelivered[2] = {9, 9};
    EXPECT_EQ(instance_.Control(DEC_CTRL_GET_UNDELIVERED, undelivered).result, 0);
    EXPECT_EQ(undelivered[0], 0u);
    EXPECT_EQ(undelivered[1], 0u);
    instance_.Close();
}

std::string Name(const ::testing::TestParamInfo<DrainCase>& info) {
    const DrainCase& c = info.param;
    return std::string(c.codec == samplegen::Codec::H264 ? "H264" : "Mpeg4") + "_b" +
           std::to_string(c.b_frames) + (c.direct ? "_direct" : "_paced") + "_f" +
           std::to_string(static_cast<int>(c.format)) + (c.sound ? "_soundLast" : "");
}

INSTANTIATE_TEST_SUITE_P(
    BothCodecs, EndOfInput,
    ::testing::Values(DrainCase{samplegen::Codec::H264, 3, true, writer::Format::Standard},
                      DrainCase{samplegen::Codec::H264, 2, false, writer::Format::New},
                      DrainCase{samplegen::Codec::H264, 0, false, writer::Format::Avs},
                      DrainCase{samplegen::Codec::Mpeg4, 2, true, writer::Format::Avs},
                      DrainCase{samplegen::Codec::Mpeg4, 2, false, writer::Format::Standard},
                      // Sound after every picture, the last record sound, as recorders write.
                      DrainCase{samplegen::Codec::H264, 2, false, writer::Format::Standard, true},
                      DrainCase{samplegen::Codec::H264, 3, true, writer::Format::New, true},
                      DrainCase{samplegen::Codec::Mpeg4, 2, false, writer::Format::Avs, true},
                      DrainCase{samplegen::Codec::Mpeg4, 2, true, writer::Format::Standard, true}),
    Name);

// Which decoder the end of input drains: the video decoder that decoded last, whatever
// records came after its last picture. Only video records choose the video decoder.
TEST(EndOfInputDrain, TheVideoDecoderThatDecodedLastWhateverCameAfter) {
    enum class Tail { Sound, Data, Mpeg4Pictures, Encoding3KeyFrame, SoundOfAnotherCode };
    struct Case {
        const char* name;
        Tail tail;
        int h264_drains, mpeg4_drains;
    } cases[] = {
        {"sound", Tail::Sound, 1, 0},
        {"data record", Tail::Data, 1, 0},
        {"MPEG-4 pictures, then sound", Tail::Mpeg4Pictures, 0, 1},
        {"a key frame no decoder takes, then sound", Tail::Encoding3KeyFrame, 1, 0},
        {"sound of several codes", Tail::SoundOfAnotherCode, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandIns decoders;
        decoders.h264.held_back = 2;
        decoders.mpeg4.held_back = 2;
        Recorder recorder;
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 4, true), decoders.overrides()), 0);
        uint32_t hint = 777;
        ASSERT_EQ(instance.Control(DEC_CTRL_SET_BITRATE_HINT, &hint).result, 0);
        StreamWriter out(writer::Format::New);  // the format that carries encoding 3
        FakeVideo video;
        uint32_t sequence = 0;
        AppendFakeFrame(out, video, VideoKind::Key, ++sequence);
        AppendFakeFrame(out, video, VideoKind::P, ++sequence);
        const std::vector<uint8_t> block(kSampleSoundBlockBytes, 0xFF);
        writer::AudioFrame sound;
        sound.payload = block;
        switch (c.tail) {
            case Tail::Mpeg4Pictures:
                video.encoding = 1;
                AppendFakeFrame(out, video, VideoKind::Key, ++sequence);
                AppendFakeFrame(out, video, VideoKind::P, ++sequence);
                break;
            case Tail::Encoding3KeyFrame:
                video.encoding = 3;
                AppendFakeFrame(out, video, VideoKind::Key, ++sequence);
                break;
            case Tail::Data:
                out.AddData(0x20, block);
                break;
            case Tail::SoundOfAnotherCode:
                sound.codec = writer::kAudioAlaw;
                out.AddAudio(sound);
                sound.codec = writer::kAudioPcm16;
                break;
            case Tail::Sound:
                break;
        }
        if (c.tail != Tail::Data) out.AddAudio(sound);
        std::vector<uint8_t> bytes = out.bytes();
        Feed(instance, bytes);
        const int pictures_before = static_cast<int>(recorder.PictureCount());

        const int drained = c.h264_drains + c.mpeg4_drains > 0 ? 2 : 0;
        EXPECT_EQ(instance.Control(DEC_CTRL_END_OF_INPUT, nullptr).result, drained);
        EXPECT_EQ(decoders.h264.drains.load(), c.h264_drains * 3);  // two pictures, then none
        EXPECT_EQ(decoders.mpeg4.drains.load(), c.mpeg4_drains * 3);
        const std::vector<Delivery> pictures = recorder.Pictures();
        ASSERT_EQ(static_cast<int>(pictures.size()), pictures_before + drained);
        for (int i = 0; i < drained; ++i)
            EXPECT_EQ(pictures[static_cast<size_t>(pictures_before + i)].first_byte, 0xD0 + i);
        // An H.264 drain gets the stream's variant (the writer's 1), never the bit-rate hint;
        // the MPEG-4 decoder gets the hint.
        for (int32_t h : decoders.h264.hints) EXPECT_EQ(h, 1);
        for (int32_t h : decoders.mpeg4.hints) EXPECT_EQ(h, 777);
        instance.Close();
    }
}

// Nothing is delivered while paused: the wait runs out and says so; the counts of what is
// undelivered leave out the retained picture, which commands 3 and 14 count.
TEST(EndOfInputWait, TimesOutWhilePausedAndCountsWithoutTheRetainedEntry) {
    std::string error;
    ASSERT_TRUE(LoadH264Library(&error)) << error;
    Recorder recorder;
    PlaybackInstance instance;
    SampleStream sample;
    sample.frames = 3;
    std::vector<uint8_t> bytes = BuildStream(sample);
    ASSERT_EQ(instance.Open(Params(recorder, 4)), 0);
    Feed(instance, bytes);  // the first picture leaves at once, two wait in the queue
    EXPECT_EQ(instance.Control(DEC_CTRL_END_OF_INPUT, nullptr).result, 0);
    uint32_t timeout_ms = 50;
    EXPECT_EQ(instance.Control(DEC_CTRL_WAIT_DELIVERED, &timeout_ms).result, 0);
    uint32_t undelivered[2] = {};
    EXPECT_EQ(instance.Control(DEC_CTRL_GET_UNDELIVERED, undelivered).result, 0);
    EXPECT_EQ(undelivered[0], 2u);
    EXPECT_EQ(undelivered[1], 0u);
    EXPECT_EQ(instance.Control(DEC_CTRL_WAIT_DELIVERED, nullptr).result, -1);
    EXPECT_EQ(instance.Control(DEC_CTRL_GET_UNDELIVERED, nullptr).result, -1);
    EXPECT_EQ(instance.Control(0x1003, nullptr).result, -1);  // unknown numbers stay -1

    ASSERT_EQ(instance.Start(), 0);
    timeout_ms = 20000;
    EXPECT_EQ(instance.Control(DEC_CTRL_WAIT_DELIVERED, &timeout_ms).result, 1);
    EXPECT_EQ(recorder.PictureCount(), 3u);
    uint32_t queued = 0;
    EXPECT_EQ(instance.Control(DEC_CTRL_GET_PICTURE_QUEUED, &queued).result, 0);
    EXPECT_EQ(queued, 1u);  // the retained picture
    instance.Close();
}

// A wait for delivery after the queued pictures were thrown away says they were not
// delivered; once new pictures have been queued and delivered it succeeds again.
TEST(EndOfInputWait, PicturesThrownAwayAreNotDelivered) {
    std::string error;
    ASSERT_TRUE(LoadH264Library(&error)) << error;
    SampleStream sample;
    sample.width = 176;
    sample.height = 144;
    sample.frames = 6;
    sample.b_frames = 2;
    sample.sound = true;
    struct Case {
        const char* name;
        std::function<void(PlaybackInstance&)> throw_away;
        bool feeds_again;  // input is taken again afterwards
    } cases[] = {
        {"stop", [](PlaybackInstance& i) { i.Stop(); }, true},
        {"full reset", [](PlaybackInstance& i) { i.Reset(DEC_RESET_ALL); }, true},
        {"full reset, format forgotten", [](PlaybackInstance& i) { i.Reset(DEC_RESET_ALL_FORMAT); },
         true},
        {"pictures reset", [](PlaybackInstance& i) { i.Reset(DEC_RESET_PICTURES); }, true},
        {"halt", [](PlaybackInstance& i) { i.Reset(DEC_RESET_HALT); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        PlaybackInstance instance;
        std::vector<uint8_t> bytes = BuildStream(sample);
        ASSERT_EQ(instance.Open(Params(recorder, 8)), 0);
        // Paused until started: the first picture leaves at once, the others wait (sound,
        // off here, would hold the write until playback starts).
        Writer writer([&] { Feed(instance, bytes); });
        ASSERT_TRUE(writer.JoinBounded());
        instance.Control(DEC_CTRL_END_OF_INPUT, nullptr);
        uint32_t undelivered[2] = {};
        ASSERT_EQ(instance.Control(DEC_CTRL_GET_UNDELIVERED, undelivered).result, 0);
        ASSERT_GT(undelivered[0], 0u);
        c.throw_away(instance);
        ASSERT_EQ(instance.Start(), 0);
        uint32_t timeout_ms = 20000;
        EXPECT_EQ(instance.Control(DEC_CTRL_WAIT_DELIVERED, &timeout_ms).result, 0);
        EXPECT_LT(recorder.PictureCount(), static_cast<size_t>(sample.frames));
        if (c.feeds_again) {
            // A new start from the stream's first key frame, as a seek does.
            const size_t before = recorder.PictureCount();
            Feed(instance, bytes);
            instance.Control(DEC_CTRL_END_OF_INPUT, nullptr);
            EXPECT_EQ(instance.Control(DEC_CTRL_WAIT_DELIVERED, &timeout_ms).result, 1);
            EXPECT_EQ(recorder.PictureCount(), before + static_cast<size_t>(sample.frames));
        }
        instance.Close();
    }
}

// The end of input asked for from another thread while dec_write runs waits until that
// write has returned, then drains: every picture once, in display order, however the
// threads meet. Read-only controls run beside both all along.
TEST(EndOfInputThreads, FromAnotherThreadDuringAWriteItWaitsForTheWrite) {
    std::string error;
    ASSERT_TRUE(LoadH264Library(&error)) << error;
    for (const samplegen::Codec codec : {samplegen::Codec::H264, samplegen::Codec::Mpeg4}) {
        SCOPED_TRACE(codec == samplegen::Codec::H264 ? "H.264" : "MPEG-4");
        SampleStream sample;
        sample.codec = codec;
        sample.width = 176;
        sample.height = 144;
        sample.frames = 30;
        sample.gop = 12;
        sample.b_frames = 2;
        sample.sound = true;
        std::vector<uint8_t> bytes = BuildStream(sample);
        Recorder recorder;
        PlaybackInstance instance;
        ASSERT_EQ(instance.Open(Params(recorder, 4)), 0);
        uint32_t on = 1;
        ASSERT_EQ(instance.Control(DEC_CTRL_SET_AUDIO, &on).result, 0);
        ASSERT_EQ(instance.Start(), 0);

        // One write of the whole stream, paced by the full picture queue: it lasts about as
        // long as the stream plays. The end of input is asked for once it is well inside.
        Writer writer([&] { instance.Input(bytes.data(), static_cast<uint32_t>(bytes.size())); });
        ASSERT_TRUE(WaitUntil([&] { return recorder.PictureCount() >= 2; }));
        std::atomic<int32_t> drained{-1};
        Writer ender([&] { drained.store(instance.Control(DEC_CTRL_END_OF_INPUT, nullptr).result); });
        std::atomic<bool> stop_readers{false};
        Writer reader([&] {
            std::vector<uint8_t> snapshot(kSnapshotBlockBytes);
            uint32_t words[2] = {};
            while (!stop_readers.load()) {
                instance.Control(DEC_CTRL_SNAPSHOT_NEWEST, snapshot.data());
                instance.Control(DEC_CTRL_SNAPSHOT_SHOWN, snapshot.data());
                instance.Control(DEC_CTRL_GET_UNDELIVERED, words);
                instance.Control(DEC_CTRL_GET_PICTURE_QUEUED, words);
                instance.Control(DEC_CTRL_GET_PLAY_TIME_MS, nullptr);
                instance.Control(DEC_CTRL_GET_BITRATE, words);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ASSERT_TRUE(writer.JoinBounded());
        ASSERT_TRUE(ender.JoinBounded());
        EXPECT_GE(drained.load(), 1);  // the pictures held back for the B frames
        uint32_t timeout_ms = 20000;
        EXPECT_EQ(instance.Control(DEC_CTRL_WAIT_DELIVERED, &timeout_ms).result, 1);
        stop_readers.store(true);
        ASSERT_TRUE(reader.JoinBounded());
        EXPECT_EQ(recorder.Counters(), Range(sample.frames));
        EXPECT_EQ(recorder.SoundCount(), static_cast<size_t>(sample.frames));
        instance.Close();
    }
}

// A callback that asks for the end of input from inside the write it is called from is
// told that nothing was drained (the input has not ended), instead of waiting for itself.
TEST(EndOfInputThreads, AskedForFromInsideTheWriteItDrainsNothing) {
    std::string error;
    ASSERT_TRUE(LoadH264Library(&error)) << error;
    struct Client {
        PlaybackInstance instance;
        std::vector<int32_t> results;  // the feeding thread's alone
        static void WZDEC_CALLBACK Callback(uintptr_t user, uint8_t* data, uint32_t, uint32_t type,
                                            uint32_t, uint32_t, uint32_t) {
            auto* self = reinterpret_cast<Client*>(user);
            if (type == DEC_CALLBACK_PICTURE && data)
                self->results.push_back(self->instance.Control(DEC_CTRL_END_OF_INPUT, nullptr).result);
        }
    } client;
    SampleStream sample;
    sample.width = 176;
    sample.height = 144;
    sample.frames = 8;
    sample.b_frames = 2;
    std::vector<uint8_t> bytes = BuildStream(sample);
    PlaybackOpenParams params;
    params.user = reinterpret_cast<uintptr_t>(&client);
    params.callback = &Client::Callback;
    params.picture_buffer_count = 4;
    params.direct_delivery = true;
    ASSERT_EQ(client.instance.Open(params), 0);
    Writer writer([&] { Feed(client.instance, bytes); });
    ASSERT_TRUE(writer.JoinBounded());
    EXPECT_EQ(client.results, std::vector<int32_t>(client.results.size(), 0));
    EXPECT_GE(client.results.size(), 1u);
    client.instance.Close();
}

}  // namespace
}  // namespace wz::playback_test
