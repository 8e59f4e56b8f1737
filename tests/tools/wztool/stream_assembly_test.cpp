// The muxer's assembly and audio input, read back through the library's parser: interleaving
// by time, dates across a year's end, sequence numbers, audio blocks, WAV input.
#include "stream_assembly.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wzdecode/wzsp.h>

#include "audio_input.h"
#include "samplegen/g711_encode.h"

namespace wz::tool {
namespace {

using namespace std::chrono;

// Plain copies of the record fields the tests look at, usable after the parser handle is freed.
struct Parsed {
    uint32_t type, subtype, payload_length, second, minute, hour, day, month, year, sample_rate;
};

// Feeds the stream in one piece, then takes records until the parser returns null. If the input is
// refused the result is empty, which the callers' check of the count turns into a failure. The
// handle is freed either way.
std::vector<Parsed> Parse(std::vector<uint8_t>& stream) {
    std::vector<Parsed> out;
    void* h = WZSP_Init(nullptr, 0);
    if (WZSP_InputData(h, stream.data(), static_cast<uint32_t>(stream.size())) == 0) {
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(h))
            out.push_back(Parsed{r->frame_type, r->frame_subtype, r->payload_length, r->second, r->minute, r->hour,
                                 r->day, r->month, r->year, r->sample_rate});
    }
    WZSP_Free(h);
    return out;
}

// One 320-byte block of 8000 Hz mu-law lasts 40 ms, the same as a picture at 25 fps, so the two
// tracks tie at each step and the order of video before audio is put to the test.
TEST(AssembleStream, InterleavesByTimeAndDatesAcrossTheYearsEnd) {
    const std::vector<uint8_t> picture = {0x00, 0x00, 0x01, 0x65, 0x88};
    VideoTrack video;
    video.width = 352;
    video.height = 288;
    video.frame_rate = 25;
    // Pictures 0 and 25 are key frames, the others P.
    for (int i = 0; i < 50; ++i) video.frames.push_back(EsFrame{picture, i % 25 ? writer::VideoKind::P : writer::VideoKind::Key});
    const std::vector<uint8_t> audio_bytes(320 * 30 + 100, 0xFF);  // 30 whole blocks and a short one
    AudioTrack audio;
    audio.codec = writer::kAudioUlaw;
    audio.bytes = audio_bytes;

    for (writer::Format format : {writer::Format::Standard, writer::Format::Avs}) {
        Assembly how;
        how.format = format;
        // One second before midnight on the last day of the year, so seconds, minutes, hours, day,
        // month and year all have to carry within the two seconds of video.
        how.start = sys_days(year(2025) / December / 31) + hours(23) + minutes(59) + seconds(59);
        std::vector<uint8_t> stream;
        std::string error;
        ASSERT_TRUE(AssembleStream(how, video, audio, &stream, &error)) << error;
        const std::vector<Parsed> records = Parse(stream);
        // Fatal because the checks below index up to record 61; 50 pictures and 31 audio blocks
        // make 81 records.
        ASSERT_EQ(records.size(), 50u + 31u);
        // Both run every 40 ms while the audio lasts, video first: V A V A ... then V only.
        for (size_t i = 0; i < 62; ++i) EXPECT_EQ(records[i].type, i % 2 ? WZ_FRAME_AUDIO : WZ_FRAME_VIDEO) << i;
        for (size_t i = 62; i < records.size(); ++i) EXPECT_EQ(records[i].type, WZ_FRAME_VIDEO) << i;
        for (const Parsed& r : records) EXPECT_GT(r.payload_length, 0u);  // sequence numbers run on
        // Audio block n sits at record 2n + 1, so the 31st, n = 30, is record 61. It carries what
        // is left of 9700 bytes after 30 x 320.
        EXPECT_EQ(records[61].payload_length, 100u);                      // the short last block
        EXPECT_EQ(records[1].sample_rate, 8000u);
        const Parsed& first = records.front();
        EXPECT_EQ(std::vector<uint32_t>({first.year, first.month, first.day, first.hour, first.minute, first.second}),
                  std::vector<uint32_t>({2025, 12, 31, 23, 59, 59}));
        // 49 x 40 ms = 1.96 s after 23:59:59 is 00:00:00.96, so the second reads 0 on 1 January.
        const Parsed& last = records.back();  // frame 49, 1.96 s later
        EXPECT_EQ(std::vector<uint32_t>({last.year, last.month, last.day, last.hour, last.minute, last.second}),
                  std::vector<uint32_t>({2026, 1, 1, 0, 0, 0}));
    }
}

TEST(AssembleStream, SizesTheFormatCannotCarryAreReportedNotWritten) {
    const std::vector<uint8_t> picture = {0x00, 0x00, 0x01, 0x65, 0x88};
    VideoTrack video;
    video.width = 350;  // not a multiple of 8
    video.height = 288;
    video.frames.push_back(EsFrame{picture, writer::VideoKind::Key});
    Assembly how;
    how.format = writer::Format::Avs;
    std::vector<uint8_t> stream;
    std::string error;
    // The empty braces pass a track without audio. A refusal has to give a message and leave the
    // output empty, so a caller cannot mistake a partial stream for a result.
    EXPECT_FALSE(AssembleStream(how, video, {}, &stream, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(stream.empty());
    // Only the format changes between the two calls, which ties the refusal to the format and not
    // to the track.
    how.format = writer::Format::Standard;  // the 16-bit size block carries it
    EXPECT_TRUE(AssembleStream(how, video, {}, &stream, &error)) << error;
}

// Gives the tests input files on disk and removes them after each test.
class AudioFiles : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The process id keeps test processes running at the same time from overwriting each
        // other's files.
        const auto path = std::filesystem::temp_directory_path() / ("wz_audio_" + std::to_string(::getpid()) + name);
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before its path is handed to LoadAudio.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        paths_.push_back(path);
        return path.string();
    }
    // gtest also calls this after a failed ASSERT, so the files go even when a test stops early.
    void TearDown() override {
        for (const auto& p : paths_) std::filesystem::remove(p);
    }
    std::vector<std::filesystem::path> paths_;
};

// Builds a mono WAV file in memory. The tag, sample width and rate are written as given, without
// checks, so the same helper makes files that LoadAudio must refuse.
std::vector<uint8_t> Wav(uint16_t tag, uint16_t bits, uint32_t rate, const std::vector<uint8_t>& data) {
    // Appends the low n bytes of x, lowest first, as WAV stores its numbers: 8000 is 0x1F40 and
    // becomes 40 1F 00 00 with n = 4.
    auto le = [](std::vector<uint8_t>& v, uint32_t x, int n) {
        for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    std::vector<uint8_t> w = {'R', 'I', 'F', 'F'};
    le(w, static_cast<uint32_t>(36 + data.size()), 4);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // Length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes.
    le(w, 16, 4);
    le(w, tag, 2);
    le(w, 1, 2);  // mono
    le(w, rate, 4);
    // Bytes per second, then bytes per sample frame; with one channel, 16 bits at 8000 Hz give
    // 16000 and 2.
    le(w, rate * bits / 8, 4);
    le(w, bits / 8, 2);
    le(w, bits, 2);
    // Placed before the data so that a reader has to walk the chunks by their lengths; one
    // expecting the data right after the format fields would fail.
    w.insert(w.end(), {'L', 'I', 'S', 'T', 2, 0, 0, 0, 'x', 'y'});  // a chunk to skip
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    le(w, static_cast<uint32_t>(data.size()), 4);
    w.insert(w.end(), data.begin(), data.end());
    return w;
}

// The three samples are silence and both ends of the 16-bit range, where an encoder is most likely
// to overflow. The same AudioInput is used for all three loads, so each must replace the bytes of
// the one before.
TEST_F(AudioFiles, WavPcmIsEncodedToTheChosenLaw) {
    const std::vector<uint8_t> pcm = {0x00, 0x00, 0xFF, 0x7F, 0x00, 0x80};  // 0, 32767, -32768
    AudioInput in;
    std::string error;
    ASSERT_TRUE(LoadAudio(Write("a.wav", Wav(1, 16, 8000, pcm)), "ulaw", &in, &error)) << error;
    EXPECT_EQ(in.codec, writer::kAudioUlaw);
    EXPECT_EQ(in.bytes, (std::vector<uint8_t>{samplegen::LinearToUlaw(0), samplegen::LinearToUlaw(32767),
                                               samplegen::LinearToUlaw(-32768)}));
    ASSERT_TRUE(LoadAudio(Write("b.wav", Wav(1, 16, 8000, pcm)), "pcm16", &in, &error)) << error;
    EXPECT_EQ(in.bytes, pcm);
    EXPECT_EQ(in.bytes_per_sample, 2u);
    // Raw files are taken as already in the chosen codec.
    ASSERT_TRUE(LoadAudio(Write("c.raw", {1, 2, 3}), "alaw", &in, &error)) << error;
    EXPECT_EQ(in.bytes, (std::vector<uint8_t>{1, 2, 3}));
}

// PCM of another rate or sample format goes through libswresample to 8000 Hz 16-bit, and
// the summary's note says so; 8000 Hz 16-bit mono is taken as it is, without a note.
TEST_F(AudioFiles, OtherRatesAndSampleFormatsAreConverted) {
    AudioInput in;
    std::string error;
    ASSERT_TRUE(LoadAudio(Write("a.wav", Wav(1, 16, 8000, {1, 0})), "pcm16", &in, &error)) << error;
    EXPECT_EQ(in.conversion, "");
    // 0.5 s of silence at 16 kHz: 4000 samples of 0 at 8 kHz.
    ASSERT_TRUE(LoadAudio(Write("b.wav", Wav(1, 16, 16000, std::vector<uint8_t>(16000))), "pcm16", &in, &error))
        << error;
    EXPECT_EQ(in.conversion, "resampled from 16000 Hz");
    EXPECT_NEAR(static_cast<double>(in.bytes.size()), 8000.0, 64.0);
    EXPECT_EQ(std::count(in.bytes.begin(), in.bytes.end(), 0), static_cast<long>(in.bytes.size()));
    // Unsigned 8-bit at 8 kHz: 0x80 is silence, 0xFF nearly full scale.
    ASSERT_TRUE(LoadAudio(Write("c.wav", Wav(1, 8, 8000, {0x80, 0xFF})), "pcm16", &in, &error)) << error;
    EXPECT_EQ(in.conversion, "converted from 8-bit PCM");
    ASSERT_EQ(in.bytes.size(), 4u);
    EXPECT_EQ(in.bytes[0] | in.bytes[1] << 8, 0);
    EXPECT_EQ(static_cast<int16_t>(in.bytes[2] | in.bytes[3] << 8), 127 << 8);
}

TEST_F(AudioFiles, RefusesWhatItCannotCarry) {
    struct Case {
        std::vector<uint8_t> file;
        const char* codec;
    };
    const std::vector<Case> cases = {
        {Wav(7, 8, 16000, {0xFF}), "ulaw"},   // G.711 not at 8 kHz: no resampling of a law
        {Wav(7, 8, 8000, {0xFF}), "alaw"},    // mu-law data, A-law asked
        {Wav(7, 8, 8000, {0xFF}), "pcm16"},   // mu-law data, PCM asked
        {Wav(1, 12, 8000, {0, 0}), "ulaw"},   // 12-bit samples
        {Wav(2, 4, 8000, {0, 0}), "ulaw"},    // ADPCM
        {Wav(3, 16, 8000, {0, 0}), "ulaw"},   // 16-bit float
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "ulaw"},  // no chunks
        {{1, 2, 3}, "pcm16"},                                            // odd 16-bit raw
        {{1, 2}, "opus"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        AudioInput in;
        std::string error;
        EXPECT_FALSE(LoadAudio(Write("bad" + std::to_string(i), cases[i].file), cases[i].codec, &in, &error)) << i;
        EXPECT_FALSE(error.empty()) << i;
    }
}

}  // namespace
}  // namespace wz::tool
