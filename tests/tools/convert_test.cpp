// wztool convert and extract end to end: the outputs as ffprobe, ffmpeg and libavcodec see
// them, damaged input, and bad usage.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <wzdecode/wzsp.h>

#include "../decoders/av_reference.h"
#include "samplegen/g711_encode.h"
#include "samplegen/test_pattern.h"
#include "stream_assembly.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using wz::samplegen::Codec;

using wz::tool::testing::Quote;
using wz::tool::testing::RunResult;
using wz::tool::testing::Slurp;

// Runs the command-line tool on streams built for each test and judges it from outside, by exit
// status, messages and the files it leaves. Valid streams come from the tool's own sample command
// or from AssembleStream; damaged ones are made by changing or cutting their bytes. Field picks
// values out of the probe text, Parse tells what the library's parser finds in the same bytes, and
// MuLaw gives reference samples for the extracted sound. The tests need ffmpeg to be runnable from
// the shell.
class ConvertTest : public wz::tool::testing::ToolTest {};

// Returns the value of the nth "key=value" line, counted from 0, so codec_name with nth 1 is the
// second stream's codec. The line-start anchor keeps "width" from matching inside a longer key
// that ends in it. A missing key gives an empty string, which atof turns into 0, so a duration
// check then fails instead of throwing. The key goes into the regex unescaped and must hold no
// special characters.
std::string Field(const std::string& text, const std::string& key, int nth = 0) {
    std::string pattern("(^|\n)");
    pattern.append(key).append("=([^\n]*)");
    const std::regex re(pattern);
    auto it = std::sregex_iterator(text.begin(), text.end(), re);
    for (int i = 0; i < nth && it != std::sregex_iterator(); ++i) ++it;
    return it == std::sregex_iterator() ? "" : (*it)[2].str();
}

// What the parser makes of a stream fed in one call: the offsets of its valid P frames,
// its valid video records and its invalid records.
struct Parsed {
    std::vector<uint64_t> p_frames;
    size_t video = 0;
    size_t invalid = 0;
};

Parsed Parse(std::vector<uint8_t> bytes) {
    Parsed out;
    void* parser = WZSP_Init(nullptr, 0);
    WZSP_InputData(parser, bytes.data(), static_cast<uint32_t>(bytes.size()));
    while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser)) {
        // Tested before the type, so a record without payload counts as invalid even when it is
        // marked as video.
        if (r->payload_length == 0) {
            ++out.invalid;
        } else if (r->frame_type == WZ_FRAME_VIDEO) {
            ++out.video;
            // The subtraction needs frame_start to point into bytes. The offsets also fit the
            // caller's vector, since bytes is a copy of it.
            if (r->frame_subtype == WZ_VIDEO_P) out.p_frames.push_back(static_cast<uint64_t>(r->frame_start - bytes.data()));
        }
    }
    WZSP_Free(parser);
    return out;
}

TEST_F(ConvertTest, ConvertedFilesShowTheStreamsFramesDurationAndSize) {
    struct Case {
        const char* codec;
        const char* format;
        const char* container;
        const char* video_name;
        const char* audio_name;
    } cases[] = {
        {"h264", "std", "mkv", "h264", "pcm_s16le"},
        {"h264", "new", "mp4", "h264", "aac"},
        {"mpeg4", "avs", "mkv", "mpeg4", "pcm_s16le"},
        {"mpeg4", "std", "mp4", "mpeg4", "aac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.format + " -> " + c.container);
        const std::string in = Path("in.wz"), out = Path(std::string("out.") + c.container);
        ASSERT_EQ(Tool({"sample", in, "--codec", c.codec, "--format", c.format, "--size", "176x144", "--seconds", "2"})
                      .status, 0);
        const RunResult run = Tool({"convert", in, out});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("50 video frames"), std::string::npos) << run.out;
        const std::string probe = Probe(out);
        EXPECT_EQ(Field(probe, "nb_streams"), "2") << probe;
        EXPECT_EQ(Field(probe, "codec_name", 0), c.video_name);
        EXPECT_EQ(Field(probe, "codec_name", 1), c.audio_name);
        EXPECT_EQ(Field(probe, "width"), "176");
        EXPECT_EQ(Field(probe, "height"), "144");
        EXPECT_EQ(Field(probe, "nb_read_frames", 0), "50");
        EXPECT_EQ(Field(probe, "sample_rate"), "8000");
        // The tolerance is little more than one frame, which lasts 0.04 s at 50 frames in 2 s.
        EXPECT_NEAR(std::atof(Field(probe, "duration").c_str()), 2.0, 0.05) << probe;
        // And it plays through without a decoding error.
        const RunResult decode = Shell("ffmpeg -v error -i " + Quote(out) + " -f null -");
        // Both checks are needed: ffmpeg can report a decoding error on stderr and still exit with
        // 0.
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.err, "");
    }
}

TEST_F(ConvertTest, DamagedInputConvertsWithItsInvalidFramesSkipped) {
    const std::string in = Path("in.wz"), out = Path("out.mkv");
    ASSERT_EQ(Tool({"sample", in, "--size", "176x144", "--seconds", "2"}).status, 0);
    std::vector<uint8_t> bytes = Slurp(in);
    const std::vector<uint64_t> p_frames = Parse(bytes).p_frames;
    ASSERT_EQ(p_frames.size(), 48u);
    // Break the header check of three P frames (their kind byte); the frame after each
    // damaged run then breaks the sequence and is invalid too.
    for (size_t i : {5u, 6u, 30u}) bytes[p_frames[i] + 4] ^= 0x01;
    Write("damaged.wz", bytes);
    const Parsed parsed = Parse(bytes);
    // Checking the parser's counts first shows that the input is damaged as planned, so a wrong
    // count further down points to the conversion.
    ASSERT_EQ(parsed.invalid, 5u);
    ASSERT_EQ(parsed.video, 45u);
    const RunResult run = Tool({"convert", Path("damaged.wz"), out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("skipped: 5 invalid records"), std::string::npos) << run.out;
    const std::string probe = Probe(out);
    EXPECT_EQ(Field(probe, "nb_read_frames", 0), "45") << probe;
    EXPECT_EQ(Field(probe, "nb_read_frames", 1), "50");  // every audio block kept
    // The key frames keep the times on the dates: the duration stays.
    EXPECT_NEAR(std::atof(Field(probe, "duration").c_str()), 2.0, 0.05) << probe;
}

// The μ-law expansion of G.711, as a reference for the WAV samples (the library's decoder
// gives -2/+2 for the two zero codes; this gives 0).
int MuLaw(uint8_t code) {
    const int u = ~code & 0xFF;
    // Mu-law codes are stored inverted, hence the complement above. The low four bits are the
    // step, the next three the shift, and the bias 0x84 is added before shifting and taken off
    // afterwards. Code 0x00 gives u = 0xFF and t = (120 + 132) << 7 = 32256, so the result is
    // -32124; code 0xFF gives t = 0x84 and so 0.
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

TEST_F(ConvertTest, ExtractGivesTheEncodedFramesAndTheDecodedSound) {
    for (auto [codec, es_name] : {std::pair{Codec::H264, "out.h264"}, {Codec::Mpeg4, "out.m4v"}}) {
        SCOPED_TRACE(es_name);
        const auto frames = wz::decoders::testing::EncodePattern(codec, 176, 144, 40);
        wz::tool::VideoTrack video;
        video.encoding = codec == Codec::H264 ? 4 : 1;
        video.width = 176;
        video.height = 144;
        std::vector<uint8_t> expected_es;
        for (const auto& f : frames) {
            video.frames.push_back(wz::tool::EsFrame{f.data, f.key ? wz::writer::VideoKind::Key : wz::writer::VideoKind::P});
            // The expected file is the payloads joined in order, so extract must neither add nor
            // drop a byte.
            expected_es.insert(expected_es.end(), f.data.begin(), f.data.end());
        }
        const std::vector<uint8_t> ulaw = wz::samplegen::EncodeUlaw(wz::samplegen::Tone(8000, 1.6, 700));
        wz::tool::AudioTrack audio;
        audio.codec = 22;
        audio.bytes = ulaw;
        wz::tool::Assembly how;
        how.start = wz::tool::DefaultStartDate();
        std::vector<uint8_t> stream;
        std::string error;
        ASSERT_TRUE(wz::tool::AssembleStream(how, video, audio, &stream, &error)) << error;
        Write("in.wz", stream);

        const RunResult run = Tool({"extract", Path("in.wz"), "--video", Path(es_name), "--audio", Path("out.wav")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Slurp(Path(es_name)), expected_es);

        // The extracted stream decodes in libavcodec to the pictures of the frames themselves.
        std::vector<wz::decoders::testing::Picture> reference;
        ASSERT_TRUE(wz::decoders::testing::ReferenceDecode(codec, frames, &reference, &error)) << error;
        const RunResult decode = Shell("ffmpeg -y -v error -i " + Quote(Path(es_name)) + " -f rawvideo -pix_fmt yuv420p " +
                                 Quote(Path("out.yuv")));
        ASSERT_EQ(decode.status, 0) << decode.err;
        const std::vector<uint8_t> yuv = Slurp(Path("out.yuv"));
        // In yuv420p the two chroma planes have a quarter of the luma samples each: 25344 + 2 *
        // 6336 = 38016 bytes.
        const size_t picture = 176 * 144 * 3 / 2;
        // Has to stop the test on a mismatch, because the loop below reads yuv up to this size.
        ASSERT_EQ(yuv.size(), reference.size() * picture);
        for (size_t i = 0; i < reference.size(); ++i)
            EXPECT_TRUE(std::equal(reference[i].begin(), reference[i].end(), yuv.begin() + static_cast<std::ptrdiff_t>(i * picture)))
                << "picture " << i;

        // The WAV: 16-bit mono 8000 Hz, the tone's mu-law decoded.
        const std::vector<uint8_t> wav = Slurp(Path("out.wav"));
        ASSERT_GE(wav.size(), 44u);
        auto le = [&](size_t at, int n) {
            uint32_t v = 0;
            // Starts at the highest byte because WAV numbers are little-endian: 40 1F 00 00 in hex
            // reads as 0x1F40, which is 8000. There is no bounds check here; the size assertions
            // around the calls cover the header and the samples.
            for (int i = n - 1; i >= 0; --i) v = v << 8 | wav[at + static_cast<size_t>(i)];
            return v;
        };
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        EXPECT_EQ(le(22, 2), 1u);      // channels
        EXPECT_EQ(le(24, 4), 8000u);   // rate
        EXPECT_EQ(le(34, 2), 16u);     // bits
        EXPECT_EQ(le(40, 4), wav.size() - 44);
        // One mu-law byte becomes one 16-bit sample, hence twice the bytes after the 44-byte
        // header.
        ASSERT_EQ(wav.size() - 44, 2 * ulaw.size());
        int worst = 0;
        for (size_t i = 0; i < ulaw.size(); ++i) {
            // The cast brings the sign back: 0xFFFE read as unsigned becomes -2.
            const auto sample = static_cast<int16_t>(le(44 + 2 * i, 2));
            worst = std::max(worst, std::abs(sample - MuLaw(ulaw[i])));
        }
        // Leaves just enough room for the two zero codes, where the library's decoder and MuLaw
        // differ by 2.
        EXPECT_LE(worst, 2);
    }
}

TEST_F(ConvertTest, BadArgumentsAndInputsFailWithAMessage) {
    // A valid input, so that rows using it fail for their arguments or output path alone. In the
    // table, status 2 stands for bad usage and 1 for a file that cannot be read, recognised or
    // created.
    ASSERT_EQ(Tool({"sample", Path("in.wz"), "--seconds", "1"}).status, 0);
    Write("garbage.bin", std::vector<uint8_t>(5000, 0x5A));
    Write("empty.bin", {});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"convert"}, 2, "expects IN and OUT"},
        {{"convert", Path("in.wz"), Path("out.avi")}, 2, "--format"},
        {{"convert", Path("in.wz"), Path("out"), "--format", "avi"}, 2, "mkv or mp4"},
        {{"convert", Path("missing.wz"), Path("out.mkv")}, 1, "cannot open"},
        {{"convert", Path("garbage.bin"), Path("out.mkv")}, 1, "no recognisable stream"},
        {{"convert", Path("empty.bin"), Path("out.mkv")}, 1, "no recognisable stream"},
        {{"convert", dir_.string(), Path("out.mkv")}, 1, "directory"},
        {{"convert", Path("in.wz"), (dir_ / "no-dir" / "o.mkv").string()}, 1, "cannot create"},
        {{"extract", Path("in.wz")}, 2, "--video"},
        {{"extract", Path("in.wz"), "--audio", Path("a"), "--video", Path("a")}, 2, "same file"},
        {{"extract", Path("garbage.bin"), "--video", Path("v.h264")}, 1, "no recognisable stream"},
        {{"extract", Path("missing.wz"), "--audio", Path("a.wav")}, 1, "cannot open"},
        {{"probe", Path("in.wz"), "--stats", "--chunk", "5"}, 2, "--chunk"},
    };
    for (const Case& c : cases) {
        // The first row has a single argument, so args[1] may be read only after the size test.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
        const RunResult run = Tool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(Path("out.mkv")));  // failed conversions leave no file
    EXPECT_FALSE(fs::exists(Path("v.h264")));
    for (const char* command : {"convert", "extract"}) {
        // Requested help goes to stdout with status 0, while the failures above are looked up in
        // stderr.
        const RunResult help = Tool({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("usage: wztool ") + command), std::string::npos);
    }
}

}  // namespace

namespace {

TEST_F(ConvertTest, CutAndScrambledStreamsNeverCrashAnyCommand) {
    const std::string in = Path("in.wz");
    ASSERT_EQ(Tool({"sample", in, "--seconds", "1", "--size", "64x64", "--codec", "mpeg4"}).status, 0);
    const std::vector<uint8_t> good = Slurp(in);
    std::vector<std::vector<uint8_t>> inputs;
    // The sample must be at least 100 bytes long, or the second range would run past its end. The
    // last cut drops just one byte.
    for (size_t cut : {size_t{10}, size_t{100}, good.size() / 3, good.size() - 1}) inputs.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    uint32_t seed = 12345;
    for (int variant = 0; variant < 3; ++variant) {
        std::vector<uint8_t> scrambled = good;
        for (int i = 0; i < 40; ++i) {
            // A fixed start value makes the damage the same on each run. The seed carries over
            // between variants, so the three differ. Unsigned arithmetic wraps at 2^32: the first
            // step gives 3554416254.
            seed = seed * 1103515245u + 12345u;
            // The position leaves out the low eight bits, which repeat quickly in a generator of
            // this type. The mask is the top byte with its lowest bit set, 211 after the first
            // step, so it is never 0 and each XOR changes its byte.
            scrambled[(seed >> 8) % scrambled.size()] ^= static_cast<uint8_t>(seed >> 24 | 1);
        }
        inputs.push_back(std::move(scrambled));
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        Write("bad.wz", inputs[i]);
        const std::string bad = Path("bad.wz");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"convert", bad, Path("o.mkv")}, {"convert", bad, Path("o.mp4")},
              {"extract", bad, "--video", Path("o.m4v"), "--audio", Path("o.wav")}, {"probe", bad, "--stats"},
              {"snapshot", bad, "--frame", "3", Path("o.png")}}) {
            const RunResult run = Tool(args);
            // Either success or a reported input failure will do, since some damaged streams still
            // hold usable frames. Status 2 would mean that the command line itself was refused and
            // the input never tried.
            EXPECT_TRUE(run.status == 0 || run.status == 1) << args[0] << ": " << run.status << " " << run.err;
        }
    }
}

}  // namespace
